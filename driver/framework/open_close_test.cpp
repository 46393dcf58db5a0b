// Opening and closing the port, and the read loop that runs while it is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/framework/bulk_read.h"
#include "driver/framework/device_extension.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::usb::kPanelBulkIn;
using kmodel::usb::UrbMatch;

NTSTATUS SendFileRequest(PDEVICE_OBJECT fdo, UCHAR major, ULONG createOptions = 0) {
  kmodel::IoRequest request(fdo, major);
  if (major == IRP_MJ_CREATE) request.Stack().Parameters.Create.Options = createOptions;
  request.Send();
  EXPECT_TRUE(request.Wait());
  return request.Status();
}

NTSTATUS Open(PDEVICE_OBJECT fdo, ULONG options = 0) {
  return SendFileRequest(fdo, IRP_MJ_CREATE, options);
}
NTSTATUS Close(PDEVICE_OBJECT fdo) {
  EXPECT_EQ(SendFileRequest(fdo, IRP_MJ_CLEANUP), STATUS_SUCCESS);
  return SendFileRequest(fdo, IRP_MJ_CLOSE);
}

const std::string kRead = "BULK_OR_INTERRUPT_TRANSFER 0x81 in length 2048 flags 0x03";

size_t ReadsSent(kmodel::usb::UsbDevice& usb) {
  size_t count = 0;
  for (const std::string& request : usb.Log().Requests()) count += request == kRead;
  return count;
}

// A started device on the panel, with its URB log cleared.
class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stack_.Add(), STATUS_SUCCESS);
    ASSERT_EQ(stack_.Start(), STATUS_SUCCESS);
    Usb().Log().Clear();
  }
  kmodel::usb::UsbDevice& Usb() { return stack_.Usb(); }
  PDEVICE_OBJECT Fdo() { return stack_.Fdo(); }
  PDEVICE_EXTENSION Extension() { return stack_.Extension(); }

  void ExpectClosed() {
    EXPECT_EQ(Extension()->OpenCount, 0);
    EXPECT_FALSE(Extension()->PortOpen);
    EXPECT_EQ(Extension()->PendingReads, 0);
    EXPECT_EQ(Extension()->ReadBuffers[0], nullptr);
    EXPECT_EQ(Extension()->ReadBuffers[1], nullptr);
    EXPECT_EQ(Extension()->RxRing, nullptr);
    EXPECT_EQ(Extension()->RxRingSize, 0u);
    EXPECT_EQ(Extension()->OutstandingIo, 1);
  }

  PanelStack stack_;
};

TEST_F(OpenCloseTest, AnOpenResetsTheBulkInPipeAndKeepsOneReadInFlight) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(Usb().Log().Compare({{"RESET_PIPE 0x81", "STATUS_SUCCESS"}, {kRead, "pending"}}), "");
  EXPECT_EQ(Extension()->OpenCount, 1);
  EXPECT_TRUE(Extension()->PortOpen);
  EXPECT_NE(Extension()->RxRing, nullptr);
  EXPECT_EQ(Extension()->RxRingSize, 16384u);
  EXPECT_EQ(Extension()->PendingReads, 1);
  // The bias and the read in flight.
  EXPECT_EQ(Extension()->OutstandingIo, 2);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
}

TEST_F(OpenCloseTest, ASecondOpenOrADirectoryOpenIsRefused) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(Open(Fdo()), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Extension()->OpenCount, 1);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(Open(Fdo(), FILE_DIRECTORY_FILE), STATUS_NOT_A_DIRECTORY);
  ExpectClosed();
}

TEST(OpenStateTest, AnOpenBeforeStartIsRefused) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  EXPECT_EQ(Open(stack.Fdo()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stack.Extension()->OpenCount, 0);
}

