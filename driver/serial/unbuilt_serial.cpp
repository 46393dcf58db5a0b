// Stand-ins for the write path until they are written.
// A start routine refuses every request that reaches the head of its queue with
// STATUS_NOT_IMPLEMENTED, so no request is left waiting; the file that writes the
// real routine takes its stand-in out of here.
#include "driver/framework/driver_globals.h"
#include "driver/serial/request_queues.h"
#include "driver/serial/serial_routines.h"

namespace {

NTSTATUS RefuseQueue(PDEVICE_EXTENSION extension, PIRP* slot, PLIST_ENTRY queue,
                     PSERIAL_ADVANCE_ROUTINE advance) {
  for (PIRP irp = *slot; irp;) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
        location->Parameters.DeviceIoControl.IoControlCode == IOCTL_SERIAL_SET_QUEUE_SIZE &&
        location->Parameters.DeviceIoControl.Type3InputBuffer) {
      ExFreePoolWithTag(location->Parameters.DeviceIoControl.Type3InputBuffer, DRIVER_POOL_TAG);
      location->Parameters.DeviceIoControl.Type3InputBuffer = nullptr;
    }
    irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
    irp->IoStatus.Information = 0;
    advance(slot, queue, &irp, TRUE, extension);
  }
  return STATUS_NOT_IMPLEMENTED;
}

}  // namespace

NTSTATUS BeginWrite(PDEVICE_EXTENSION extension) {
  return RefuseQueue(extension, &extension->ActiveWrite, &extension->WriteBacklog,
                     AdvanceWriteQueue);
}

void AdvanceWriteQueue(PIRP* slot, PLIST_ENTRY queue, PIRP* next, BOOLEAN complete,
                       PDEVICE_EXTENSION extension) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP active = *slot;
  if (active && IoGetCurrentIrpStackLocation(active)->MajorFunction == IRP_MJ_WRITE) {
    extension->TxQueuedBytes -= IoGetCurrentIrpStackLocation(active)->Parameters.Write.Length;
  }
  IoReleaseCancelSpinLock(irql);
  AdvanceQueue(slot, queue, next, complete, extension);
}

void OnWriteTotalTimeout(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  UNREFERENCED_PARAMETER(dpc);
  UNREFERENCED_PARAMETER(context);
  UNREFERENCED_PARAMETER(argument1);
  UNREFERENCED_PARAMETER(argument2);
}
