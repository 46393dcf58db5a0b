// System power changes through the model's power manager: the device follows with
// D3 and D0, stopping the port's input before it sleeps and restarting it after.
#include <gtest/gtest.h>

#include <string>

#include "driver/framework/device_extension.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/model/fault_injector.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/testing/power_manager.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::usb::kPanelBulkIn;

const std::string kRead = "BULK_OR_INTERRUPT_TRANSFER 0x81 in length 2048 flags 0x03";

NTSTATUS Send(PDEVICE_OBJECT fdo, UCHAR major) {
  kmodel::IoRequest request(fdo, major);
  request.Send();
  EXPECT_TRUE(request.Wait());
  return request.Status();
}

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stack_.Add(), STATUS_SUCCESS);
    ASSERT_EQ(stack_.Start(), STATUS_SUCCESS);
  }
  void OpenPort() {
    ASSERT_EQ(Send(stack_.Fdo(), IRP_MJ_CREATE), STATUS_SUCCESS);
    stack_.Usb().Log().Clear();
  }
  void ClosePort() {
    EXPECT_EQ(Send(stack_.Fdo(), IRP_MJ_CLEANUP), STATUS_SUCCESS);
    EXPECT_EQ(Send(stack_.Fdo(), IRP_MJ_CLOSE), STATUS_SUCCESS);
  }
  NTSTATUS SetSystem(SYSTEM_POWER_STATE state) {
    NTSTATUS status = kmodel::SetSystemPower(stack_.Fdo(), state);
    stack_.Kernel().RunUntilIdle();
    return status;
  }
  PDEVICE_EXTENSION Extension() { return stack_.Extension(); }

  PanelStack stack_;
};

TEST_F(PowerTest, SleepingStopsInputAndWakingStartsItAgain) {
  OpenPort();
  ASSERT_EQ(SetSystem(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(Extension()->DevicePowerState, PowerDeviceD3);
  EXPECT_TRUE(Extension()->PoweredDown);
  EXPECT_TRUE(stack_.Usb().Halted(kPanelBulkIn));
  EXPECT_EQ(Extension()->PendingReads, 0);
  EXPECT_TRUE(Extension()->PortOpen);
  stack_.Usb().Log().Clear();

  ASSERT_EQ(SetSystem(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(Extension()->DevicePowerState, PowerDeviceD0);
  EXPECT_FALSE(Extension()->PoweredDown);
  EXPECT_EQ(stack_.Usb().Log().Compare({{"RESET_PIPE 0x81", "STATUS_SUCCESS"}, {kRead, "pending"}}),
            "");
  EXPECT_EQ(Extension()->PendingReads, 1);
  // The bias and the read.
  EXPECT_EQ(Extension()->OutstandingIo, 2);
  ClosePort();
}

TEST_F(PowerTest, AnyStateButWorkingPutsTheDeviceInD3) {
  ASSERT_EQ(SetSystem(PowerSystemSleeping1), STATUS_SUCCESS);
  EXPECT_EQ(Extension()->DevicePowerState, PowerDeviceD3);
  ASSERT_EQ(SetSystem(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(Extension()->DevicePowerState, PowerDeviceD0);
  EXPECT_EQ(Extension()->OutstandingIo, 1);
}

TEST_F(PowerTest, WorkingWhileInD0GoesStraightDownAndAClosedPortStaysQuiet) {
  stack_.Usb().Log().Clear();
  ASSERT_EQ(SetSystem(PowerSystemWorking), STATUS_SUCCESS);
  ASSERT_EQ(SetSystem(PowerSystemSleeping3), STATUS_SUCCESS);
  ASSERT_EQ(SetSystem(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(stack_.Usb().Log().Size(), 0u);
  EXPECT_EQ(Extension()->OutstandingIo, 1);
}

// Without a device request to wait for, the system request goes down at once.
TEST_F(PowerTest, ASystemRequestWhoseDeviceRequestCannotBeIssuedStillGoesDown) {
  stack_.Kernel().Faults().FailService(kmodel::Service::RequestPowerIrp,
                                       STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(SetSystem(PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(Extension()->PendingSystemPowerIrp, nullptr);
  EXPECT_EQ(Extension()->DevicePowerState, PowerDeviceD0);
  EXPECT_EQ(Extension()->OutstandingIo, 1);
}

}  // namespace
