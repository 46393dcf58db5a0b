#include "driver/framework/bulk_read.h"

#include "driver/framework/bulk_transfer.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/pipes.h"
#include "driver/framework/request_accounting.h"
#include "driver/framework/serial_routines.h"

namespace {

constexpr LONG kUsbStatusRetries = 5;
constexpr LONGLONG kUnitsPerMs = 10'000;

IO_COMPLETION_ROUTINE ReadUrbComplete;

void Free(PVOID block) {
  if (block) ExFreePoolWithTag(block, DRIVER_POOL_TAG);
}

// The transfer ends with its last count: the pipe is idle again and the record goes.
void ReleaseTransfer(TRANSFER_CONTEXT* transfer) {
  if (InterlockedDecrement(&transfer->UrbsLeft) != 0) return;
  WriteULongNoFence(&transfer->Pipe->PipeFlags, 0);
  Free(transfer);
}

// Counts one more read URB in flight, before it exists: its reference, its place
// in the transfer and in PendingReads.
void ReserveRead(TRANSFER_CONTEXT* transfer) {
  PDEVICE_EXTENSION extension = ExtensionOf(transfer->DeviceObject);
  AcquireIoReference(transfer->DeviceObject);
  InterlockedIncrement(&transfer->UrbsLeft);
  if (InterlockedIncrement(&extension->PendingReads) == 1) {
    KeClearEvent(&extension->ReadsDrainedEvent);
  }
}

// Counts a read URB out: the transfer first (so that a reopened port's new loop
// never has its busy mark cleared by the old one), then PendingReads, and the
// reference last, so that removal cannot free the pipe record under it.
void FinishRead(TRANSFER_CONTEXT* transfer) {
  PDEVICE_OBJECT deviceObject = transfer->DeviceObject;
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  ReleaseTransfer(transfer);
  if (InterlockedDecrement(&extension->PendingReads) == 0) {
    KeSetEvent(&extension->ReadsDrainedEvent, IO_NO_INCREMENT, FALSE);
  }
  ReleaseIoReference(deviceObject);
}

// Builds and sends one reserved read URB. When it cannot be built the reservation
// is given back and STATUS_INSUFFICIENT_RESOURCES returned; once it is sent its
// completion routine alone counts it out, whatever the bus returns.
NTSTATUS SendRead(TRANSFER_CONTEXT* transfer) {
  PDEVICE_EXTENSION extension = ExtensionOf(transfer->DeviceObject);
  PDEVICE_OBJECT lower = extension->LowerDeviceObject;
  auto* context = static_cast<URB_CONTEXT*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(URB_CONTEXT), DRIVER_POOL_TAG));
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(
      NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), DRIVER_POOL_TAG));
  PIRP irp = nullptr;
  if (context && urb) {
    RtlZeroMemory(context, sizeof(URB_CONTEXT));
    RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    context->Urb = urb;
    irp = BuildUrbRequest(lower, context, ReadUrbComplete);
  }
  if (!irp) {
    Free(context);
    Free(urb);
    FinishRead(transfer);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  context->Transfer = transfer;
  context->DeviceObject = transfer->DeviceObject;
  context->Length = READ_URB_BYTES;
  KIRQL irql;
  KeAcquireSpinLock(&extension->ReadBufferLock, &irql);
  context->Buffer = extension->ReadBuffers[extension->NextReadBuffer];
  extension->NextReadBuffer = (extension->NextReadBuffer + 1) % READ_BUFFER_COUNT;
  KeReleaseSpinLock(&extension->ReadBufferLock, irql);
  BuildBulkUrb(context, BulkDirection::In);
  // Busy for every URB, so that an abort made again while one is in flight is sent.
  WriteULongNoFence(&transfer->Pipe->PipeFlags, 1);
  return IoCallDriver(lower, irp);
}

// Sends a reserved read. A completion that re-arms from inside the bus's call
// (a bus completing at once) only asks; the sender already under way sends it after
// its own call returns. Returns the status of this caller's own send, or
// STATUS_PENDING when it was handed to the sender under way.
NTSTATUS SendReserved(TRANSFER_CONTEXT* transfer) {
  if (InterlockedIncrement(&transfer->SendRequests) != 1) return STATUS_PENDING;
  // Holds the transfer while this loop runs, even if every URB it sends ends it.
  InterlockedIncrement(&transfer->UrbsLeft);
  NTSTATUS first = SendRead(transfer);
  while (InterlockedDecrement(&transfer->SendRequests) != 0) SendRead(transfer);
  ReleaseTransfer(transfer);
  return first;
}

