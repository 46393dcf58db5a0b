#include "driver/framework/pnp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/framework/device_numbers.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/request_accounting.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/model/registry_store.h"
#include "kernel/testing/bus_driver.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::BusDriver;
using kmodel::Kernel;

const std::u16string kSerialCommKey = std::u16string(kmodel::kDeviceMapRoot) + u"\\SERIALCOMM";

struct MinorCase {
  const char* name;
  UCHAR minor;
  bool started;
  NTSTATUS status;
  BOOLEAN removePending;
};

class PnpMinorTest : public ::testing::TestWithParam<MinorCase> {};

TEST_P(PnpMinorTest, AnswersAndLeavesOnlyTheBias) {
  const MinorCase& param = GetParam();
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  if (param.started) {
    ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  }
  EXPECT_EQ(stack.Pnp(param.minor), param.status);
  EXPECT_EQ(stack.Extension()->RemovePending, param.removePending);
  EXPECT_EQ(stack.Extension()->Started, param.started ? TRUE : FALSE);
  EXPECT_EQ(stack.Extension()->OutstandingIo, 1);
}

const MinorCase kMinorCases[] = {
    // A started device is never stopped.
    {"QueryStopStarted", IRP_MN_QUERY_STOP_DEVICE, true, STATUS_UNSUCCESSFUL, FALSE},
    {"QueryStopNotStarted", IRP_MN_QUERY_STOP_DEVICE, false, STATUS_SUCCESS, FALSE},
    {"CancelStop", IRP_MN_CANCEL_STOP_DEVICE, true, STATUS_SUCCESS, FALSE},
    {"StopKeepsTheConfiguration", IRP_MN_STOP_DEVICE, true, STATUS_SUCCESS, FALSE},
    {"QueryRemoveStarted", IRP_MN_QUERY_REMOVE_DEVICE, true, STATUS_SUCCESS, TRUE},
    {"QueryRemoveNotStarted", IRP_MN_QUERY_REMOVE_DEVICE, false, STATUS_SUCCESS, FALSE},
    {"CancelRemoveNotStarted", IRP_MN_CANCEL_REMOVE_DEVICE, false, STATUS_SUCCESS, FALSE},
    // Anything else goes down with the status it came with.
    {"OtherMinorCode", IRP_MN_QUERY_DEVICE_RELATIONS, true, STATUS_NOT_SUPPORTED, FALSE},
};

