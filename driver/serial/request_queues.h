#pragma once
// The one set of rules by which serial requests wait: four queues, each with one
// active request, and the armed wait. An active request carries a hold word (see
// hold_word.h) with one bit per party that may still touch it; whoever drops the
// last hold completes it, exactly once. These routines are the only ways in which
// requests enter, leave or change owner.
//
// Locks: the cancel spin lock guards the queues, the slots, every hold word and
// TxQueuedBytes. Completion, start routines and advance routines run only after it
// has been released.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"
#include "driver/serial/hold_word.h"

// Starts the request that has just become active in its queue's slot; returns the
// status of the first request it handled (STATUS_PENDING when that one waits).
using SERIAL_START_ROUTINE = NTSTATUS(PDEVICE_EXTENSION extension);
using PSERIAL_START_ROUTINE = SERIAL_START_ROUTINE*;
// Runs under the cancel spin lock when an active request is finished, to take it
// back from whatever else still refers to it (it may drop holds).
using SERIAL_SYNC_ROUTINE = void(PDEVICE_EXTENSION extension);
using PSERIAL_SYNC_ROUTINE = SERIAL_SYNC_ROUTINE*;
// Finishes the active request (completing it when complete is set) and makes the
// head of the queue active; next receives the new active request or null.
using SERIAL_ADVANCE_ROUTINE = void(PIRP* slot, PLIST_ENTRY queue, PIRP* next, BOOLEAN complete,
                                    PDEVICE_EXTENSION extension);
using PSERIAL_ADVANCE_ROUTINE = SERIAL_ADVANCE_ROUTINE*;

inline ULONG_PTR HoldsOf(PIRP irp) {
  return reinterpret_cast<ULONG_PTR>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument4);
}
inline void SetHolds(PIRP irp, ULONG_PTR holds) {
  IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument4 = reinterpret_cast<PVOID>(holds);
}

// The request's dispatch routine has taken its reference. Either starts it at once
// (queue and slot empty), refuses it when already cancelled, or queues it pending.
NTSTATUS QueueOrStart(PDEVICE_EXTENSION extension, PIRP irp, PLIST_ENTRY queue, PIRP* slot,
                      PSERIAL_START_ROUTINE start);

// Cancel routine of every queued request.
DRIVER_CANCEL CancelQueuedRequest;

SERIAL_ADVANCE_ROUTINE AdvanceQueue;

// Entered with the cancel spin lock held (taken at cancelIrql); returns with it
// released. Drops hold from the active request of slot and completes it with status
// when no hold is left: through advance when given (then start runs for the next
// request), else directly. Timers given are cancelled, and their holds dropped, when
// they have not fired yet.
void CompleteActiveRequest(PDEVICE_EXTENSION extension, PSERIAL_SYNC_ROUTINE synchronise,
                           KIRQL cancelIrql, NTSTATUS status, PIRP* slot, PLIST_ENTRY queue,
                           PKTIMER intervalTimer, PKTIMER totalTimer, PSERIAL_START_ROUTINE start,
                           PSERIAL_ADVANCE_ROUTINE advance, ULONG_PTR hold);

// Cancels a queue from its back to its front, then its active request if it can be
// cancelled now; one that cannot sees its Cancel flag when it next tries.
void CancelQueueAndActive(PDEVICE_OBJECT deviceObject, PLIST_ENTRY queue, PIRP* slot);

// Cleanup, close, power-down and removal: every queue, every active request and the
// armed wait.
void CancelAllRequests(PDEVICE_OBJECT deviceObject);
