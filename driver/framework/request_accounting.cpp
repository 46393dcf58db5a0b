/*
 * Gates dispatch routines on the device's state flags and keeps the OutstandingIo count that
 * removal drains. A bias reference keeps the count at 1 while idle. Releases signal StopEvent when
 * the count reaches 1 and RemoveEvent when it reaches 0. AdmitRequest chains the reference, the
 * readiness check and the error-abort check, and completes refused requests itself.
 */
#include "driver/framework/request_accounting.h"

#include "driver/framework/device_extension.h"

NTSTATUS CheckDeviceReady(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // Removed is tested first, so a removed device reports STATUS_DELETE_PENDING whatever Started
  // and RemovePending hold.
  if (ReadBooleanNoFence(&extension->Removed)) return STATUS_DELETE_PENDING;
  if (!ReadBooleanNoFence(&extension->Started) || ReadBooleanNoFence(&extension->RemovePending)) {
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CheckErrorAbort(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // Both words are read without their locks; their writers store them whole.
  bool abortOnError =
      (ReadULongNoFence(&extension->PortHandFlow.ControlHandShake) & SERIAL_ERROR_ABORT) != 0;
  if (!abortOnError || ReadULongNoFence(&extension->ErrorFlags) == 0) return STATUS_SUCCESS;
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  // Only IRP_MJ_DEVICE_CONTROL with the comm-status code passes; the same code under
  // IRP_MJ_INTERNAL_DEVICE_CONTROL is still cancelled.
  if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
      location->Parameters.DeviceIoControl.IoControlCode == IOCTL_SERIAL_GET_COMMSTATUS) {
    return STATUS_SUCCESS;
  }
  irp->IoStatus.Information = 0;
  irp->IoStatus.Status = STATUS_CANCELLED;
  return STATUS_CANCELLED;
}

void AcquireIoReference(PDEVICE_OBJECT deviceObject) {
  InterlockedIncrement(&ExtensionOf(deviceObject)->OutstandingIo);
}

LONG ReleaseIoReference(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  LONG count = InterlockedDecrement(&extension->OutstandingIo);
  // With the bias held, a count of 1 means no request is in flight and 0 means the bias is gone as
  // well; both events are notification events that no release clears.
  if (count == 1) KeSetEvent(&extension->StopEvent, 1, FALSE);
  if (count == 0) KeSetEvent(&extension->RemoveEvent, 1, FALSE);
  return count;
}

NTSTATUS AcquireIoReferenceIfReady(PDEVICE_OBJECT deviceObject) {
  // The increment is a full barrier, so the flags are read after it: either removal
  // has marked the device and the check refuses, or removal's drain counts this
  // reference and waits for it.
  AcquireIoReference(deviceObject);
  NTSTATUS status = CheckDeviceReady(deviceObject);
  if (!NT_SUCCESS(status)) ReleaseIoReference(deviceObject);
  return status;
}

NTSTATUS AdmitRequest(PDEVICE_OBJECT deviceObject, PIRP irp) {
  NTSTATUS status = AcquireIoReferenceIfReady(deviceObject);
  if (!NT_SUCCESS(status)) {
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  if (CheckErrorAbort(deviceObject, irp) == STATUS_CANCELLED) {
    // The request is completed before its reference goes, so a removal draining the count cannot
    // finish ahead of this completion.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ReleaseIoReference(deviceObject);
    return STATUS_CANCELLED;
  }
  return STATUS_SUCCESS;
}