TEST_F(OpenCloseTest, ACloseStopsInputAndFreesAndAReopenReadsAgain) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(Usb().Log().Compare({
                {"RESET_PIPE 0x81", "STATUS_SUCCESS"},
                {kRead, "STATUS_CANCELLED USBD_STATUS_CANCELED 0 bytes"},
                {"ABORT_PIPE 0x81", "STATUS_SUCCESS"},
                {"SET_FEATURE_TO_ENDPOINT feature 0 index 0x81", "STATUS_SUCCESS"},
            }),
            "");
  EXPECT_TRUE(Usb().Halted(kPanelBulkIn));
  ExpectClosed();

  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  EXPECT_FALSE(Usb().Halted(kPanelBulkIn));
  const uint8_t bytes[] = {1, 2, 3};
  Usb().DeliverIn(bytes);
  stack_.Kernel().RunUntilIdle();
  EXPECT_EQ(Usb().BufferedIn(), 0u);
  EXPECT_EQ(Usb().PendingTransfers(kPanelBulkIn), 1u);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  ExpectClosed();
}

TEST_F(OpenCloseTest, AZeroLengthReadIsFollowedByTheNextRead) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  Usb().DeliverZeroLength();
  stack_.Kernel().RunUntilIdle();
  EXPECT_EQ(ReadsSent(Usb()), 2u);
  EXPECT_EQ(Extension()->PendingReads, 1);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
}

struct UsbFailureCase {
  int failures;
  bool loopGoesOn;
};

class ReadLoopFailureTest : public OpenCloseTest,
                            public ::testing::WithParamInterface<UsbFailureCase> {};

// Failures with only a USB status are retried up to five times in a row; the bus
// fails them at once, inside its dispatch routine, so the retries must not nest.
TEST_P(ReadLoopFailureTest, RetriesUpToFiveUsbStatusFailuresInARow) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  Usb().FailNext(GetParam().failures, STATUS_SUCCESS, USBD_STATUS_CRC,
                 UrbMatch{.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, .endpoint = {}});
  const uint8_t bytes[] = {0x55};
  Usb().DeliverIn(bytes);
  stack_.Kernel().RunUntilIdle();
  EXPECT_EQ(Extension()->ReadErrorCount, GetParam().failures);
  EXPECT_EQ(Extension()->PendingReads, GetParam().loopGoesOn ? 1 : 0);
  EXPECT_EQ(Usb().PendingTransfers(kPanelBulkIn), GetParam().loopGoesOn ? 1u : 0u);
  if (GetParam().loopGoesOn) {
    Usb().DeliverIn(bytes);
    stack_.Kernel().RunUntilIdle();
    EXPECT_EQ(Extension()->ReadErrorCount, 0);
  }
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  ExpectClosed();
}

INSTANTIATE_TEST_SUITE_P(Counts, ReadLoopFailureTest,
                         ::testing::Values(UsbFailureCase{5, true}, UsbFailureCase{6, false}),
                         [](const auto& testCase) {
                           return std::to_string(testCase.param.failures) + "Failures";
                         });

TEST_F(OpenCloseTest, AFailedReadEndsTheLoopAndReportsTheErrorEventWhenAwaited) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  Extension()->EventMask = SERIAL_EV_ERR;
  Usb().FailNext(1, STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING,
                 UrbMatch{.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, .endpoint = {}});
  Usb().DeliverZeroLength();
  stack_.Kernel().RunUntilIdle();
  EXPECT_EQ(Extension()->PendingReads, 0);
  EXPECT_EQ(Extension()->EventHistory, SERIAL_EV_ERR);
  EXPECT_EQ(Extension()->ErrorFlags, SERIAL_ERROR_FRAMING);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  ExpectClosed();
}

// Every block the panel sends ends one read, and the next read follows it.
TEST_F(OpenCloseTest, TheLoopTakesBlockAfterBlock) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  const size_t blocks = 200;
  std::vector<uint8_t> bytes(blocks, 0x42);
  std::vector<size_t> pieces(blocks, 1);
  Usb().DeliverIn(bytes, pieces);
  stack_.Kernel().RunUntilIdle();
  EXPECT_EQ(Usb().BufferedIn(), 0u);
  EXPECT_EQ(ReadsSent(Usb()), blocks + 1);
  EXPECT_EQ(Extension()->PendingReads, 1);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  ExpectClosed();
}