INSTANTIATE_TEST_SUITE_P(Cases, PnpMinorTest, ::testing::ValuesIn(kMinorCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PnpTest, AQueryRemoveRefusesRequestsUntilItIsCancelled) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(CheckDeviceReady(stack.Fdo()), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(stack.Pnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(CheckDeviceReady(stack.Fdo()), STATUS_SUCCESS);
}

// The driver's device above a plain bus device whose answers the test chooses.
class BusStack {
 public:
  explicit BusStack(BusDriver::Handler handler) {
    driver_ = kmodel::LoadDriver(DriverEntry, u"Talsen").driver;
    const std::u16string instance = u"USB\\VID_3A7C&PID_0101\\7";
    pdo_ = bus_.CreatePdo(instance, std::move(handler));
    kernel_.Registry().SetValue(
        std::u16string(kmodel::kEnumRoot) + u"\\" + instance + u"\\Device Parameters",
        kmodel::StringValue(u"PortName", u"COM9"));
    EXPECT_EQ(kmodel::AddDevice(driver_, pdo_), STATUS_SUCCESS);
    fdo_ = kmodel::TopOfStack(pdo_);
  }
  ~BusStack() {
    EXPECT_EQ(kmodel::SendPnp(fdo_, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    bus_.DeletePdo(pdo_);
  }
  BusStack(const BusStack&) = delete;
  BusStack& operator=(const BusStack&) = delete;

  Kernel& KernelOf() { return kernel_; }
  PDEVICE_OBJECT Fdo() const { return fdo_; }

 private:
  Kernel kernel_;
  BusDriver bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
};

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

bool IsPnp(PIRP irp, UCHAR minor) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  return location->MajorFunction == IRP_MJ_PNP && location->MinorFunction == minor;
}

TEST(PnpTest, AStartTheBusDriverFailsIsNotRunAndFailsWithItsStatus) {
  BusStack stack([](PDEVICE_OBJECT device, PIRP irp) {
    if (IsPnp(irp, IRP_MN_START_DEVICE)) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    return BusDriver::AnswerDefault(device, irp);
  });
  EXPECT_EQ(kmodel::SendPnp(stack.Fdo(), IRP_MN_START_DEVICE), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(ExtensionOf(stack.Fdo())->Started);
  EXPECT_EQ(ExtensionOf(stack.Fdo())->DeviceDescriptor, nullptr);
  EXPECT_EQ(ExtensionOf(stack.Fdo())->OutstandingIo, 1);
}

struct CapabilitiesCase {
  const char* name;
  BOOLEAN report;
  // The bus driver answers later, at DISPATCH_LEVEL, with this status.
  NTSTATUS busStatus;
  NTSTATUS status;
  bool surpriseRemovalOk;
};

class CapabilitiesTest : public ::testing::TestWithParam<CapabilitiesCase> {};

// The bit is set only on a record the bus driver really filled in: the request's
// final status tells, not the STATUS_PENDING its dispatch routine returned.
TEST_P(CapabilitiesTest, SetsSurpriseRemovalOkOnlyWhenAskedAndTheBusAnswered) {
  const CapabilitiesCase& param = GetParam();
  Kernel* kernel = nullptr;
  BusStack stack([&kernel, busStatus = param.busStatus](PDEVICE_OBJECT device, PIRP irp) {
    if (!IsPnp(irp, IRP_MN_QUERY_CAPABILITIES)) return BusDriver::AnswerDefault(device, irp);
    IoMarkIrpPending(irp);
    kernel->ScheduleAfter(kmodel::Milliseconds(1), [irp, busStatus] { Complete(irp, busStatus); });
    return STATUS_PENDING;
  });
  kernel = &stack.KernelOf();
  ReportSurpriseRemovalOk = param.report;
  DEVICE_CAPABILITIES capabilities{};
  capabilities.Size = sizeof(capabilities);
  capabilities.Version = 1;
  kmodel::IoRequest request(stack.Fdo(), IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES);
  request.Stack().Parameters.DeviceCapabilities.Capabilities = &capabilities;
  request.Irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  request.Send();
  ASSERT_TRUE(request.Wait());
  EXPECT_EQ(request.Status(), param.status);
  EXPECT_EQ(capabilities.SurpriseRemovalOK, param.surpriseRemovalOk ? 1u : 0u);
  EXPECT_EQ(capabilities.Size, sizeof(capabilities));
  EXPECT_EQ(ExtensionOf(stack.Fdo())->OutstandingIo, 1);
  ReportSurpriseRemovalOk = FALSE;
}

const CapabilitiesCase kCapabilitiesCases[] = {
    {"Reported", TRUE, STATUS_SUCCESS, STATUS_SUCCESS, true},
    {"NotReported", FALSE, STATUS_SUCCESS, STATUS_SUCCESS, false},
    {"BusFailsAfterPending", TRUE, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CapabilitiesTest, ::testing::ValuesIn(kCapabilitiesCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

bool Withdrawn(Kernel& kernel) {
  bool anyEnabled = false;
  for (const kmodel::InterfaceInfo& info : kernel.Names().Interfaces()) anyEnabled |= info.enabled;
  return !kernel.Names().LinkTarget(u"\\DosDevices\\COM5") &&
         kernel.Registry().Values(kSerialCommKey).empty() && !anyEnabled;
}

TEST(RemovalTest, SurpriseRemovalWithdrawsThePortAndTheRemovalDeletesTheDevice) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  PDEVICE_EXTENSION extension = stack.Extension();
  EXPECT_TRUE(Withdrawn(stack.Kernel()));
  EXPECT_EQ(CheckDeviceReady(stack.Fdo()), STATUS_DELETE_PENDING);
  EXPECT_EQ(extension->PipeTable[0], nullptr);
  EXPECT_EQ(extension->DeviceName.Buffer, nullptr);
  // The bias is back, for the removal.
  EXPECT_EQ(extension->OutstandingIo, 1);
  EXPECT_EQ(KeReadStateEvent(&extension->RemoveEvent), 0);
  // The number stays taken while the device object lives.
  EXPECT_EQ(DeviceNumberMap[0], 0x01);
  PDEVICE_OBJECT pdo = stack.Usb().Pdo();
  ASSERT_EQ(stack.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(pdo->AttachedDevice, nullptr);
  EXPECT_EQ(DeviceNumberMap[0], 0x00);
}

// A request that came in after surprise removal had drained the device still holds
// its reference when the removal begins; the removal waits for it.
TEST(RemovalTest, TheRemovalAfterSurpriseRemovalWaitsForALateRequest) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  PDEVICE_OBJECT fdo = stack.Fdo();
  AcquireIoReference(fdo);
  stack.Kernel().ScheduleAfter(kmodel::Milliseconds(30), [fdo] { ReleaseIoReference(fdo); });
  int64_t start = stack.Kernel().Now();
  ASSERT_EQ(stack.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(stack.Kernel().Now() - start, kmodel::Milliseconds(30));
}

// A panel that never answers the abort: the removal gives up on it after the
// abort time-out and goes on. The device is marked removed before the abort goes
// out, so that nothing re-arms a transfer meanwhile.
TEST(RemovalTest, ARemovalOfASilentPanelEndsAfterTheAbortTimeOut) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
  PDEVICE_EXTENSION extension = stack.Extension();
  // A transfer is under way on the bulk-IN pipe.
  WriteULongNoFence(&extension->PipeTable[0]->PipeFlags, 1);
  stack.Usb().Hold({.function = URB_FUNCTION_ABORT_PIPE, .endpoint = {}});
  bool removedWhileAborting = false;
  stack.Kernel().ScheduleAfter(kmodel::Milliseconds(1), [&] {
    removedWhileAborting = ReadBooleanNoFence(&extension->Removed) != FALSE;
  });
  int64_t start = stack.Kernel().Now();
  ASSERT_EQ(stack.Remove(), STATUS_SUCCESS);
  EXPECT_TRUE(removedWhileAborting);
  EXPECT_GE(stack.Kernel().Now() - start, kmodel::Milliseconds(UrbTimeoutMs));
  EXPECT_EQ(stack.Usb().Log().Compare({
                {"GET_DESCRIPTOR_FROM_DEVICE type 1 index 0 language 0 length 18", ""},
                {"GET_DESCRIPTOR_FROM_DEVICE type 2 index 0 language 0 length 9", ""},
                {"GET_DESCRIPTOR_FROM_DEVICE type 2 index 0 language 0 length 32", ""},
                {"SELECT_CONFIGURATION interfaces 1", ""},
                {"ABORT_PIPE 0x81", "STATUS_CANCELLED USBD_STATUS_CANCELED"},
            }),
            "");
  EXPECT_TRUE(Withdrawn(stack.Kernel()));
}

TEST(RemovalTest, ADeviceThatNeverStartedGoesWithoutAnUrb) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  PDEVICE_OBJECT pdo = stack.Usb().Pdo();
  ASSERT_EQ(stack.Remove(), STATUS_SUCCESS);
  EXPECT_EQ(stack.Usb().Log().Size(), 0u);
  EXPECT_EQ(pdo->AttachedDevice, nullptr);
  EXPECT_TRUE(Withdrawn(stack.Kernel()));
  EXPECT_EQ(DeviceNumberMap[0], 0x00);
}

}  // namespace
