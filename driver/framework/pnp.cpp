#include "driver/framework/pnp.h"

#include "driver/framework/dispatch_routines.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/request_accounting.h"
#include "driver/framework/usb_configuration.h"

namespace {

// Hands the current stack location to the lower driver unchanged and returns its
// status; then the request's reference goes.
NTSTATUS PassDown(PDEVICE_OBJECT deviceObject, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(ExtensionOf(deviceObject)->LowerDeviceObject, irp);
  ReleaseIoReference(deviceObject);
  return status;
}

NTSTATUS SucceedAndPassDown(PDEVICE_OBJECT deviceObject, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(deviceObject, irp);
}

// Sends the request down and waits until the lower drivers are done with it; it
// comes back here to be completed. Returns the request's final status.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SyncCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ExtensionOf(deviceObject)->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

NTSTATUS CompleteHere(PDEVICE_OBJECT deviceObject, PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  ReleaseIoReference(deviceObject);
  return status;
}

NTSTATUS Start(PDEVICE_OBJECT deviceObject, PIRP irp) {
  NTSTATUS status = ForwardAndWait(deviceObject, irp);
  // The device cannot start above a bus driver that could not start it.
  if (NT_SUCCESS(status)) {
    status = StartDevice(deviceObject);
  } else {
    WriteBooleanNoFence(&ExtensionOf(deviceObject)->Started, FALSE);
  }
  return CompleteHere(deviceObject, irp, status);
}

NTSTATUS QueryCapabilities(PDEVICE_OBJECT deviceObject, PIRP irp) {
  if (!ReportSurpriseRemovalOk) return SucceedAndPassDown(deviceObject, irp);
  PDEVICE_CAPABILITIES capabilities =
      IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
  // The record is the bus driver's answer only when the request succeeded.
  NTSTATUS status = ForwardAndWait(deviceObject, irp);
  if (NT_SUCCESS(status)) capabilities->SurpriseRemovalOK = 1;
  return CompleteHere(deviceObject, irp, status);
}

}  // namespace

NTSTATUS SyncCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
  UNREFERENCED_PARAMETER(deviceObject);
  UNREFERENCED_PARAMETER(irp);
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  NTSTATUS savedStatus = irp->IoStatus.Status;
  ULONG_PTR savedInformation = irp->IoStatus.Information;
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  AcquireIoReference(deviceObject);
  bool started = ReadBooleanNoFence(&extension->Started) != FALSE;

  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return Start(deviceObject, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      if (started) {
        WriteBooleanNoFence(&extension->RemovePending, TRUE);
        KeWaitForSingleObject(&extension->StopEvent, Executive, KernelMode, FALSE, nullptr);
      }
      return SucceedAndPassDown(deviceObject, irp);
    case IRP_MN_REMOVE_DEVICE:
      return HandleRemoval(deviceObject, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (started) WriteBooleanNoFence(&extension->RemovePending, FALSE);
      return SucceedAndPassDown(deviceObject, irp);
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      // A started device never accepts a query-stop, so a stop finds nothing to
      // release.
      return SucceedAndPassDown(deviceObject, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
      // A started device is never stopped: the count always holds the bias and this
      // request's own reference, which refuses the query.
      if (started) return CompleteHere(deviceObject, irp, STATUS_UNSUCCESSFUL);
      return SucceedAndPassDown(deviceObject, irp);
    case IRP_MN_QUERY_CAPABILITIES:
      return QueryCapabilities(deviceObject, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      return HandleSurpriseRemoval(deviceObject, irp);
    default:
      irp->IoStatus.Status = savedStatus;
      irp->IoStatus.Information = savedInformation;
      return PassDown(deviceObject, irp);
  }
}
