/*
 * Serves the mask queue's requests. SET_WAIT_MASK replaces the event mask and ends a waiting wait
 * with result 0. WAIT_ON_MASK is armed in ActiveWait; it completes at once when selected events
 * are already in the history, and otherwise leaves WaitResultSlot pointing at its buffer. The
 * event sources add to EventHistory under RxLock, fill the slot if one is set, and only after
 * releasing their locks call CompleteActiveWait, which drops HOLD_BY_DEVICE. The cancel routine
 * takes the slot back under the cancel spin lock. Wherever both locks are held, the cancel spin
 * lock is taken before RxLock.
 */
#include "driver/serial/wait_on_mask.h"

#include "driver/serial/line_control.h"
#include "driver/serial/request_queues.h"
#include "driver/serial/serial_routines.h"

namespace {

// The result is a ULONG event mask, so a filled wait reports sizeof(ULONG) bytes.
constexpr ULONG_PTR WAIT_RESULT_BYTES = sizeof(ULONG);

// Under RxLock: while a wait is armed and waiting its result slot is set and it holds
// HOLD_BY_DEVICE, so ActiveWait cannot change until the slot is taken here.
bool FillWaitLocked(PDEVICE_EXTENSION extension, ULONG result) {
  // A null slot means no wait is waiting (none is armed, or it has already been filled), so the
  // caller must not complete anything.
  if (!extension->WaitResultSlot) return false;
  *extension->WaitResultSlot = result;
  // Clearing the slot ensures the result is written once; later events only build up in
  // EventHistory.
  extension->WaitResultSlot = nullptr;
  extension->ActiveWait->IoStatus.Information = WAIT_RESULT_BYTES;
  return true;
}

// Under the cancel spin lock: the armed wait's result slot is taken back.
void ClearWaitSlot(PDEVICE_EXTENSION extension) {
  // This runs as the synchronise step under the cancel spin lock. A slot still set means no filler
  // took it, so the filler will not drop HOLD_BY_DEVICE and it is dropped here instead. A null
  // slot means a filler took it first, and that filler's CompleteActiveWait drops the device hold
  // itself.
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  if (extension->WaitResultSlot) {
    *extension->WaitResultSlot = 0;
    extension->WaitResultSlot = nullptr;
    PIRP wait = extension->ActiveWait;
    SetHolds(wait, HoldsOf(wait) & ~HOLD_BY_DEVICE);
  }
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
}

void CancelActiveWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // With no armed wait, the routine only releases the cancel spin lock it was entered with.
  if (!extension->ActiveWait) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    return;
  }
  // Passing no queue, timers, start or advance routine makes CompleteActiveRequest complete the
  // wait directly, dropping only the cancel routine's hold.
  CompleteActiveRequest(extension, ClearWaitSlot, irp->CancelIrql, STATUS_CANCELLED,
                        &extension->ActiveWait, nullptr, nullptr, nullptr, nullptr, nullptr,
                        HOLD_BY_CANCEL);
}

ULONG MaskOf(PIRP irp) {
  // Both requests use the system buffer's first ULONG: SET_WAIT_MASK reads the new mask from it,
  // and WAIT_ON_MASK writes its result there.
  return *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
}

// SET_WAIT_MASK: a waiting wait ends with result 0; history of events no longer
// selected goes.
NTSTATUS SetWaitMask(PDEVICE_EXTENSION extension, PIRP irp) {
  const ULONG mask = MaskOf(irp);
  bool finishWait;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&extension->RxLock);
  // The waiting wait is filled with 0 under the same lock hold that changes the mask, so it cannot
  // be filled by events selected under the new mask.
  finishWait = FillWaitLocked(extension, 0);
  // For example, a history of 0x5 under a new mask of 0x4 keeps only 0x4.
  extension->EventHistory &= mask;
  extension->EventMask = mask;
  KeReleaseSpinLock(&extension->RxLock, irql);
  // Completion waits until RxLock is released, because CompleteActiveWait takes the cancel spin
  // lock, which must come before RxLock.
  if (finishWait) CompleteActiveWait(extension);
  irp->IoStatus.Information = 0;
  irp->IoStatus.Status = STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

