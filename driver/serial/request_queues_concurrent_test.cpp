#include <gtest/gtest.h>

#include "driver/serial/request_queues.h"
#include "driver/serial/testing/open_port.h"
#include "driver/serial/testing/queue_parties.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

using kmodel::Milliseconds;

kmodel::KernelOptions Threaded() {
  kmodel::KernelOptions options;
  options.processors = kmodel::ProcessorMode::Threaded;
  return options;
}

// The device, the cancel routine, the total timer's DPC and cancel-all race on other
// processors for one waiting read, round after round: each read completes exactly
// once (the verifier stops a second completion), with the status of whoever dropped
// the last hold, and gives its reference back.
class RequestQueuesConcurrentTest : public serial_test::OpenPortTest {
 protected:
  RequestQueuesConcurrentTest() : OpenPortTest(Threaded()) {}
  void SetUp() override {
    OpenPortTest::SetUp();
    serial_test::InstallQueueParties(driver_, extension_, &parties_);
  }
  serial_test::QueueParties parties_;
};

TEST_F(RequestQueuesConcurrentTest, EveryRaceOverAWaitingReadCompletesItOnce) {
  parties_.totalDue = Milliseconds(1);
  for (int round = 0; round < 2000; ++round) {
    kmodel::IoRequest read(device_, IRP_MJ_READ);
    read.Stack().Parameters.Read.Length = 10;
    read.SetSystemBuffer({}, 10);
    ASSERT_EQ(read.Send(), STATUS_PENDING);
    PDEVICE_EXTENSION extension = extension_;
    PDEVICE_OBJECT device = device_;
    Kernel().QueueAtDispatch([extension] { serial_test::DeviceFinishesRead(extension); });
    if (round % 2 == 0) {
      Kernel().QueueAtDispatch([device] { CancelAllRequests(device); });
    }
    if (round % 3 == 0) read.Cancel();
    Kernel().AdvanceBy(Milliseconds(1));
    ASSERT_TRUE(read.Wait(Milliseconds(100))) << "round " << round;
    Kernel().RunUntilIdle();
    const NTSTATUS status = read.Status();
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED || status == STATUS_TIMEOUT)
        << "round " << round << " status " << std::hex << status;
    if (status == STATUS_CANCELLED) {
      EXPECT_EQ(read.Information(), 0u);
    }
    ASSERT_EQ(InterlockedCompareExchange(&extension_->OutstandingIo, 0, 0), 1)
        << "round " << round;
  }
}

}  // namespace
