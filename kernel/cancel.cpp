// The cancel spin lock and IoCancelIrp.
#include <algorithm>
#include <optional>
#include <string>

#include "kernel/irp.h"
#include "kernel/model/cancel_plan.h"
#include "kernel/model/context.h"
#include "kernel/model/kernel_state.h"
#include "kernel/spin_lock.h"

using kmodel::ReportViolation;
using kmodel::Rule;
using kmodel::State;

namespace {

// A cancel routine is entered holding the cancel spin lock and must leave having
// released it at the IRP's CancelIrql.
void CheckCancelRoutineReturn(const kmodel::Frame& frame, KIRQL cancelIrql) {
  kmodel::ThreadState& thread = kmodel::Thread();
  PKSPIN_LOCK cancelLock = &State().cancelLock;
  auto held = std::find(thread.held.begin(), thread.held.end(), cancelLock);
  if (held != thread.held.end()) {
    ReportViolation(Rule::UnbalancedReturn, frame.irp,
                    "returned still holding the cancel spin lock");
    thread.held.erase(held);
    __atomic_store_n(cancelLock, 0, __ATOMIC_RELEASE);
    thread.irql = cancelIrql;
  } else if (thread.irql != cancelIrql) {
    ReportViolation(Rule::UnbalancedReturn, frame.irp,
                    "returned at IRQL " + std::to_string(thread.irql) + " instead of CancelIrql " +
                        std::to_string(cancelIrql));
    thread.irql = cancelIrql;
  }
}

}  // namespace

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine) {
  std::optional<kmodel::CancelPoint> planned = State().cancelPlan.OnSetCancelRoutine(irp);
  if (planned == kmodel::CancelPoint::BeforeExchange) kmodel::CancelNowOrAfterRelease(irp);
  PDRIVER_CANCEL previous = __atomic_exchange_n(&irp->CancelRoutine, cancelRoutine, __ATOMIC_SEQ_CST);
  if (planned == kmodel::CancelPoint::AfterExchange) kmodel::CancelNowOrAfterRelease(irp);
  return previous;
}

void IoAcquireCancelSpinLock(PKIRQL irql) {
  KeAcquireSpinLock(&State().cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
  KeReleaseSpinLock(&State().cancelLock, irql);
}

BOOLEAN IoCancelIrp(PIRP irp) {
  enum class Found { Gone, Finished, Live } found;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PDRIVER_CANCEL routine = nullptr;
  {
    // Under the table's lock, so that the flag and the exchange land wholly before or
    // wholly after completion seals the IRP.
    kmodel::IrpTable& table = State().irps;
    std::lock_guard guard(table.Mutex());
    kmodel::IrpRecord* record = table.FindLocked(irp);
    found = !record ? Found::Gone : record->sealed ? Found::Finished : Found::Live;
    if (found == Found::Live) {
      // Completion reads the flag without the cancel spin lock.
      __atomic_store_n(&irp->Cancel, TRUE, __ATOMIC_SEQ_CST);
      routine = __atomic_exchange_n(&irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST);
    }
  }
  if (!routine) IoReleaseCancelSpinLock(irql);
  if (found == Found::Gone) {
    ReportViolation(Rule::IrpNotAllocated, nullptr, "IoCancelIrp on an IRP that is not allocated");
  } else if (found == Found::Finished && kmodel::InnermostFrame()) {
    // The sender's own cancel may race the completion and lose; a driver has no
    // business with the IRP any more.
    ReportViolation(Rule::IrpTouchedAfterRelease, irp,
                    "IoCancelIrp after its completion had reached its sender");
  }
  if (!routine) return FALSE;
  irp->CancelIrql = irql;
  // An IRP not yet sent has no current location (it would lie past the stack), so
  // its cancel routine gets no device.
  PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount
                              ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                              : nullptr;
  kmodel::Frame frame{kmodel::FrameKind::Cancel};
  frame.routine = kmodel::RoutineAddress(routine);
  frame.irp = irp;
  frame.device = kmodel::DescribeDevice(device);
  {
    kmodel::FrameScope scope(frame);
    routine(device, irp);
    CheckCancelRoutineReturn(frame, irql);
  }
  return TRUE;
}
