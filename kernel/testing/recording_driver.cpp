/*
 * A test function driver that logs each request it gets and answers it as a plain WDM function
 * driver does. Dispatch records the request under the mutex, copies the test's handler for its
 * major function, then routes Plug and Play and power to their own routines. The static routines
 * reach the live instance through a file-scope pointer that the constructor sets and the
 * destructor clears, so one instance records at a time. AddDevice creates a numbered device over
 * the PDO with an optional DOS link, and DispatchPower can hold a system set-power request until
 * its device power callback passes it down.
 */
#include "kernel/testing/recording_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "kernel/testing/driver_loader.h"

namespace kmodel {
namespace {

// The instance the static routines report to and read options from; null when none exists.
RecordingDriver* current = nullptr;

// Signals the waiter in ForwardAndWait; returning STATUS_MORE_PROCESSING_REQUIRED stops
// completion, so the IRP comes back to this driver, which completes it again itself.
NTSTATUS SetEventOnCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  UNREFERENCED_PARAMETER(device);
  UNREFERENCED_PARAMETER(irp);
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Returns status so a dispatch routine can return the completion's result in one statement.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Points an empty counted string at a caller's buffer; capacity is in bytes, the unit
// MaximumLength uses, so 64 WCHARs give 128.
void Init(UNICODE_STRING& string, WCHAR* buffer, USHORT capacity) {
  string.Buffer = buffer;
  string.Length = 0;
  string.MaximumLength = capacity;
}

}  // namespace

// Per-device state kept in the device extension, sized by IoCreateDevice in AddDevice.
struct RecordingDriver::Extension {
  PDEVICE_OBJECT lower;
  PDEVICE_OBJECT pdo;
  // The system set-power IRP held until its device power request finishes; null when none is held.
  PIRP heldSystemIrp;
  // Set only when the DOS link was created, so removal deletes it just once.
  BOOLEAN linked;
  UNICODE_STRING link;
  WCHAR linkBuffer[64];
};

// current is set before the driver loads because AddDevice reads current->options.
RecordingDriver::RecordingDriver(RecordingOptions driverOptions) : options(driverOptions) {
  current = this;
  driver_ = LoadDriver(&RecordingDriver::DriverEntry, u"Recorder").driver;
}

// Clearing current stops Dispatch from logging into a destroyed instance.
RecordingDriver::~RecordingDriver() {
  current = nullptr;
}

// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<ReceivedRequest> RecordingDriver::Log() {
  std::lock_guard guard(mutex_);
  return log_;
}

std::vector<UCHAR> RecordingDriver::Minors(UCHAR major) {
  std::lock_guard guard(mutex_);
  std::vector<UCHAR> minors;
  for (const ReceivedRequest& request : log_) {
    if (request.major == major) minors.push_back(request.minor);
  }
  return minors;
}

std::vector<UCHAR> RecordingDriver::Majors() {
  std::lock_guard guard(mutex_);
  std::vector<UCHAR> majors;
  for (const ReceivedRequest& request : log_) majors.push_back(request.major);
  return majors;
}

void RecordingDriver::ClearLog() {
  std::lock_guard guard(mutex_);
  log_.clear();
  powerCallbacks_.clear();
}

void RecordingDriver::SetHandler(UCHAR major, Handler handler) {
  std::lock_guard guard(mutex_);
  handlers_[major] = std::move(handler);
}

std::vector<std::pair<KIRQL, NTSTATUS>> RecordingDriver::PowerCallbacks() {
  std::lock_guard guard(mutex_);
  return powerCallbacks_;
}

NTSTATUS RecordingDriver::DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNREFERENCED_PARAMETER(registryPath);
  // Every major function goes to Dispatch, which logs the request before routing it.
  for (PDRIVER_DISPATCH& entry : driver->MajorFunction) entry = &RecordingDriver::Dispatch;
  driver->DriverExtension->AddDevice = &RecordingDriver::AddDevice;
  return STATUS_SUCCESS;
}

