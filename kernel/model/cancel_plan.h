#pragma once
// Cancels placed by a test at a chosen moment of a request's life: at the n-th
// IoSetCancelRoutine on it, just before or just after the exchange. See
// Kernel::CancelAtSetCancelRoutine for the contract.

#include <mutex>
#include <optional>
#include <vector>

#include "kernel/irp.h"

namespace kmodel {

enum class CancelPoint {
  // IoCancelIrp runs just before the exchange: the request is cancelled while the
  // previous routine (often none) is still set.
  BeforeExchange,
  // IoCancelIrp runs just after it: the routine just set (or cleared) is what the
  // cancel finds.
  AfterExchange,
};

class CancelPlan {
 public:
  void Add(PIRP irp, int call, CancelPoint point);
  // Counts one IoSetCancelRoutine on irp; returns the point at which a plan fires.
  std::optional<CancelPoint> OnSetCancelRoutine(PIRP irp);
  int Fired();

 private:
  struct Entry {
    PIRP irp;
    int call;
    CancelPoint point;
    int seen = 0;
    bool fired = false;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  int fired_ = 0;
};

// Runs IoCancelIrp on irp now, or, if this thread holds the cancel spin lock, as soon
// as it releases it.
void CancelNowOrAfterRelease(PIRP irp);
// Called after this thread released a spin lock: runs the cancels that waited for it.
void RunCancelsWaitingForRelease();

}  // namespace kmodel
