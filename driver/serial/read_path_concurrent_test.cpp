#include <gtest/gtest.h>

#include <vector>

#include "driver/serial/read_path.h"
#include "driver/serial/testing/open_port.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

using kmodel::Milliseconds;

kmodel::KernelOptions Threaded() {
  kmodel::KernelOptions options;
  options.processors = kmodel::ProcessorMode::Threaded;
  return options;
}

class ReadPathConcurrentTest : public serial_test::OpenPortTest {
 protected:
  ReadPathConcurrentTest() : OpenPortTest(Threaded()) {}
};

// A read waiting in direct mode, raced by deliveries, its total and interval timers'
// DPCs and a cancel on other processors: it completes once, and no delivered byte is
// lost or counted twice (what the read did not take is in the ring), unless it was
// cancelled, which drops what it held.
TEST_F(ReadPathConcurrentTest, ADirectReadRacedByDeliveriesTimersAndCancelCompletesOnce) {
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_TIMEOUTS,
                    serial_test::Bytes(SERIAL_TIMEOUTS{1, 0, 2, 0, 0}))
                .status,
            STATUS_SUCCESS);
  PDEVICE_EXTENSION extension = extension_;
  for (int round = 0; round < 1500; ++round) {
    kmodel::IoRequest read(device_, IRP_MJ_READ);
    read.Stack().Parameters.Read.Length = 10;
    read.SetSystemBuffer({}, 10);
    ASSERT_EQ(read.Send(), STATUS_PENDING);
    // One delivery at a time, as the bulk-IN loop hands them on.
    Kernel().QueueAtDispatch([extension] {
      UCHAR first[4] = {1, 2, 3, 4};
      UCHAR second[6] = {5, 6, 7, 8, 9, 10};
      DeliverReceivedBytes(extension, first, sizeof first);
      DeliverReceivedBytes(extension, second, sizeof second);
    });
    if (round % 4 == 1) read.Cancel();
    Kernel().AdvanceBy(Milliseconds(round % 3));
    ASSERT_TRUE(read.Wait(Milliseconds(1000))) << "round " << round;
    Kernel().RunUntilIdle();
    const NTSTATUS status = read.Status();
    const ULONG_PTR taken = read.Information();
    if (status == STATUS_CANCELLED) {
      EXPECT_EQ(taken, 0u) << "round " << round;
    } else {
      EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_TIMEOUT)
          << "round " << round << " status " << std::hex << status;
      EXPECT_EQ(taken + extension_->RxCount, 10u) << "round " << round;
      std::vector<UCHAR> data = read.SystemBuffer();
      for (ULONG_PTR i = 0; i < taken; ++i) ASSERT_EQ(data[i], i + 1) << "round " << round;
    }
    ASSERT_EQ(Control(IOCTL_SERIAL_PURGE, serial_test::Bytes(ULONG{SERIAL_PURGE_RXCLEAR})).status,
              STATUS_SUCCESS);
    ASSERT_EQ(InterlockedCompareExchange(&extension_->OutstandingIo, 0, 0), 1) << "round " << round;
  }
}

}  // namespace
