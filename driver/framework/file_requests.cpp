// The file-information requests that serial applications send, and system control,
// which belongs to the driver below.
#include "driver/framework/device_extension.h"
#include "driver/framework/dispatch_routines.h"
#include "driver/framework/request_accounting.h"

namespace {

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The checks both information requests start with; STATUS_SUCCESS to go on.
NTSTATUS CheckInformationRequest(PDEVICE_OBJECT deviceObject, PIRP irp) {
  NTSTATUS status = CheckDeviceReady(deviceObject);
  if (!NT_SUCCESS(status)) return status;
  return CheckErrorAbort(deviceObject, irp);
}

// Zeroes the caller's record of `bytes`; a smaller buffer is refused, not overrun.
NTSTATUS AnswerZeroed(PIRP irp, ULONG bufferLength, ULONG bytes) {
  if (bufferLength < bytes) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
  RtlZeroMemory(irp->AssociatedIrp.SystemBuffer, bytes);
  return Finish(irp, STATUS_SUCCESS, bytes);
}

}  // namespace

NTSTATUS DispatchQueryInformation(PDEVICE_OBJECT deviceObject, PIRP irp) {
  NTSTATUS status = CheckInformationRequest(deviceObject, irp);
  if (!NT_SUCCESS(status)) return Finish(irp, status);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  ULONG length = location->Parameters.QueryFile.Length;
  switch (location->Parameters.QueryFile.FileInformationClass) {
    case FileStandardInformation:
      return AnswerZeroed(irp, length, sizeof(FILE_STANDARD_INFORMATION));
    case FilePositionInformation:
      return AnswerZeroed(irp, length, sizeof(FILE_POSITION_INFORMATION));
    default:
      return Finish(irp, STATUS_INVALID_PARAMETER);
  }
}

NTSTATUS DispatchSetInformation(PDEVICE_OBJECT deviceObject, PIRP irp) {
  NTSTATUS status = CheckInformationRequest(deviceObject, irp);
  if (!NT_SUCCESS(status)) return Finish(irp, status);
  // A serial port has no end of file to move; setting it is accepted and changes
  // nothing.
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.SetFile.FileInformationClass ==
      FileEndOfFileInformation) {
    return Finish(irp, STATUS_SUCCESS);
  }
  return Finish(irp, STATUS_INVALID_PARAMETER);
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // The reference keeps removal from detaching the lower device while the request
  // goes down; once removal has begun there may be no lower device to send it to.
  AcquireIoReference(deviceObject);
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  if (ReadBooleanNoFence(&extension->Removed)) {
    Finish(irp, STATUS_DELETE_PENDING);
    ReleaseIoReference(deviceObject);
    return STATUS_DELETE_PENDING;
  }
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(extension->LowerDeviceObject, irp);
  ReleaseIoReference(deviceObject);
  return status;
}