NTSTATUS RecordingDriver::AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  // Shared by all instances, so device names run Recording1, Recording2 and so on and never repeat
  // in the process.
  static std::atomic<int> made{0};
  WCHAR nameBuffer[64];
  UNICODE_STRING name;
  Init(name, nameBuffer, sizeof nameBuffer);
  RtlAppendUnicodeToString(&name, u"\\Device\\Recording");
  WCHAR numberBuffer[16];
  UNICODE_STRING number;
  Init(number, numberBuffer, sizeof numberBuffer);
  RtlIntegerToUnicodeString(static_cast<ULONG>(++made), 10, &number);
  RtlAppendUnicodeStringToString(&name, &number);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status =
      IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0,
                     current->options.exclusive ? TRUE : FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  extension->pdo = pdo;
  // The device now below this one, which every forwarded request targets; null means attaching
  // failed.
  extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
  if (!extension->lower) {
    IoDeleteDevice(device);
    return STATUS_UNSUCCESSFUL;
  }
  // The option flags (buffered I/O and pageable power by default) choose the transfer method reads
  // and writes get and the IRQL power requests arrive at.
  device->Flags |= current->options.flags;
  // The port installer's name, when the hardware key has one, becomes a DOS link.
  HANDLE key = nullptr;
  if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) {
    // Room for the value header plus 64 bytes of data; zero-filled, so the Data appended below
    // ends in a zero when the stored name is shorter than that room.
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 64]{};
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"PortName");
    ULONG length = 0;
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer,
                                   sizeof buffer, &length))) {
      auto* value = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
      // The link lives in the extension, not on the stack, because removal needs it later to
      // delete the link.
      Init(extension->link, extension->linkBuffer, sizeof extension->linkBuffer);
      RtlAppendUnicodeToString(&extension->link, u"\\DosDevices\\");
      RtlAppendUnicodeToString(&extension->link, reinterpret_cast<PCWSTR>(value->Data));
      extension->linked = NT_SUCCESS(IoCreateSymbolicLink(&extension->link, &name));
    }
    ZwClose(key);
  }
  // Cleared last, once the device is attached and named, so requests reach it only when set up.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Sends the IRP down with a completion routine that fires on success, error and cancel, waits only
