/*
 * Keeps a backlog list and an active slot for each kind of request (write, read, purge, mask), all
 * guarded by the I/O cancel spin lock. QueueOrStart either makes a request active and calls its
 * start routine, or queues it as pending with CancelQueuedRequest as its cancel routine. A
 * finished request goes through CompleteActiveRequest, which drops the finisher's hold bit and
 * completes the request only when no cancel routine or timer still holds it. AdvanceQueue then
 * moves the backlog head into the slot. Every completion here releases one I/O reference.
 * TxQueuedBytes counts the write bytes that are queued or active.
 */
#include "driver/serial/request_queues.h"

#include "driver/framework/driver_globals.h"
#include "driver/framework/request_accounting.h"

namespace {

bool IsWrite(PIRP irp) {
  return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE;
}

ULONG WriteLength(PIRP irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
}

// A queue-size request carries its new ring in Type3InputBuffer until the read
// queue's start routine takes it; a request that ends before then frees it.
void FreeCarriedRing(PIRP irp) {
  // Only a SET_QUEUE_SIZE control request carries a ring. The pointer is cleared before the free,
  // so a second call on the same request frees nothing.
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  if (location->MajorFunction != IRP_MJ_DEVICE_CONTROL ||
      location->Parameters.DeviceIoControl.IoControlCode != IOCTL_SERIAL_SET_QUEUE_SIZE) {
    return;
  }
  PVOID ring = location->Parameters.DeviceIoControl.Type3InputBuffer;
  location->Parameters.DeviceIoControl.Type3InputBuffer = nullptr;
  if (ring) ExFreePoolWithTag(ring, DRIVER_POOL_TAG);
}

// Queued requests are linked through Tail.Overlay.ListEntry.
PIRP QueuedRequest(PLIST_ENTRY entry) {
  return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}

}  // namespace

// A request starts at once only when the backlog is empty and nothing is active. The start routine
// is called after the lock is released, and its status is returned. A write's length is added to
// TxQueuedBytes in both the start and the queue path.
NTSTATUS QueueOrStart(PDEVICE_EXTENSION extension, PIRP irp, PLIST_ENTRY queue, PIRP* slot,
                      PSERIAL_START_ROUTINE start) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (IsListEmpty(queue) && *slot == nullptr) {
    *slot = irp;
    if (IsWrite(irp)) extension->TxQueuedBytes += WriteLength(irp);
    IoReleaseCancelSpinLock(irql);
    return start(extension);
  }
  // A request already marked cancelled is not queued. No cancel routine would ever run for it, so
  // it is completed here with 0 bytes, its carried ring is freed and its reference is released.
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    FreeCarriedRing(irp);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ReleaseIoReference(extension->DeviceObject);
    return STATUS_CANCELLED;
  }
  if (IsWrite(irp)) extension->TxQueuedBytes += WriteLength(irp);
  // The request is linked and given its cancel routine under the same lock. A cancel that has to
  // take that lock therefore always finds the request in the list.
  irp->IoStatus.Status = STATUS_PENDING;
  IoMarkIrpPending(irp);
  InsertTailList(queue, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, CancelQueuedRequest);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

// Runs with the cancel spin lock held and releases it at irp->CancelIrql. It unlinks the request
// and takes a write's bytes back off TxQueuedBytes. The ring free and the completion happen only
// after the lock is dropped.
void CancelQueuedRequest(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  irp->IoStatus.Information = 0;
  irp->IoStatus.Status = STATUS_CANCELLED;
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  if (IsWrite(irp)) extension->TxQueuedBytes -= WriteLength(irp);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  FreeCarriedRing(irp);
  IoCompleteRequest(irp, IO_SERIAL_INCREMENT);
  ReleaseIoReference(deviceObject);
}

// The old active request is completed only when complete is TRUE and one existed, and only after
// the lock is released. next receives the new active request, or null, so the caller can decide
// whether to call the start routine.
void AdvanceQueue(PIRP* slot, PLIST_ENTRY queue, PIRP* next, BOOLEAN complete,
                  PDEVICE_EXTENSION extension) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP old = *slot;
  if (!IsListEmpty(queue)) {
    PIRP head = QueuedRequest(RemoveHeadList(queue));
    // From now on the request is cancelled as an active one, never as a queued one.
    IoSetCancelRoutine(head, nullptr);
    *slot = head;
  } else {
    *slot = nullptr;
  }
  *next = *slot;
  IoReleaseCancelSpinLock(irql);
  if (complete && old) {
    IoCompleteRequest(old, IO_SERIAL_INCREMENT);
    ReleaseIoReference(extension->DeviceObject);
  }
}

