// The simulated USB device under the Plug and Play and power managers: unplugging it
// surprise-removes the driver's device, and out of D0 it moves no data.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/testing/pnp_manager.h"
#include "kernel/testing/power_manager.h"
#include "kernel/testing/recording_driver.h"
#include "kernel/usb/testing/urb_submission.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::DeviceNodeState;
using kmodel::usb::UsbDevice;

// Each test gets a fresh kernel, recording driver and PnP manager. pnp_ is built from driver_, so
// driver_ must stay declared before it.
class UsbPnpTest : public ::testing::Test {
 protected:
  kmodel::Kernel kernel_;
  kmodel::RecordingDriver driver_{{DO_BUFFERED_IO | DO_POWER_PAGABLE, true, true}};
  kmodel::PnpManager pnp_{driver_.Driver()};
};

TEST_F(UsbPnpTest, UnpluggingTheDeviceSurpriseRemovesItAndRemovesItWhenNoHandleIsOpen) {
  UsbDevice usb(kernel_, kmodel::usb::PanelDescription(0x0F0F, 0x0001));
  ASSERT_EQ(pnp_.Plug(usb.Pdo()), STATUS_SUCCESS);
  // Clearing the log after Plug leaves only the PnP minors that Unplug causes, so the comparison
  // sees exactly that pair in that order.
  driver_.ClearLog();
  usb.Unplug();
  EXPECT_EQ(driver_.Minors(IRP_MJ_PNP),
            (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
  EXPECT_EQ(pnp_.StateOf(usb.Pdo()), DeviceNodeState::Removed);
  // Nothing is left attached above the PDO once removal completes.
  EXPECT_EQ(usb.Pdo()->AttachedDevice, nullptr);
}

TEST_F(UsbPnpTest, ADeviceDestroyedWhilePluggedInIsRemovedFirst) {
  {
    UsbDevice usb(kernel_, kmodel::usb::PanelDescription(0x0F0F, 0x0001));
    ASSERT_EQ(pnp_.Plug(usb.Pdo()), STATUS_SUCCESS);
    driver_.ClearLog();
  }
  EXPECT_EQ(driver_.Minors(IRP_MJ_PNP),
            (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
}

TEST_F(UsbPnpTest, ADeviceOutOfD0RefusesBulkTransfersUntilItIsBack) {
  UsbDevice usb(kernel_, kmodel::usb::PanelDescription(0x0F0F, 0x0001));
  ASSERT_EQ(pnp_.Plug(usb.Pdo()), STATUS_SUCCESS);
  std::vector<USBD_PIPE_INFORMATION> pipes = usb.ConfigureDirectly();
  // The second pipe that configuration returns is used as the bulk OUT pipe.
  USBD_PIPE_HANDLE out = pipes[1].PipeHandle;
  UCHAR byte = 0x5A;
  // Each call builds a fresh one-byte bulk URB, submits it and waits. It returns both the
  // request's NTSTATUS and the URB's USBD status, so both layers are checked.
  auto write = [&] {
    URB urb = kmodel::usb::BulkTransferUrb(out, USBD_SHORT_TRANSFER_OK, &byte, 1);
    kmodel::usb::UrbSubmission submission(usb.Pdo(), urb);
    submission.Wait();
    return std::pair{submission.Status(), urb.UrbHeader.Status};
  };
  ASSERT_EQ(kmodel::SetSystemPower(usb.Pdo(), PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(write(), std::pair(STATUS_DEVICE_NOT_READY, USBD_STATUS_DEV_NOT_RESPONDING));
  ASSERT_EQ(kmodel::SetSystemPower(usb.Pdo(), PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(write(), std::pair(STATUS_SUCCESS, USBD_STATUS_SUCCESS));
  // Only the write made back in D0 reached the device: the refused write left no byte.
  EXPECT_EQ(usb.OutBytes(), std::vector<uint8_t>{0x5A});
}

}  // namespace
