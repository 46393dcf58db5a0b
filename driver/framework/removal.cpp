// The two ways a device goes: surprise removal (the panel is gone; the device
// object stays until its last handle closes) and removal (the device object goes).
#include <utility>

#include "driver/framework/device_numbers.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/pipes.h"
#include "driver/framework/pnp.h"
#include "driver/framework/port_registration.h"
#include "driver/framework/read_buffers.h"
#include "driver/framework/request_accounting.h"
#include "driver/framework/serial_routines.h"
#include "driver/framework/usb_configuration.h"

namespace {

constexpr LONGLONG kUnitsPerMs = 10'000;

// Marks the device removed before its pipes are aborted: a read completing on the
// abort then finds the mark and does not re-arm, where it could otherwise start a
// read on a panel that never answers, which the drain below would wait for forever.
void StopTransfers(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  WriteBooleanNoFence(&extension->Removed, TRUE);
  AbortPipe(deviceObject, extension->BulkInAddress);
  AbortPipe(deviceObject, extension->BulkOutAddress);
}

// Waits until every request and URB in progress has finished. A transfer still in
// flight when the wait has run UrbTimeoutMs long missed its abort (the abort could
// not be allocated, or the transfer was re-armed just then): its pipe is aborted
// again.
void WaitForNoReferences(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(UrbTimeoutMs) * kUnitsPerMs;
  while (KeWaitForSingleObject(&extension->RemoveEvent, Executive, KernelMode, FALSE, &timeout) ==
         STATUS_TIMEOUT) {
    AbortPipeAgain(deviceObject, extension->BulkInAddress);
    AbortPipeAgain(deviceObject, extension->BulkOutAddress);
  }
}

// The four timers of the serial port, stopped with their DPCs taken off the queue.
void StopTimers(PDEVICE_EXTENSION extension) {
  const std::pair<PKTIMER, PKDPC> timers[] = {
      {&extension->ReadTotalTimer, &extension->ReadTotalDpc},
      {&extension->ReadIntervalTimer, &extension->ReadIntervalDpc},
      {&extension->WriteTotalTimer, &extension->WriteTotalDpc},
      {&extension->RtsLowerTimer, &extension->RtsLowerDpc},
  };
  for (const auto& [timer, dpc] : timers) {
    KeCancelTimer(timer);
    KeRemoveQueueDpc(dpc);
  }
}

// What an open port left: no holds and no receive ring.
void ReleasePortState(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  KeAcquireSpinLock(&extension->RxLock, &irql);
  extension->RxHold = 0;
  extension->TxHold = 0;
  KeReleaseSpinLock(&extension->RxLock, irql);
  FreeReceiveRing(extension);
}

NTSTATUS SucceedAndPassDownTo(PDEVICE_OBJECT lowerDeviceObject, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lowerDeviceObject, irp);
}

}  // namespace

NTSTATUS ReleaseDeviceResources(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  StopTimers(extension);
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
  WaitForNoReferences(deviceObject);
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
  WaitForNoReferences(deviceObject);

  PDEVICE_OBJECT lowerDeviceObject = extension->LowerDeviceObject;
  IoDetachDevice(lowerDeviceObject);
  extension->LowerDeviceObject = nullptr;
  ReleaseDeviceResources(deviceObject);
  FreeReadBuffers(extension);
  ReleasePortState(extension);

  // A timer's DPC may still be queued or running (one re-arms itself, one holds no
  // reference); none may outlive the extension it works on. One that ran after the
  // timers were stopped may have set its timer again.
  KeFlushQueuedDpcs();
  StopTimers(extension);
  KeFlushQueuedDpcs();
  // The number goes back only once the name is gone with the object, so that
  // another panel's device cannot be given the same name meanwhile.
  ULONG number = extension->DeviceNumber;
  IoDeleteDevice(deviceObject);
  ReleaseDeviceNumber(number);
  return SucceedAndPassDownTo(lowerDeviceObject, irp);
}
