// The two ways a device goes: surprise removal (the panel is gone; the device
// object stays until its last handle closes) and removal (the device object goes).
#include "driver/framework/device_numbers.h"
#include "driver/framework/pipes.h"
#include "driver/framework/pnp.h"
#include "driver/framework/port_registration.h"
#include "driver/framework/read_buffers.h"
#include "driver/framework/request_accounting.h"
#include "driver/framework/serial_routines.h"
#include "driver/framework/usb_configuration.h"

namespace {

// Marks the device removed before its pipes are aborted: a read completing on the
// abort then finds the mark and does not re-arm, where it could otherwise start a
// read on a panel that never answers, which the drain below would wait for forever.
void StopTransfers(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  WriteBooleanNoFence(&extension->Removed, TRUE);
  AbortPipe(deviceObject, extension->BulkInAddress);
  AbortPipe(deviceObject, extension->BulkOutAddress);
}

void WaitForNoReferences(PDEVICE_EXTENSION extension) {
  KeWaitForSingleObject(&extension->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS SucceedAndPassDownTo(PDEVICE_OBJECT lowerDeviceObject, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lowerDeviceObject, irp);
}

}  // namespace

NTSTATUS ReleaseDeviceResources(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  WithdrawSerialPort(extension);
  ReleaseUsbConfiguration(extension);
  return STATUS_SUCCESS;
}

NTSTATUS HandleSurpriseRemoval(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  StopTransfers(deviceObject);
  CancelAllRequests(deviceObject);
  // This request's reference and the bias.
  ReleaseIoReference(deviceObject);
  ReleaseIoReference(deviceObject);
  WaitForNoReferences(extension);
  // The bias again, for the removal to come, and with it a drain event that the
  // removal's own wait can trust: left set, that wait would return while a request
  // that arrived since still held its reference.
  AcquireIoReference(deviceObject);
  KeClearEvent(&extension->RemoveEvent);
  ReleaseDeviceResources(deviceObject);
  return SucceedAndPassDownTo(extension->LowerDeviceObject, irp);
}

NTSTATUS HandleRemoval(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  ReleaseIoReference(deviceObject);
  if (!ReadBooleanNoFence(&extension->Removed)) StopTransfers(deviceObject);
  CancelAllRequests(deviceObject);
  ReleaseIoReference(deviceObject);
  WaitForNoReferences(extension);

  PDEVICE_OBJECT lowerDeviceObject = extension->LowerDeviceObject;
  IoDetachDevice(lowerDeviceObject);
  extension->LowerDeviceObject = nullptr;
  ReleaseDeviceResources(deviceObject);
  FreeReadBuffers(extension);

  // A timer's DPC may still be queued or running (one re-arms itself, one holds no
  // reference); none may outlive the extension it works on.
  KeFlushQueuedDpcs();
  // The number goes back only once the name is gone with the object, so that
  // another panel's device cannot be given the same name meanwhile.
  ULONG number = extension->DeviceNumber;
  IoDeleteDevice(deviceObject);
  ReleaseDeviceNumber(number);
  return SucceedAndPassDownTo(lowerDeviceObject, irp);
}
