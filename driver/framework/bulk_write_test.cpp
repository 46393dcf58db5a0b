// The write side of the transport, with private requests of the kind a flow
// character uses: the transport frees them when their transfer ends, so the
// kernel's end-of-test checks see a request left behind or freed twice.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "driver/framework/bulk_transport.h"
#include "driver/framework/device_extension.h"
#include "driver/framework/pipes.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::usb::kPanelBulkOut;
using kmodel::usb::UrbMatch;

std::string Chunk(ULONG length) {
  return "BULK_OR_INTERRUPT_TRANSFER 0x02 out length " + std::to_string(length) + " flags 0x02";
}

class BulkWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stack_.Add(), STATUS_SUCCESS);
    ASSERT_EQ(stack_.Start(), STATUS_SUCCESS);
    stack_.Usb().Log().Clear();
  }

  // The bytes stay with the test until it ends, as a request's buffer does.
  NTSTATUS Write(std::vector<uint8_t> bytes) {
    PDEVICE_OBJECT fdo = stack_.Fdo();
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(fdo->StackSize + 1), FALSE);
    std::vector<uint8_t>& kept = buffers_.emplace_back(std::move(bytes));
    NTSTATUS status =
        StartBulkWrite(fdo, irp, kept.data(), static_cast<ULONG>(kept.size()), kPanelBulkOut);
    if (!NT_SUCCESS(status)) IoFreeIrp(irp);
    return status;
  }

  // Idle again: no mark on the pipe, no reference but the bias.
  void ExpectIdle() {
    stack_.Kernel().RunUntilIdle();
    PUSBD_PIPE_INFORMATION pipe = FindPipe(stack_.Extension(), kPanelBulkOut);
    EXPECT_EQ(ReadULongNoFence(&pipe->PipeFlags), 0u);
    EXPECT_EQ(stack_.Extension()->OutstandingIo, 1);
  }

  std::list<std::vector<uint8_t>> buffers_;
  PanelStack stack_;
};

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

TEST_F(BulkWriteTest, SendsAWriteInChunksOfTheMaximumTransferSize) {
  std::vector<uint8_t> bytes = Bytes(10000);
  EXPECT_TRUE(NT_SUCCESS(Write(bytes)));
  ExpectIdle();
  EXPECT_EQ(stack_.Usb().Log().Compare({{Chunk(4096), "STATUS_SUCCESS 4096 bytes"},
                                        {Chunk(4096), "STATUS_SUCCESS 4096 bytes"},
                                        {Chunk(1808), "STATUS_SUCCESS 1808 bytes"}}),
            "");
  EXPECT_EQ(stack_.Usb().OutBytes(), bytes);
}

TEST_F(BulkWriteTest, AOneByteWriteIsOneChunk) {
  EXPECT_TRUE(NT_SUCCESS(Write({0x13})));
  ExpectIdle();
  EXPECT_EQ(stack_.Usb().Log().Compare({{Chunk(1), "STATUS_SUCCESS 1 bytes"}}), "");
}

TEST_F(BulkWriteTest, AFailingChunkEndsTheTransferWithoutTheRest) {
  EXPECT_TRUE(NT_SUCCESS(Write(Bytes(10000))));
  // The first chunk is on its way; the second fails.
  stack_.Usb().FailNext(
      1, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID,
      UrbMatch{.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, .endpoint = {}});
  ExpectIdle();
  EXPECT_EQ(stack_.Usb().Log().Size(), 2u);
}

// A device that fails every URB at once: the transfer still ends exactly once.
TEST_F(BulkWriteTest, AnUnpluggedPanelEndsTheTransferOnce) {
  stack_.Usb().Unplug();
  EXPECT_TRUE(NT_SUCCESS(Write(Bytes(10000))));
  ExpectIdle();
  EXPECT_EQ(stack_.Usb().Log().Size(), 1u);
}

// While a flow character and a write are both on the pipe, the end of one leaves
// the pipe busy, so the other can still be aborted.
TEST_F(BulkWriteTest, ThePipeStaysBusyUntilItsLastTransferEnds) {
  stack_.Usb().Hold(UrbMatch{.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, .endpoint = {}});
  EXPECT_TRUE(NT_SUCCESS(Write(Bytes(100))));
  EXPECT_TRUE(NT_SUCCESS(Write({0x11})));
  PUSBD_PIPE_INFORMATION pipe = FindPipe(stack_.Extension(), kPanelBulkOut);
  EXPECT_EQ(ReadULongNoFence(&pipe->PipeFlags), 2u);
  stack_.Usb().Release();
  ExpectIdle();
}

TEST(BulkWriteAllocationTest, EveryAllocationFailureEndsTheTransferOnce) {
  uint64_t allocations =
      PanelStack::WalkAllocationFailures([](PanelStack& stack, uint64_t failing) {
        ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
        ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
        PDEVICE_OBJECT fdo = stack.Fdo();
        PIRP irp = IoAllocateIrp(static_cast<CCHAR>(fdo->StackSize + 1), FALSE);
        std::vector<uint8_t> bytes = Bytes(10000);
        stack.ArmFailure();
        NTSTATUS status = StartBulkWrite(fdo, irp, bytes.data(), 10000, kPanelBulkOut);
        if (!NT_SUCCESS(status)) {
          EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << failing;
          IoFreeIrp(irp);
        }
        stack.Kernel().RunUntilIdle();
        EXPECT_EQ(stack.Extension()->OutstandingIo, 1) << "allocation " << failing;
      });
  EXPECT_GT(allocations, 0u);
}

}  // namespace