// WAIT_ON_MASK: armed in ActiveWait, with its result at once when history is there.
// Returns the request's status; armed tells whether it left the mask queue as the
// armed wait rather than finished.
NTSTATUS ArmWait(PDEVICE_EXTENSION extension, PIRP irp, bool& armed) {
  armed = false;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  // With a mask of 0 nothing could ever fill the wait, and only one wait can be armed at a time.
  const bool refused = extension->EventMask == 0 || extension->ActiveWait != nullptr;
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  NTSTATUS status = STATUS_PENDING;
  if (refused) {
    status = STATUS_INVALID_PARAMETER;
  } else if (irp->Cancel) {
    status = STATUS_CANCELLED;
  }
  // A refused or cancelled request leaves with armed false, so BeginMaskRequest completes it as
  // the queue advances.
  if (status != STATUS_PENDING) {
    IoReleaseCancelSpinLock(irql);
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    return status;
  }
  armed = true;
  IoMarkIrpPending(irp);
  // ActiveWait and both holds are set before the cancel routine, while the cancel spin lock is
  // still held, so a cancel always finds them in place.
  extension->ActiveWait = irp;
  SetHolds(irp, HOLD_BY_CANCEL | HOLD_BY_DEVICE);
  IoSetCancelRoutine(irp, CancelActiveWait);
  bool filled = false;
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  if (extension->EventHistory == 0) {
    extension->TxDrained = FALSE;
    // With no history, the buffer is handed to the event sources as the result slot; they fill it
    // later.
    extension->WaitResultSlot = static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
  } else {
    *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer) = extension->EventHistory;
    extension->EventHistory = 0;
    irp->IoStatus.Information = WAIT_RESULT_BYTES;
    irp->IoStatus.Status = STATUS_SUCCESS;
    filled = true;
  }
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(irql);
  if (filled) CompleteActiveWait(extension);
  // STATUS_PENDING is returned even when the wait was filled at once, because the request has
  // already been marked pending.
  return STATUS_PENDING;
}

}  // namespace

NTSTATUS BeginMaskRequest(PDEVICE_EXTENSION extension) {
  NTSTATUS first = STATUS_SUCCESS;
  bool firstHandled = false;
  // AdvanceQueue sets irp to the next active request, or to null, so one call handles every mask
  // request queued behind the first.
  for (PIRP irp = extension->ActiveMask; irp;) {
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    NTSTATUS status;
    bool armed = false;
    if (code == IOCTL_SERIAL_SET_WAIT_MASK) {
      status = SetWaitMask(extension, irp);
    } else {
      status = ArmWait(extension, irp, armed);
    }
    // Only the first request's status is returned, as the start routine's contract requires.
    if (!firstHandled) first = status;
    firstHandled = true;
    // The armed wait lives on in ActiveWait; the queue moves on without completing it.
    AdvanceQueue(&extension->ActiveMask, &extension->MaskBacklog, &irp, armed ? FALSE : TRUE,
                 extension);
  }
  return first;
}

void CompleteActiveWait(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP wait = extension->ActiveWait;
  // A missing wait or a missing device hold means the cancel path has already taken the wait back,
  // so nothing is completed here.
  if (!wait || (HoldsOf(wait) & HOLD_BY_DEVICE) == 0) {
    IoReleaseCancelSpinLock(irql);
    return;
  }
  CompleteActiveRequest(extension, nullptr, irql, STATUS_SUCCESS, &extension->ActiveWait,
                        nullptr, nullptr, nullptr, nullptr, nullptr, HOLD_BY_DEVICE);
}

bool RecordEventsLocked(PDEVICE_EXTENSION extension, ULONG events) {
  // Only selected events are kept: with a mask of 0x4 and events 0x6, the history gains 0x4. The
  // history is cleared only when it is delivered, so it waits for the next WAIT_ON_MASK.
  extension->EventHistory |= events & extension->EventMask;
  if (extension->EventHistory == 0) return false;
  if (!FillWaitLocked(extension, extension->EventHistory)) return false;
  extension->EventHistory = 0;
  return true;
}

void RecordEvents(PDEVICE_EXTENSION extension, ULONG events) {
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&extension->RxLock);
  const bool filled = RecordEventsLocked(extension, events);
  KeReleaseSpinLock(&extension->RxLock, irql);
  if (filled) CompleteActiveWait(extension);
}

void RecordTransferError(PDEVICE_EXTENSION extension) {
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&extension->RxLock);
  bool filled = false;
  // The framing error is recorded only when EV_ERR is selected.
  if (extension->EventMask & SERIAL_EV_ERR) {
    InterlockedOr(reinterpret_cast<volatile LONG*>(&extension->ErrorFlags), SERIAL_ERROR_FRAMING);
    filled = RecordEventsLocked(extension, SERIAL_EV_ERR);
  }
  KeReleaseSpinLock(&extension->RxLock, irql);
  if (filled) CompleteActiveWait(extension);
}

void CheckTxEmpty(PDEVICE_EXTENSION extension) {
  bool filled = false;
  bool drained = false;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  // TXEMPTY is reported only when it is selected, TxDrained is set, and neither an active nor a
  // queued write remains. The write state is read under the cancel spin lock that guards it.
  if ((extension->EventMask & SERIAL_EV_TXEMPTY) && extension->TxDrained &&
      extension->ActiveWrite == nullptr && IsListEmpty(&extension->WriteBacklog)) {
    drained = true;
    filled = RecordEventsLocked(extension, SERIAL_EV_TXEMPTY);
  }
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(irql);
  if (filled) CompleteActiveWait(extension);
  // RTS may be lowered whenever output is drained, whether or not a wait was filled.
  if (drained) MaybeLowerRts(extension);
}
