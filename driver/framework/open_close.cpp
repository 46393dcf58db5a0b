// Open, cleanup and close of the COM port. The device admits one handle at a time.
#include "driver/framework/bulk_read.h"
#include "driver/framework/device_extension.h"
#include "driver/framework/dispatch_routines.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/pipes.h"
#include "driver/framework/read_buffers.h"
#include "driver/framework/request_accounting.h"
#include "driver/framework/serial_routines.h"
#include "driver/serial/port_state.h"

namespace {

NTSTATUS Finish(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Stops the read loop and lets its buffers go: the loop's stop condition is set,
// the pipe aborted (and the endpoint halted, so that the panel sends nothing until
// the next open resets it), and the buffers freed once no read is in flight. A
// removed device gets no USB traffic; its reads were drained by the removal.
void StopReading(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  WriteBooleanNoFence(&extension->PortOpen, FALSE);
  if (!ReadBooleanNoFence(&extension->Removed)) {
    HaltBulkIn(deviceObject);
    WaitForReadsToDrain(deviceObject);
  }
  FreeReadBuffers(extension);
}

// Starts panel input on an opened port; STATUS_SUCCESS also when the pipe reset
// succeeded only with a warning and no loop runs.
NTSTATUS StartInput(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  NTSTATUS status = AllocateReadBuffers(extension);
  if (!NT_SUCCESS(status)) return status;
  PUSBD_PIPE_INFORMATION pipe = FindPipe(extension, extension->BulkInAddress);
  if (!pipe) return STATUS_IO_DEVICE_ERROR;
  // The reset clears the halt the last close left on the endpoint.
  status = ResetPipe(extension, pipe);
  if (!NT_SUCCESS(status)) return STATUS_IO_DEVICE_ERROR;
  if (status != STATUS_SUCCESS) return STATUS_SUCCESS;
  status = StartBulkRead(deviceObject, extension->BulkInAddress);
  return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

}  // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // Held throughout, so that removal waits for an open under way.
  NTSTATUS status = AcquireIoReferenceIfReady(deviceObject);
  if (!NT_SUCCESS(status)) return Finish(irp, status);

  if (InterlockedIncrement(&extension->OpenCount) != 1) {
    status = STATUS_ACCESS_DENIED;
  } else if (IoGetCurrentIrpStackLocation(irp)->Parameters.Create.Options & FILE_DIRECTORY_FILE) {
    status = STATUS_NOT_A_DIRECTORY;
  } else {
    auto* ring = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPool, DEFAULT_RX_RING_SIZE, DRIVER_POOL_TAG));
    status = ring ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (ring) {
      SetUpOpenedPort(extension, ring, DEFAULT_RX_RING_SIZE);
      WriteBooleanNoFence(&extension->PortOpen, TRUE);
      status = StartInput(deviceObject);
      if (!NT_SUCCESS(status)) {
        // Everything the open set up goes before the request completes. No loop
        // runs: one whose first read the bus failed has ended already.
        WriteBooleanNoFence(&extension->PortOpen, FALSE);
        FreeReadBuffers(extension);
        FreeReceiveRing(extension);
      }
    }
  }
  if (!NT_SUCCESS(status)) InterlockedDecrement(&extension->OpenCount);
  Finish(irp, status);
  ReleaseIoReference(deviceObject);
  return status;
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // The handle's requests go whatever state the device is in: none may outlive it.
  AcquireIoReference(deviceObject);
  CancelAllRequests(deviceObject);
  Finish(irp, STATUS_SUCCESS);
  ReleaseIoReference(deviceObject);
  return STATUS_SUCCESS;
}

NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // The port is torn down whatever state the device is in (a pending removal, a
  // surprise removal): ring, read buffers and read loop must not outlive the handle.
  AcquireIoReference(deviceObject);
  if (InterlockedDecrement(&extension->OpenCount) == 0) {
    WriteBooleanNoFence(&extension->PortOpen, FALSE);
    CancelAllRequests(deviceObject);
    ResetClosedPort(extension);
    StopReading(deviceObject);
    FreeReceiveRing(extension);
  }
  Finish(irp, STATUS_SUCCESS);
  ReleaseIoReference(deviceObject);
  return STATUS_SUCCESS;
}
