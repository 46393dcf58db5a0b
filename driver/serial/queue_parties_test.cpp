// Definitions of the stand-in request kinds of testing/queue_parties.h.
#include "driver/serial/testing/queue_parties.h"

#include "driver/framework/request_accounting.h"
#include "driver/serial/request_queues.h"
#include "driver/serial/serial_routines.h"

namespace serial_test {
namespace {

// Set by InstallQueueParties; every routine below reads the test's settings and hooks through it,
// so it must be installed before the first request arrives.
QueueParties* g_parties = nullptr;

// Runs the test's one-shot hook at the start of a read timer DPC, before the cancel spin lock is
// taken, so a test can make something happen just as the timer fires. The hook is moved out and
// cleared before it runs, so it runs at most once even if it sets another.
void RunInsideTimerDpc() {
  if (!g_parties->insideTimerDpc) return;
  auto action = std::move(g_parties->insideTimerDpc);
  g_parties->insideTimerDpc = nullptr;
  action();
}

// Handed to CompleteActiveRequest as its routine on cancel and timeout; it drops the device's hold
// on the active read.
void TakeDeviceHoldBack(PDEVICE_EXTENSION extension) {
  PIRP read = extension->ActiveRead;
  SetHolds(read, HoldsOf(read) & ~HOLD_BY_DEVICE);
}

SERIAL_START_ROUTINE StartTestRead;

// The cancel routine runs holding the cancel spin lock and passes its IRQL on to
// CompleteActiveRequest.
void CancelTestRead(PDEVICE_OBJECT deviceObject, PIRP irp) {
  CompleteActiveRequest(ExtensionOf(deviceObject), TakeDeviceHoldBack, irp->CancelIrql,
                        STATUS_CANCELLED, &ExtensionOf(deviceObject)->ActiveRead,
                        &ExtensionOf(deviceObject)->ReadBacklog,
                        &ExtensionOf(deviceObject)->ReadIntervalTimer,
                        &ExtensionOf(deviceObject)->ReadTotalTimer, StartTestRead, AdvanceQueue,
                        HOLD_BY_CANCEL);
}

// Both read timers end here; hold names which timer's hold this completion releases, and the read
// ends with STATUS_TIMEOUT.
void ReadTimerFired(PDEVICE_EXTENSION extension, ULONG_PTR hold) {
  RunInsideTimerDpc();
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  CompleteActiveRequest(extension, TakeDeviceHoldBack, irql, STATUS_TIMEOUT,
                        &extension->ActiveRead, &extension->ReadBacklog,
                        &extension->ReadIntervalTimer, &extension->ReadTotalTimer, StartTestRead,
                        AdvanceQueue, hold);
}

void TotalTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  ReadTimerFired(static_cast<PDEVICE_EXTENSION>(context), HOLD_BY_TOTAL_TIMER);
}

void IntervalTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  ReadTimerFired(static_cast<PDEVICE_EXTENSION>(context), HOLD_BY_INTERVAL_TIMER);
}

// Starts the active read and any that follow it. A read already cancelled is completed at once,
// and AdvanceQueue puts the next one in irp. The first read left waiting takes the device and
// cancel holds, plus one hold for each timer the test asked for. The status returned is the first
// request's: for example, STATUS_CANCELLED when the first read was cancelled and the second pends.
NTSTATUS StartTestRead(PDEVICE_EXTENSION extension) {
  NTSTATUS first = STATUS_PENDING;
  bool firstHandled = false;
  for (PIRP irp = extension->ActiveRead; irp;) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    if (irp->Cancel) {
      IoReleaseCancelSpinLock(irql);
      irp->IoStatus.Status = STATUS_CANCELLED;
      irp->IoStatus.Information = 0;
      if (!firstHandled) first = STATUS_CANCELLED;
      firstHandled = true;
      AdvanceQueue(&extension->ActiveRead, &extension->ReadBacklog, &irp, TRUE, extension);
      continue;
    }
    // Reports the byte count the test set, so completions carry it.
    irp->IoStatus.Information = g_parties->bytesSoFar;
    ULONG_PTR holds = HOLD_BY_DEVICE | HOLD_BY_CANCEL;
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelTestRead);
    LARGE_INTEGER due;
    if (g_parties->totalDue) {
      holds |= HOLD_BY_TOTAL_TIMER;
      // Due times in QueueParties are positive 100-ns spans; negated, they become relative due
      // times.
      due.QuadPart = -g_parties->totalDue;
      KeSetTimer(&extension->ReadTotalTimer, due, &extension->ReadTotalDpc);
    }
    if (g_parties->intervalDue) {
      holds |= HOLD_BY_INTERVAL_TIMER;
      due.QuadPart = -g_parties->intervalDue;
      KeSetTimer(&extension->ReadIntervalTimer, due, &extension->ReadIntervalDpc);
    }
    // The holds are in place before the cancel spin lock is released, so neither the cancel
    // routine nor a timer DPC sees the read without them.
    SetHolds(irp, holds);
    IoReleaseCancelSpinLock(irql);
    return firstHandled ? first : STATUS_PENDING;
  }
  return first;
}