bool LoopMayGoOn(PDEVICE_EXTENSION extension) {
  return ReadBooleanNoFence(&extension->PortOpen) && !ReadBooleanNoFence(&extension->Removed) &&
         !ReadBooleanNoFence(&extension->PoweredDown);
}

NTSTATUS ReadUrbComplete(PDEVICE_OBJECT unused, PIRP irp, PVOID context) {
  UNREFERENCED_PARAMETER(unused);
  auto* urbContext = static_cast<URB_CONTEXT*>(context);
  TRANSFER_CONTEXT* transfer = urbContext->Transfer;
  PDEVICE_EXTENSION extension = ExtensionOf(transfer->DeviceObject);
  const _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = urbContext->Urb->UrbBulkOrInterruptTransfer;
  bool goOn;
  if (!NT_SUCCESS(irp->IoStatus.Status)) {
    ReportTransferError(extension);
    InterlockedIncrement(&extension->ReadErrorCount);
    goOn = false;
  } else if (USBD_ERROR(bulk.Hdr.Status)) {
    ReportTransferError(extension);
    // Up to five failures in a row are retried; the sixth ends the loop.
    LONG failures = InterlockedIncrement(&extension->ReadErrorCount);
    goOn = failures <= kUsbStatusRetries && !ReadBooleanNoFence(&extension->PoweredDown);
  } else {
    InterlockedExchange(&extension->ReadErrorCount, 0);
    ULONG received = bulk.TransferBufferLength < urbContext->Length ? bulk.TransferBufferLength
                                                                    : urbContext->Length;
    DeliverReceivedBytes(extension, urbContext->Buffer, received);
    goOn = true;
  }
  // The next read is counted before this one is counted out, so PendingReads never
  // shows a drained loop that is about to send again.
  if (goOn && LoopMayGoOn(extension)) {
    ReserveRead(transfer);
    SendReserved(transfer);
  }
  Free(urbContext->Urb);
  Free(urbContext);
  IoFreeIrp(irp);
  FinishRead(transfer);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS StartBulkRead(PDEVICE_OBJECT deviceObject, ULONG endpointAddress) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  auto* transfer = static_cast<TRANSFER_CONTEXT*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(TRANSFER_CONTEXT), DRIVER_POOL_TAG));
  if (!transfer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(transfer, sizeof(TRANSFER_CONTEXT));
  transfer->DeviceObject = deviceObject;
  transfer->Pipe = FindPipe(extension, endpointAddress);
  if (!transfer->Pipe) {
    Free(transfer);
    return STATUS_INVALID_PARAMETER;
  }
  WriteULongNoFence(&transfer->Pipe->PipeFlags, 1);
  ReserveRead(transfer);
  return SendReserved(transfer);
}

void WaitForReadsToDrain(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(UrbTimeoutMs) * kUnitsPerMs;
  while (ReadNoFence(&extension->PendingReads) != 0 &&
         KeWaitForSingleObject(&extension->ReadsDrainedEvent, Executive, KernelMode, FALSE,
                               &timeout) == STATUS_TIMEOUT) {
    AbortPipeAgain(deviceObject, extension->BulkInAddress);
  }
}

void ReportTransferError(PDEVICE_EXTENSION extension) {
  bool satisfied = false;
  KIRQL irql;
  KeAcquireSpinLock(&extension->RxLock, &irql);
  if (extension->EventMask & SERIAL_EV_ERR) {
    extension->EventHistory |= SERIAL_EV_ERR;
    InterlockedOr(reinterpret_cast<volatile LONG*>(&extension->ErrorFlags),
                  static_cast<LONG>(SERIAL_ERROR_FRAMING));
    if (extension->WaitResultSlot) {
      *extension->WaitResultSlot = extension->EventHistory;
      extension->WaitResultSlot = nullptr;
      extension->EventHistory = 0;
      extension->ActiveWait->IoStatus.Information = sizeof(ULONG);
      satisfied = true;
    }
  }
  KeReleaseSpinLock(&extension->RxLock, irql);
  if (satisfied) CompleteActiveWait(extension);
}
