// Closing the port while the panel keeps sending, on a threaded model kernel: the
// read loop must end, its buffers and ring go only once no read is in flight, and
// nothing is left when the device goes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/framework/device_extension.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

NTSTATUS Send(PDEVICE_OBJECT fdo, UCHAR major) {
  kmodel::IoRequest request(fdo, major);
  request.Send();
  EXPECT_TRUE(request.Wait());
  return request.Status();
}

TEST(OpenCloseConcurrentTest, ACloseAgainstContinuousDeliveriesEndsTheLoopCleanly) {
  kmodel::KernelOptions threaded;
  threaded.processors = kmodel::ProcessorMode::Threaded;
  PanelStack stack({}, threaded);
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  PDEVICE_EXTENSION extension = stack.Extension();
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(Send(stack.Fdo(), IRP_MJ_CREATE), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread panel([&] {
      const uint8_t bytes[] = {1, 2, 3, 4};
      while (!stop.load()) stack.Usb().DeliverIn(bytes);
    });
    std::this_thread::yield();
    EXPECT_EQ(Send(stack.Fdo(), IRP_MJ_CLEANUP), STATUS_SUCCESS);
    EXPECT_EQ(Send(stack.Fdo(), IRP_MJ_CLOSE), STATUS_SUCCESS);
    stop.store(true);
    panel.join();
    EXPECT_EQ(ReadNoFence(&extension->PendingReads), 0);
    EXPECT_EQ(extension->ReadBuffers[0], nullptr);
    EXPECT_EQ(extension->RxRing, nullptr);
    // The last read's completion lets its reference go after it has counted itself
    // out of PendingReads, on its own processor.
    stack.Kernel().RunUntilIdle();
    EXPECT_EQ(ReadNoFence(&extension->OutstandingIo), 1);
  }
}

}  // namespace
