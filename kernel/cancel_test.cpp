// IoCancelIrp and the cancel spin lock.
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/testing/handler_stack.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

struct CancelSeen {
  int runs = 0;
  BOOLEAN cancelFlag = FALSE;
  KIRQL irql = PASSIVE_LEVEL;
  KIRQL cancelIrql = HIGH_LEVEL;
};
CancelSeen seen;

void CompletingCancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  ++seen.runs;
  seen.cancelFlag = irp->Cancel;
  seen.irql = KeGetCurrentIrql();
  seen.cancelIrql = irp->CancelIrql;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_SERIAL_INCREMENT);
}

// CancelIrql is the IRQL IoCancelIrp was called at, which the routine goes back to.
TEST(CancelTest, IoCancelIrpRunsTheCancelRoutineHoldingTheCancelSpinLock) {
  for (KIRQL callerIrql : {PASSIVE_LEVEL, DISPATCH_LEVEL}) {
    kmodel::Kernel kernel;
    kmodel::HandlerStack stack(1);
    seen = {};
    stack.SetHandler(0, [](PDEVICE_OBJECT, PIRP irp) {
      IoMarkIrpPending(irp);
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      IoSetCancelRoutine(irp, CompletingCancelRoutine);
      IoReleaseCancelSpinLock(irql);
      return STATUS_PENDING;
    });
    kmodel::IoRequest request(stack.Top(), IRP_MJ_READ);
    ASSERT_EQ(request.Send(), STATUS_PENDING);
    {
      kmodel::ScopedIrql caller(callerIrql);
      EXPECT_TRUE(request.Cancel());
      EXPECT_EQ(KeGetCurrentIrql(), callerIrql);
    }
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(seen.cancelFlag);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_EQ(seen.cancelIrql, callerIrql);
    EXPECT_EQ(request.Status(), STATUS_CANCELLED);
    EXPECT_EQ(request.Boost(), IO_SERIAL_INCREMENT);
  }
}

// A cancel placed at the driver's own IoSetCancelRoutine, made under the cancel spin
// lock, gets in the moment the lock is released: the routine just set is what it
// finds.
TEST(CancelTest, APlacedCancelWaitsForTheCancelSpinLockAndFindsTheRoutineJustSet) {
  for (kmodel::CancelPoint point :
       {kmodel::CancelPoint::BeforeExchange, kmodel::CancelPoint::AfterExchange}) {
    kmodel::Kernel kernel;
    kmodel::HandlerStack stack(1);
    seen = {};
    static bool routineRanBeforeRelease;
    routineRanBeforeRelease = false;
    stack.SetHandler(0, [](PDEVICE_OBJECT, PIRP irp) {
      IoMarkIrpPending(irp);
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      IoSetCancelRoutine(irp, CompletingCancelRoutine);
      routineRanBeforeRelease = seen.runs > 0;
      IoReleaseCancelSpinLock(irql);
      return STATUS_PENDING;
    });
    kmodel::IoRequest request(stack.Top(), IRP_MJ_READ);
    kernel.CancelAtSetCancelRoutine(1, point, request.Irp());
    request.Send();
    EXPECT_FALSE(routineRanBeforeRelease);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(kernel.PlacedCancelsFired(), 1);
    EXPECT_EQ(request.Status(), STATUS_CANCELLED);
  }
}

// Placed just before the routine is set, with no lock held, the cancel finds nothing
// to call; the driver must see the flag after setting its routine.
TEST(CancelTest, APlacedCancelBeforeTheRoutineIsSetOnlySetsTheFlag) {
  kmodel::Kernel kernel;
  kmodel::HandlerStack stack(1);
  seen = {};
  stack.SetHandler(0, [](PDEVICE_OBJECT, PIRP irp) {
    IoSetCancelRoutine(irp, CompletingCancelRoutine);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
      irp->IoStatus.Status = STATUS_CANCELLED;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_CANCELLED;
    }
    IoMarkIrpPending(irp);
    return STATUS_PENDING;
  });
  kmodel::IoRequest request(stack.Top(), IRP_MJ_READ);
  kernel.CancelAtSetCancelRoutine(1, kmodel::CancelPoint::BeforeExchange);
  EXPECT_EQ(request.Send(), STATUS_CANCELLED);
  EXPECT_EQ(seen.runs, 0);
  EXPECT_EQ(request.Status(), STATUS_CANCELLED);
}

TEST(CancelTest, WithoutACancelRoutineIoCancelIrpOnlySetsTheFlag) {
  kmodel::Kernel kernel;
  kmodel::HandlerStack stack(1);
  PIRP held = nullptr;
  stack.SetHandler(0, [&held](PDEVICE_OBJECT, PIRP irp) {
    IoMarkIrpPending(irp);
    held = irp;
    return STATUS_PENDING;
  });
  kmodel::IoRequest request(stack.Top(), IRP_MJ_READ);
  request.Send();
  EXPECT_FALSE(request.Cancel());
  EXPECT_TRUE(held->Cancel);
  held->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(held, IO_NO_INCREMENT);
  EXPECT_EQ(request.Status(), STATUS_CANCELLED);
}

}  // namespace

TEST(CancelTest, ARequestNotYetSentIsCancelledWithNoDevice) {
  kmodel::Kernel kernel;
  seen = {};
  PIRP irp = IoAllocateIrp(2, FALSE);
  IoSetCancelRoutine(irp, [](PDEVICE_OBJECT device, PIRP cancelled) {
    ++seen.runs;
    EXPECT_EQ(device, nullptr);
    IoReleaseCancelSpinLock(cancelled->CancelIrql);
  });
  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(seen.runs, 1);
  IoFreeIrp(irp);
}