TEST_F(OpenCloseTest, AFailedPipeResetFailsTheOpenAndLeavesItClosed) {
  Usb().FailNext(1, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID,
                 UrbMatch{.function = URB_FUNCTION_RESET_PIPE, .endpoint = {}});
  EXPECT_EQ(Open(Fdo()), STATUS_IO_DEVICE_ERROR);
  ExpectClosed();
  EXPECT_EQ(Open(Fdo()), STATUS_SUCCESS);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
}

TEST(OpenAllocationTest, EveryAllocationFailureFailsTheOpenAndLeavesItClosed) {
  uint64_t allocations =
      PanelStack::WalkAllocationFailures([](PanelStack& stack, uint64_t failing) {
        ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
        ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
        stack.ArmFailure();
        NTSTATUS status = Open(stack.Fdo());
        if (failing == 0) {
          EXPECT_EQ(status, STATUS_SUCCESS);
        } else {
          EXPECT_FALSE(NT_SUCCESS(status)) << "allocation " << failing;
          EXPECT_EQ(stack.Extension()->OpenCount, 0);
          EXPECT_EQ(stack.Extension()->RxRing, nullptr);
          EXPECT_EQ(stack.Extension()->ReadBuffers[0], nullptr);
          EXPECT_EQ(Open(stack.Fdo()), STATUS_SUCCESS) << "allocation " << failing;
        }
        // The removal at the end closes what is open.
      });
  EXPECT_GT(allocations, 0u);
}

// Close after surprise removal succeeds and tears the port down without sending
// anything to a device that is gone; so does a close while a removal is pending.
TEST_F(OpenCloseTest, ACloseAfterSurpriseRemovalSendsNothingAndFreesThePort) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  ASSERT_EQ(stack_.Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  size_t sent = Usb().Log().Size();
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(Usb().Log().Size(), sent);
  ExpectClosed();
}

TEST_F(OpenCloseTest, ACloseWhileARemovalIsPendingStillTearsThePortDown) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  ASSERT_EQ(stack_.Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  ASSERT_EQ(Close(Fdo()), STATUS_SUCCESS);
  ExpectClosed();
  EXPECT_EQ(stack_.Pnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
}

TEST_F(OpenCloseTest, ARemovalWithThePortOpenEndsTheReadLoop) {
  ASSERT_EQ(Open(Fdo()), STATUS_SUCCESS);
  // The removal sees the read in flight, aborts it and frees everything; the
  // kernel's checks at the end find nothing left.
  ASSERT_EQ(stack_.Remove(), STATUS_SUCCESS);
}

// Removal with the port open makes the aborts, the halt-free teardown and the drain;
// whichever allocation fails, the removal still ends and leaves nothing (the
// kernel's checks at the end).
TEST(RemovalAllocationTest, EveryAllocationFailureStillEndsTheRemoval) {
  uint64_t allocations =
      PanelStack::WalkAllocationFailures([](PanelStack& stack, uint64_t failing) {
        ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
        ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
        ASSERT_EQ(Open(stack.Fdo()), STATUS_SUCCESS);
        stack.ArmFailure();
        EXPECT_EQ(stack.Remove(), STATUS_SUCCESS) << "allocation " << failing;
      });
  EXPECT_GT(allocations, 0u);
}

// A close that cannot allocate its abort or halt still ends the loop and frees the
// port: the repeated abort gets through once memory is there again.
TEST(CloseAllocationTest, EveryAllocationFailureStillClosesThePort) {
  uint64_t allocations =
      PanelStack::WalkAllocationFailures([](PanelStack& stack, uint64_t failing) {
        ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
        ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
        ASSERT_EQ(Open(stack.Fdo()), STATUS_SUCCESS);
        stack.ArmFailure();
        EXPECT_EQ(Close(stack.Fdo()), STATUS_SUCCESS) << "allocation " << failing;
        PDEVICE_EXTENSION extension = stack.Extension();
        EXPECT_EQ(extension->OpenCount, 0);
        EXPECT_EQ(extension->PendingReads, 0);
        EXPECT_EQ(extension->ReadBuffers[0], nullptr);
        EXPECT_EQ(extension->RxRing, nullptr);
      });
  EXPECT_GT(allocations, 0u);
}

}  // namespace
