/*
 * CancelPlan places cancels at a chosen IoSetCancelRoutine call, counted per entry for one IRP or
 * for any IRP when the entry's IRP is null. Each call returns at most one due point. The free
 * functions cancel an IRP at once, or queue it until the current thread no longer holds the cancel
 * spin lock. A queued or placed cancel is skipped when its IRP is gone or already completed.
 */
#include "kernel/model/cancel_plan.h"

#include <algorithm>
#include <utility>

#include "kernel/model/context.h"
#include "kernel/model/kernel_state.h"

namespace kmodel {

void CancelPlan::Add(PIRP irp, int call, CancelPoint point) {
  std::lock_guard guard(mutex_);
  entries_.push_back({irp, call, point});
}

std::optional<CancelPoint> CancelPlan::OnSetCancelRoutine(PIRP irp) {
  std::lock_guard guard(mutex_);
  std::optional<CancelPoint> due;
  for (Entry& entry : entries_) {
    // Fired entries are ignored, and so are entries bound to a different IRP.
    if (entry.fired || (entry.irp && entry.irp != irp)) continue;
    // An entry with call 2 fires on the second matching call. When more than one entry is due on
    // the same call, only the first one's point is returned.
    if (++entry.seen == entry.call && !due) {
      entry.fired = true;
      ++fired_;
      due = entry.point;
    }
  }
  return due;
}

int CancelPlan::Fired() {
  std::lock_guard guard(mutex_);
  return fired_;
}

namespace {

// A placed cancel that comes after the request finished has nothing to do.
void CancelIfUnfinished(PIRP irp) {
  {
    IrpTable& table = State().irps;
    std::lock_guard guard(table.Mutex());
    IrpRecord* record = table.FindLocked(irp);
    // The table mutex is released before IoCancelIrp is called.
    if (!record || record->completed) return;
  }
  IoCancelIrp(irp);
}

}  // namespace

void CancelNowOrAfterRelease(PIRP irp) {
  ThreadState& thread = Thread();
  PKSPIN_LOCK cancelLock = &State().cancelLock;
  // If this thread holds the cancel spin lock, the cancel waits until the lock is released.
  if (std::find(thread.held.begin(), thread.held.end(), cancelLock) != thread.held.end()) {
    thread.cancelsAfterRelease.push_back(irp);
    return;
  }
  CancelIfUnfinished(irp);
}

void RunCancelsWaitingForRelease() {
  ThreadState& thread = Thread();
  if (thread.cancelsAfterRelease.empty()) return;
  PKSPIN_LOCK cancelLock = &State().cancelLock;
  if (std::find(thread.held.begin(), thread.held.end(), cancelLock) != thread.held.end()) return;
  std::vector<PIRP> due;
  // Swapping out the queue means cancels queued while this loop runs go to a fresh list.
  due.swap(thread.cancelsAfterRelease);
  for (PIRP irp : due) CancelIfUnfinished(irp);
}

}  // namespace kmodel