// when the lower driver returned STATUS_PENDING, and returns the final status; the IRP is still
// this driver's and the caller must complete it.
NTSTATUS RecordingDriver::ForwardAndWait(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Copying, not skipping, gives the lower driver its own stack location, needed because this
  // driver sets a completion routine.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SetEventOnCompletion, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(extension->lower, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

// Skipping hands this driver's stack location to the lower driver; no completion routine runs here
// and the lower driver's result is returned unchanged.
NTSTATUS RecordingDriver::PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(static_cast<Extension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS RecordingDriver::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  switch (location->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      NTSTATUS status = ForwardAndWait(device, irp);
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      NTSTATUS status = ForwardAndWait(device, irp);
      // Set after the lower drivers have filled in the capabilities, on the way back up, so none
      // of them overwrites it.
      if (NT_SUCCESS(status)) location->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 1;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: {
      // Both surprise and full removal take the DOS link away; linked keeps the second from
      // deleting it again.
      if (extension->linked) {
        IoDeleteSymbolicLink(&extension->link);
        extension->linked = FALSE;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      // Surprise removal keeps the device; only full removal detaches and deletes it.
      if (location->MinorFunction == IRP_MN_SURPRISE_REMOVAL) return PassDown(device, irp);
      PDEVICE_OBJECT lower = extension->lower;
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS status = IoCallDriver(lower, irp);
      // Detach and delete come after the call, so the lower drivers see the removal while this
      // device is still attached.
      IoDetachDevice(lower);
      IoDeleteDevice(device);
      return status;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      // These stop and remove steps are all accepted: success is set before they go down.
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    default:
      return PassDown(device, irp);
  }
}

// Callback of the device power request asked for in DispatchPower; context is this driver's
// device, whose extension holds the system IRP. It logs the IRQL and status, then passes the held
// IRP down with a fresh stack location, returning after the log when nothing is held.
void RecordingDriver::OnDevicePowerDone(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                                        PVOID context, PIO_STATUS_BLOCK status) {
  UNREFERENCED_PARAMETER(minor);
  UNREFERENCED_PARAMETER(state);
  UNREFERENCED_PARAMETER(device);
  auto* fdo = static_cast<PDEVICE_OBJECT>(context);
  auto* extension = static_cast<Extension*>(fdo->DeviceExtension);
  if (current) {
    std::lock_guard guard(current->mutex_);
    current->powerCallbacks_.push_back({KeGetCurrentIrql(), status->Status});
  }
  PIRP held = extension->heldSystemIrp;
  extension->heldSystemIrp = nullptr;
  if (!held) return;
  IoCopyCurrentIrpStackLocationToNext(held);
  // Lets the power manager send this stack's next power IRP now that the held one is moving on.
  PoStartNextPowerIrp(held);
  PoCallDriver(extension->lower, held);
}

// Only a power policy owner's system set-power request takes the long path; every other power IRP,
// including the device set-power requests this driver asks for, starts the next power IRP and goes
// down unchanged.
NTSTATUS RecordingDriver::DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (current->options.powerPolicyOwner && location->MinorFunction == IRP_MN_SET_POWER &&
      location->Parameters.Power.Type == SystemPowerState) {
    POWER_STATE wanted;
    // S0 maps to D0; every other system state, sleep, hibernate or shutdown, maps to D3.
    wanted.DeviceState = location->Parameters.Power.State.SystemState == PowerSystemWorking
                             ? PowerDeviceD0
                             : PowerDeviceD3;
    // Marked pending and stored before asking, since the callback can run and take the IRP before
    // PoRequestPowerIrp returns.
    IoMarkIrpPending(irp);
    extension->heldSystemIrp = irp;
    NTSTATUS status = PoRequestPowerIrp(device, IRP_MN_SET_POWER, wanted,
                                        &RecordingDriver::OnDevicePowerDone, device, nullptr);
    // When the request fails no callback comes, so the IRP is taken back and completed here with
    // the failure; STATUS_PENDING is still returned because the IRP was marked pending.
    if (!NT_SUCCESS(status)) {
      extension->heldSystemIrp = nullptr;
      PoStartNextPowerIrp(irp);
      Complete(irp, status);
    }
    return STATUS_PENDING;
  }
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(extension->lower, irp);
}

NTSTATUS RecordingDriver::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  Handler handler;
  if (current) {
    ReceivedRequest received{location->MajorFunction, location->MinorFunction,
                             KeGetCurrentIrql(), location->FileObject, SystemPowerState, 0};
    if (location->MajorFunction == IRP_MJ_POWER) {
      received.powerType = location->Parameters.Power.Type;
      received.powerState = location->Parameters.Power.Type == SystemPowerState
                                ? static_cast<ULONG>(location->Parameters.Power.State.SystemState)
                                : static_cast<ULONG>(location->Parameters.Power.State.DeviceState);
    }
    std::lock_guard guard(current->mutex_);
    current->log_.push_back(received);
    // Copied under the lock and called after it is released; a handler set later does not change
    // this request.
    handler = current->handlers_[location->MajorFunction];
  }
  switch (location->MajorFunction) {
    case IRP_MJ_PNP:
      return DispatchPnp(device, irp);
    case IRP_MJ_POWER:
      return DispatchPower(device, irp);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      // Without a handler, create, cleanup and close succeed here; with one, they go to it below.
      if (!handler) return Complete(irp, STATUS_SUCCESS);
      break;
    default:
      break;
  }
  // Every other major goes to the handler, or succeeds with Information 0 when none is set.
  return handler ? handler(device, irp) : Complete(irp, STATUS_SUCCESS);
}

}  // namespace kmodel