// Entered with the cancel spin lock held, and always returns with it released. Holds are bits on
// the request, one for each party that may still touch it. hold is the caller's own bit. The
// request completes only when every bit is gone; otherwise the last holder to arrive here
// completes it.
void CompleteActiveRequest(PDEVICE_EXTENSION extension, PSERIAL_SYNC_ROUTINE synchronise,
                           KIRQL cancelIrql, NTSTATUS status, PIRP* slot, PLIST_ENTRY queue,
                           PKTIMER intervalTimer, PKTIMER totalTimer, PSERIAL_START_ROUTINE start,
                           PSERIAL_ADVANCE_ROUTINE advance, ULONG_PTR hold) {
  PIRP irp = *slot;
  SetHolds(irp, HoldsOf(irp) & ~hold);
  if (synchronise) synchronise(extension);
  // A non-null previous routine means the cancel routine was never invoked, so its hold can be
  // dropped. Null means the cancel routine has run or is running, and that path drops the hold
  // itself.
  if (IoSetCancelRoutine(irp, nullptr)) SetHolds(irp, HoldsOf(irp) & ~HOLD_BY_CANCEL);
  // A timer that has already fired keeps its hold: its DPC is on its way and drops it.
  if (intervalTimer && (HoldsOf(irp) & HOLD_BY_INTERVAL_TIMER) && KeCancelTimer(intervalTimer)) {
    SetHolds(irp, HoldsOf(irp) & ~HOLD_BY_INTERVAL_TIMER);
  }
  if (totalTimer && (HoldsOf(irp) & HOLD_BY_TOTAL_TIMER) && KeCancelTimer(totalTimer)) {
    SetHolds(irp, HoldsOf(irp) & ~HOLD_BY_TOTAL_TIMER);
  }
  if (HoldsOf(irp) != 0) {
    IoReleaseCancelSpinLock(cancelIrql);
    return;
  }
  irp->IoStatus.Status = status;
  if (status == STATUS_CANCELLED) irp->IoStatus.Information = 0;
  if (advance) {
    IoReleaseCancelSpinLock(cancelIrql);
    PIRP next = nullptr;
    advance(slot, queue, &next, TRUE, extension);
    if (next && start) start(extension);
    return;
  }
  *slot = nullptr;
  IoReleaseCancelSpinLock(cancelIrql);
  IoCompleteRequest(irp, IO_SERIAL_INCREMENT);
  ReleaseIoReference(extension->DeviceObject);
}

// Queued requests are taken from the tail and cancelled through CancelQueuedRequest, which
// releases the lock, so the lock is taken again on each pass. Cancel and CancelIrql are set by
// hand as the I/O manager would set them. The active request goes to its own cancel routine only
// if one was still set; that routine releases the lock.
void CancelQueueAndActive(PDEVICE_OBJECT deviceObject, PLIST_ENTRY queue, PIRP* slot) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  while (!IsListEmpty(queue)) {
    PIRP irp = QueuedRequest(queue->Blink);
    irp->Cancel = TRUE;
    irp->CancelIrql = irql;
    // Every queued request carries CancelQueuedRequest; it unlinks and completes the
    // request and releases the lock.
    IoSetCancelRoutine(irp, nullptr);
    CancelQueuedRequest(deviceObject, irp);
    IoAcquireCancelSpinLock(&irql);
  }
  PIRP active = *slot;
  if (active) {
    active->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(active, nullptr);
    if (routine) {
      active->CancelIrql = irql;
      routine(deviceObject, active);
      return;
    }
  }
  IoReleaseCancelSpinLock(irql);
}

// Each queue is emptied in the order write, read, purge, mask, together with its active request.
// The active wait-on-mask request has no backlog, so it is handled alone last.
void CancelAllRequests(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  CancelQueueAndActive(deviceObject, &extension->WriteBacklog, &extension->ActiveWrite);
  CancelQueueAndActive(deviceObject, &extension->ReadBacklog, &extension->ActiveRead);
  CancelQueueAndActive(deviceObject, &extension->PurgeBacklog, &extension->ActivePurge);
  CancelQueueAndActive(deviceObject, &extension->MaskBacklog, &extension->ActiveMask);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP wait = extension->ActiveWait;
  if (wait) {
    wait->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(wait, nullptr);
    if (routine) {
      wait->CancelIrql = irql;
      routine(deviceObject, wait);
      return;
    }
  }
  IoReleaseCancelSpinLock(irql);
}
