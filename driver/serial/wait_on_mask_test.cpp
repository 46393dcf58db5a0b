#include "driver/serial/wait_on_mask.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/serial/request_queues.h"
#include "driver/serial/testing/open_port.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

using kmodel::IoRequest;
using serial_test::Bytes;

class WaitOnMaskTest : public serial_test::OpenPortTest {
 protected:
  NTSTATUS SetMask(ULONG mask) { return Control(IOCTL_SERIAL_SET_WAIT_MASK, Bytes(mask)).status; }

  // A wait the test keeps, to see it complete later.
  std::unique_ptr<IoRequest> Wait() {
    auto request = std::make_unique<IoRequest>(device_, IRP_MJ_DEVICE_CONTROL);
    request->Stack().Parameters.DeviceIoControl.IoControlCode = IOCTL_SERIAL_WAIT_ON_MASK;
    request->Stack().Parameters.DeviceIoControl.OutputBufferLength = sizeof(ULONG);
    request->SetSystemBuffer(Bytes(ULONG{0xDEADBEEF}), sizeof(ULONG));
    lastSent_ = request->Send();
    return request;
  }

  static ULONG Result(const IoRequest& request) {
    return serial_test::As<ULONG>(serial_test::Reply{0, 0, request.SystemBuffer(), 0, true});
  }

  void ExpectFinished(const IoRequest& request, NTSTATUS status, ULONG result) {
    ASSERT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), status);
    EXPECT_EQ(request.Information(), status == STATUS_SUCCESS ? sizeof(ULONG) : 0u);
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(Result(request), result);
    }
    EXPECT_EQ(request.Boost(), IO_SERIAL_INCREMENT);
  }

  NTSTATUS lastSent_ = STATUS_SUCCESS;
};

TEST_F(WaitOnMaskTest, MasksAreCheckedAndAWaitNeedsOne) {
  EXPECT_EQ(SetMask(0x1FFF), STATUS_SUCCESS);
  EXPECT_EQ(serial_test::As<ULONG>(Control(IOCTL_SERIAL_GET_WAIT_MASK, {}, 4)), 0x1FFFu);
  EXPECT_EQ(SetMask(0x2000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetMask(0), STATUS_SUCCESS);
  auto wait = Wait();
  EXPECT_EQ(lastSent_, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(wait->Status(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(wait->Information(), 0u);
}

TEST_F(WaitOnMaskTest, HistoryCompletesAWaitAtOnceAndTheNextWaitsForMore) {
  ASSERT_EQ(SetMask(SERIAL_EV_RXCHAR), STATUS_SUCCESS);
  RecordEvents(extension_, SERIAL_EV_RXCHAR | SERIAL_EV_RXFLAG);
  auto first = Wait();
  EXPECT_EQ(lastSent_, STATUS_PENDING);
  ExpectFinished(*first, STATUS_SUCCESS, SERIAL_EV_RXCHAR);

  auto second = Wait();
  EXPECT_FALSE(second->Completed());
  // Events outside the mask leave it waiting; the one it waits for ends it.
  RecordEvents(extension_, SERIAL_EV_RXFLAG | SERIAL_EV_CTS | SERIAL_EV_RING);
  EXPECT_FALSE(second->Completed());
  RecordEvents(extension_, SERIAL_EV_RXCHAR);
  ExpectFinished(*second, STATUS_SUCCESS, SERIAL_EV_RXCHAR);
  EXPECT_EQ(extension_->ActiveWait, nullptr);
  EXPECT_EQ(extension_->OutstandingIo, 1);
}

TEST_F(WaitOnMaskTest, ANewMaskFinishesAWaitingWaitAndKeepsOnlySelectedHistory) {
  ASSERT_EQ(SetMask(SERIAL_EV_TXEMPTY), STATUS_SUCCESS);
  auto wait = Wait();
  ASSERT_FALSE(wait->Completed());
  auto second = Wait();
  EXPECT_EQ(second->Status(), STATUS_INVALID_PARAMETER) << "one wait at a time";
  EXPECT_FALSE(wait->Completed());

  ASSERT_EQ(SetMask(SERIAL_EV_RXCHAR | SERIAL_EV_ERR), STATUS_SUCCESS);
  ExpectFinished(*wait, STATUS_SUCCESS, 0);
  RecordEvents(extension_, SERIAL_EV_RXCHAR | SERIAL_EV_ERR);
  ASSERT_EQ(SetMask(SERIAL_EV_ERR), STATUS_SUCCESS);
  EXPECT_EQ(extension_->EventHistory, SERIAL_EV_ERR);
}

TEST_F(WaitOnMaskTest, CancellingAnArmedWaitCompletesItWithNothing) {
  ASSERT_EQ(SetMask(SERIAL_EV_CTS | SERIAL_EV_RING), STATUS_SUCCESS);
  auto wait = Wait();
  EXPECT_TRUE(wait->Cancel());
  ExpectFinished(*wait, STATUS_CANCELLED, 0);
  EXPECT_EQ(extension_->ActiveWait, nullptr);
  EXPECT_EQ(extension_->WaitResultSlot, nullptr);
  EXPECT_EQ(extension_->OutstandingIo, 1);
}

TEST_F(WaitOnMaskTest, ATransferErrorCountsOnlyWhileTheMaskSelectsIt) {
  RecordTransferError(extension_);
  EXPECT_EQ(extension_->ErrorFlags, 0u);
  ASSERT_EQ(SetMask(SERIAL_EV_ERR), STATUS_SUCCESS);
  auto wait = Wait();
  RecordTransferError(extension_);
  ExpectFinished(*wait, STATUS_SUCCESS, SERIAL_EV_ERR);
  auto status = serial_test::As<SERIAL_STATUS>(Control(IOCTL_SERIAL_GET_COMMSTATUS, {}, 20));
  EXPECT_EQ(status.Errors, SERIAL_ERROR_FRAMING);
}

TEST_F(WaitOnMaskTest, TransmitEmptyReportsAWriteThatFinishedAfterTheWaitWasArmed) {
  ASSERT_EQ(SetMask(SERIAL_EV_TXEMPTY), STATUS_SUCCESS);
  extension_->TxDrained = TRUE;
  auto wait = Wait();
  // An idle port is not an event: arming cleared the drained mark.
  CheckTxEmpty(extension_);
  EXPECT_FALSE(wait->Completed());
  extension_->TxDrained = TRUE;  // the write queue ran empty
  CheckTxEmpty(extension_);
  ExpectFinished(*wait, STATUS_SUCCESS, SERIAL_EV_TXEMPTY);
}

TEST_F(WaitOnMaskTest, CancelAllRequestsEndsTheArmedWait) {
  ASSERT_EQ(SetMask(SERIAL_EV_RXCHAR), STATUS_SUCCESS);
  auto wait = Wait();
  CancelAllRequests(device_);
  ExpectFinished(*wait, STATUS_CANCELLED, 0);
}

}  // namespace
