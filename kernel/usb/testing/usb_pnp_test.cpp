// The simulated USB device under the Plug and Play and power managers: unplugging it
// surprise-removes the driver's device.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/testing/pnp_manager.h"
#include "kernel/testing/recording_driver.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::DeviceNodeState;
using kmodel::usb::UsbDevice;

class UsbPnpTest : public ::testing::Test {
 protected:
  kmodel::Kernel kernel_;
  kmodel::RecordingDriver driver_;
  kmodel::PnpManager pnp_{driver_.Driver()};
};

TEST_F(UsbPnpTest, UnpluggingTheDeviceSurpriseRemovesItAndRemovesItWhenNoHandleIsOpen) {
  UsbDevice usb(kernel_, kmodel::usb::PanelDescription(0x0F0F, 0x0001));
  ASSERT_EQ(pnp_.Plug(usb.Pdo()), STATUS_SUCCESS);
  driver_.ClearLog();
  usb.Unplug();
  EXPECT_EQ(driver_.Minors(IRP_MJ_PNP),
            (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
  EXPECT_EQ(pnp_.StateOf(usb.Pdo()), DeviceNodeState::Removed);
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

}  // namespace