SERIAL_START_ROUTINE StartTestWrite;

void CancelTestWrite(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  CompleteActiveRequest(extension, nullptr, irp->CancelIrql, STATUS_CANCELLED,
                        &extension->ActiveWrite, &extension->WriteBacklog, nullptr,
                        &extension->WriteTotalTimer, StartTestWrite, AdvanceWriteQueue,
                        HOLD_BY_CANCEL);
}

// Writes start one at a time. A cancelled write is completed and the next one is started by
// recursion, but the returned status is the first write's.
NTSTATUS StartTestWrite(PDEVICE_EXTENSION extension) {
  PIRP irp = extension->ActiveWrite;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    PIRP next;
    AdvanceWriteQueue(&extension->ActiveWrite, &extension->WriteBacklog, &next, TRUE, extension);
    if (next) StartTestWrite(extension);
    return STATUS_CANCELLED;
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelTestWrite);
  // There are no timer holds, since this write never arms WriteTotalTimer.
  SetHolds(irp, HOLD_BY_DEVICE | HOLD_BY_CANCEL);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

void ClearTestWait(PDEVICE_EXTENSION extension) {
  PIRP wait = extension->ActiveWait;
  SetHolds(wait, HoldsOf(wait) & ~HOLD_BY_DEVICE);
}

// A wait has no queue, timers, starter or advance routine, so all of them are passed as null.
void CancelTestWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  CompleteActiveRequest(extension, ClearTestWait, irp->CancelIrql, STATUS_CANCELLED,
                        &extension->ActiveWait, nullptr, nullptr, nullptr, nullptr, nullptr,
                        HOLD_BY_CANCEL);
}

// Each dispatch takes an I/O reference for its request before queueing it or making it active.
NTSTATUS DispatchTestRead(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  AcquireIoReference(deviceObject);
  irp->IoStatus.Information = 0;
  return QueueOrStart(extension, irp, &extension->ReadBacklog, &extension->ActiveRead,
                      StartTestRead);
}

NTSTATUS DispatchTestWrite(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  AcquireIoReference(deviceObject);
  irp->IoStatus.Information = 0;
  return QueueOrStart(extension, irp, &extension->WriteBacklog, &extension->ActiveWrite,
                      StartTestWrite);
}

// Wait requests arrive as IRP_MJ_SHUTDOWN here and become ActiveWait directly, with no backlog.
NTSTATUS DispatchTestWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  AcquireIoReference(deviceObject);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  extension->ActiveWait = irp;
  SetHolds(irp, HOLD_BY_DEVICE | HOLD_BY_CANCEL);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelTestWait);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

}  // namespace

// Replaces the read, write and shutdown dispatch routines. It also re-initializes the two read
// DPCs, so the ReadTotalTimer and ReadIntervalTimer that StartTestRead arms fire into the routines
// here rather than the ones InitializeSerialPortState set.
void InstallQueueParties(PDRIVER_OBJECT driver, PDEVICE_EXTENSION extension,
                         QueueParties* parties) {
  g_parties = parties;
  driver->MajorFunction[IRP_MJ_READ] = DispatchTestRead;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchTestWrite;
  driver->MajorFunction[IRP_MJ_SHUTDOWN] = DispatchTestWait;
  KeInitializeDpc(&extension->ReadTotalDpc, TotalTimerDpc, extension);
  KeInitializeDpc(&extension->ReadIntervalDpc, IntervalTimerDpc, extension);
}

// Acts as the device completing the active read with success. Nothing happens if there is no read
// or its device hold is already gone, as happens after TakeDeviceHoldBack ran for a cancel or
// timeout.
void DeviceFinishesRead(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP read = extension->ActiveRead;
  if (!read || (HoldsOf(read) & HOLD_BY_DEVICE) == 0) {
    IoReleaseCancelSpinLock(irql);
    return;
  }
  CompleteActiveRequest(extension, nullptr, irql, STATUS_SUCCESS, &extension->ActiveRead,
                        &extension->ReadBacklog, &extension->ReadIntervalTimer,
                        &extension->ReadTotalTimer, StartTestRead, AdvanceQueue, HOLD_BY_DEVICE);
}

void WriteTransferEnds(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP write = extension->ActiveWrite;
  if (!write || (HoldsOf(write) & HOLD_BY_DEVICE) == 0) {
    IoReleaseCancelSpinLock(irql);
    return;
  }
  // The write ends reporting no bytes: cancelled if it was flagged for cancellation meanwhile,
  // successful otherwise.
  write->IoStatus.Information = 0;
  CompleteActiveRequest(extension, nullptr, irql, write->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS,
                        &extension->ActiveWrite, &extension->WriteBacklog, nullptr,
                        &extension->WriteTotalTimer, StartTestWrite, AdvanceWriteQueue,
                        HOLD_BY_DEVICE);
}

}  // namespace serial_test
