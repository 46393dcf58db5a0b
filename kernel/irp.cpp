// Allocating and freeing IRPs.
#include "kernel/irp.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "kernel/device_object.h"
#include "kernel/model/context.h"
#include "kernel/model/kernel_state.h"

using kmodel::IrpOrigin;
using kmodel::IrpRecord;
using kmodel::ReportViolation;
using kmodel::Rule;
using kmodel::State;

namespace {

// Formats a pointer as hexadecimal text for violation messages; 32 bytes hold "0x", up to 16 hex
// digits and the terminator.
std::string Address(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

}  // namespace

// The checks run in order under the table mutex, and only the first that applies is reported. The
// passed-down check applies only while the record's reclaims count still equals the one saved when
// the routine called IoCallDriver, meaning nothing has reclaimed the IRP since it was passed on.
void IoMarkIrpPending(PIRP irp) {
  kmodel::IrpTable& table = State().irps;
  kmodel::Frame* caller = kmodel::InnermostFrameFor(irp);
  std::string problem;
  {
    std::lock_guard guard(table.Mutex());
    IrpRecord* record = table.FindLocked(irp);
    if (!record) {
      problem = "IoMarkIrpPending on an IRP that is no longer allocated";
    } else if (record->sealed) {
      problem = "IoMarkIrpPending after its completion had reached its sender";
    } else if (caller && caller->kind == kmodel::FrameKind::Dispatch && caller->completed) {
      problem = "IoMarkIrpPending after this routine completed it";
    } else if (caller && caller->kind == kmodel::FrameKind::Dispatch && caller->passedDown &&
               record->reclaims == caller->reclaimsAtPass) {
      // The lower driver may complete it on another processor at any moment: the mark
      // belongs before IoCallDriver (or in a completion routine).
      problem = "IoMarkIrpPending after passing it on with IoCallDriver";
    }
  }
  // The violation is reported after the mutex is released, and the mark is then not set.
  if (!problem.empty()) {
    ReportViolation(Rule::IrpTouchedAfterRelease, irp, problem);
    return;
  }
  __atomic_fetch_or(&IoGetCurrentIrpStackLocation(irp)->Control, SL_PENDING_RETURNED,
                    __ATOMIC_SEQ_CST);
}

// Injected faults can make this return null. The record is created with Driver origin, which is
// the only origin IoFreeIrp accepts.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) {
  UNREFERENCED_PARAMETER(chargeQuota);
  kmodel::KernelState& state = State();
  if (state.faults.ShouldFail(kmodel::AllocationKind::Irp)) return nullptr;
  return &state.irps.Create(stackSize, IrpOrigin::Driver)->irp;
}

void IoFreeIrp(PIRP irp) {
  kmodel::IrpTable& table = State().irps;
  std::unique_lock lock(table.Mutex());
  IrpRecord* record = table.FindLocked(irp);
  // This covers a completion routine on this thread freeing the IRP whose routines it is walking.
  if (record && record->walking && record->walker == std::this_thread::get_id()) {
    // Freed by its own completion routine: judged when the routine returns.
    record->freedDuringWalk = true;
    return;
  }
  if (record) {
    // Waiting on another thread's walk releases the lock, so the record may be destroyed meanwhile
    // and is looked up again.
    table.WaitWalkDoneLocked(lock, record);
    record = table.FindLocked(irp);
  }
  if (!record) {
    // The table mutex is released before reporting, as in IoMarkIrpPending.
    lock.unlock();
    ReportViolation(Rule::IrpNotAllocated, nullptr, "IoFreeIrp on " + Address(irp));
    return;
  }
  std::string problem;
  // The IRP is destroyed only if no check matches: driver origin, not held by a lower driver, and
  // no cancel routine set.
  if (record->origin != IrpOrigin::Driver) {
    problem = "the I/O manager owns it";
  } else if (record->inFlight) {
    problem = "a lower driver still holds it";
  } else if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST)) {
    problem = "it still has a cancel routine";
  }
  if (problem.empty()) {
    table.DestroyLocked(record);
    return;
  }
  // The IRP is kept (and freed with the kernel), so a test that goes on is safe.
  lock.unlock();
  ReportViolation(Rule::IrpFreedInUse, irp, "IoFreeIrp while " + problem);
}

// The new record has Threaded origin. The parameters go into the next stack location, so the
// driver named in IoCallDriver reads them as its current location.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject,
                                   PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                                   ULONG outputBufferLength, BOOLEAN internalDeviceIoControl,
                                   PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
  kmodel::KernelState& state = State();
  kmodel::CheckIrqlAtMost(APC_LEVEL, "IoBuildDeviceIoControlRequest");
  if (state.faults.ShouldFail(kmodel::AllocationKind::Irp)) return nullptr;
  IrpRecord* record = state.irps.Create(deviceObject->StackSize, IrpOrigin::Threaded);
  PIRP irp = &record->irp;
  irp->UserEvent = event;
  irp->UserIosb = ioStatusBlock;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction =
      internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  // The low two bits of the control code choose the transfer method.
  switch (ioControlCode & 3) {
    case METHOD_BUFFERED:
      // The buffer is sized to the larger length. With 16 input bytes and 64 output bytes it holds
      // 64 bytes, and the first 16 are the copied input.
      record->systemBuffer.resize(std::max(inputBufferLength, outputBufferLength));
      if (inputBuffer && inputBufferLength) {
        RtlCopyMemory(record->systemBuffer.data(), inputBuffer, inputBufferLength);
      }
      // If both lengths are zero the buffer stays empty and SystemBuffer is null.
      irp->AssociatedIrp.SystemBuffer =
          record->systemBuffer.empty() ? nullptr : record->systemBuffer.data();
      record->userOutput = outputBuffer;
      record->userOutputLength = outputBufferLength;
      break;
    case METHOD_NEITHER:
      next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
      irp->UserBuffer = outputBuffer;
      break;
    // For the remaining two methods the caller's buffers are stored unchanged.
    default:
      irp->AssociatedIrp.SystemBuffer = inputBuffer;
      irp->UserBuffer = outputBuffer;
      break;
  }
  return irp;
}
