// The driver's device under the Plug and Play manager, through the kernel's own
// sequences on a simulated panel.
#include <gtest/gtest.h>

#include <string>

#include "driver/framework/device_extension.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/panel_ids.h"
#include "driver/framework/request_accounting.h"
#include "kernel/model/registry_store.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/testing/pnp_manager.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::DeviceNodeState;

const std::u16string kInstance = u"USB\\VID_3A7C&PID_0101\\5";

class PnpSequenceTest : public ::testing::Test {
 protected:
  PnpSequenceTest() {
    kernel_.Registry().SetValue(
        std::u16string(kmodel::kEnumRoot) + u"\\" + kInstance + u"\\Device Parameters",
        kmodel::StringValue(u"PortName", u"COM5"));
  }

  PDEVICE_OBJECT Pdo() { return usb_->Pdo(); }
  PDEVICE_OBJECT Fdo() { return kmodel::TopOfStack(Pdo()); }

  // Link, map value and interface are gone, the number is free, the stack is bare.
  void ExpectGone() {
    EXPECT_EQ(Pdo()->AttachedDevice, nullptr);
    EXPECT_FALSE(kernel_.Names().LinkTarget(u"\\DosDevices\\COM5").has_value());
    EXPECT_TRUE(kernel_.Registry()
                    .Values(std::u16string(kmodel::kDeviceMapRoot) + u"\\SERIALCOMM")
                    .empty());
    for (const kmodel::InterfaceInfo& info : kernel_.Names().Interfaces()) {
      EXPECT_FALSE(info.enabled);
    }
    EXPECT_EQ(DeviceNumberMap[0], 0);
  }

  kmodel::Kernel kernel_;
  PDRIVER_OBJECT driver_ = kmodel::LoadDriver(DriverEntry, u"Talsen").driver;
  kmodel::PnpManager pnp_{driver_};
  std::unique_ptr<kmodel::usb::UsbDevice> usb_ = std::make_unique<kmodel::usb::UsbDevice>(
      kernel_, kmodel::usb::PanelDescription(PANEL_VENDOR_ID, PANEL_PRODUCT_ID), kInstance);
};

TEST_F(PnpSequenceTest, APluggedPanelStartsAndIsPublished) {
  ASSERT_EQ(pnp_.Plug(Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(pnp_.StateOf(Pdo()), DeviceNodeState::Started);
  EXPECT_EQ(CheckDeviceReady(Fdo()), STATUS_SUCCESS);
  EXPECT_EQ(kernel_.Names().Resolve(u"\\??\\COM5"), Fdo());
  EXPECT_EQ(ExtensionOf(Fdo())->OutstandingIo, 1);
}

TEST_F(PnpSequenceTest, AStopIsRefusedAndTheDeviceStaysInService) {
  ASSERT_EQ(pnp_.Plug(Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(pnp_.StopDevice(Pdo()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pnp_.StateOf(Pdo()), DeviceNodeState::Started);
  EXPECT_EQ(CheckDeviceReady(Fdo()), STATUS_SUCCESS);
}

TEST_F(PnpSequenceTest, ARemovalTakesEverythingAway) {
  ASSERT_EQ(pnp_.Plug(Pdo()), STATUS_SUCCESS);
  ASSERT_EQ(pnp_.RemoveDevice(Pdo()), STATUS_SUCCESS);
  ExpectGone();
}

TEST_F(PnpSequenceTest, AnUnpluggedPanelIsSurpriseRemovedThenRemoved) {
  ASSERT_EQ(pnp_.Plug(Pdo()), STATUS_SUCCESS);
  usb_->Unplug();
  EXPECT_EQ(pnp_.StateOf(Pdo()), DeviceNodeState::Removed);
  ExpectGone();
}

TEST_F(PnpSequenceTest, ACancelledRemovalLeavesTheDeviceInService) {
  ASSERT_EQ(pnp_.Plug(Pdo()), STATUS_SUCCESS);
  ASSERT_EQ(pnp_.QueryRemove(Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(CheckDeviceReady(Fdo()), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(pnp_.CancelRemove(Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(CheckDeviceReady(Fdo()), STATUS_SUCCESS);
}

// Stopped and started again, the device reads and selects its configuration anew
// and keeps nothing of the first one: the kernel's checks after the removal find
// every block freed.
TEST_F(PnpSequenceTest, ARestartLeaksNothing) {
  ASSERT_EQ(pnp_.Plug(Pdo()), STATUS_SUCCESS);
  ASSERT_EQ(pnp_.Stop(Pdo()), STATUS_SUCCESS);
  ASSERT_EQ(pnp_.Start(Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(usb_->Log().Count(URB_FUNCTION_SELECT_CONFIGURATION), 2u);
  ASSERT_EQ(pnp_.RemoveDevice(Pdo()), STATUS_SUCCESS);
  ExpectGone();
}

TEST_F(PnpSequenceTest, ThePanelOfAnotherMakerFailsToStartAndIsRemoved) {
  usb_.reset();
  usb_ = std::make_unique<kmodel::usb::UsbDevice>(
      kernel_, kmodel::usb::PanelDescription(PANEL_VENDOR_ID + 1, PANEL_PRODUCT_ID), kInstance);
  EXPECT_EQ(pnp_.Plug(Pdo()), STATUS_INVALID_ID_AUTHORITY);
  ExpectGone();
}

TEST_F(PnpSequenceTest, TheCapabilitiesQueryReportsSurpriseRemovalAsSafeWhenConfigured) {
  ASSERT_EQ(pnp_.AddDevice(Pdo()), STATUS_SUCCESS);
  for (BOOLEAN report : {FALSE, TRUE}) {
    ReportSurpriseRemovalOk = report;
    DEVICE_CAPABILITIES capabilities{};
    ASSERT_EQ(pnp_.QueryCapabilities(Pdo(), &capabilities), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.SurpriseRemovalOK, report ? 1u : 0u);
  }
  ReportSurpriseRemovalOk = FALSE;
}

}  // namespace
