/*
 * Builds system power requests for a device stack and hands them to the model's power dispatch.
 * SendSystemPower aims an IRP_MJ_POWER request at the top of the device's stack, fills in the
 * system state and the action it implies, finds the IRP's record under the table lock, dispatches
 * it and returns the still-running request. SetSystemPower and QuerySystemPower send a set or
 * query minor and wait for the final status.
 */
#include "kernel/testing/power_manager.h"

#include "kernel/model/kernel_state.h"
#include "kernel/model/power_dispatch.h"
#include "kernel/pnp.h"

namespace kmodel {
namespace {

// S0 needs no action, hibernate and shutdown have their own, and every other state, S1-S3 among
// them, is taken as sleep.
POWER_ACTION ActionFor(SYSTEM_POWER_STATE state) {
  switch (state) {
    case PowerSystemWorking:
      return PowerActionNone;
    case PowerSystemHibernate:
      return PowerActionHibernate;
    case PowerSystemShutdown:
      return PowerActionShutdown;
    default:
      return PowerActionSleep;
  }
}

NTSTATUS SendAndWait(PDEVICE_OBJECT device, UCHAR minor, SYSTEM_POWER_STATE state) {
  std::unique_ptr<IoRequest> request = SendSystemPower(device, minor, state);
  request->Wait();
  return request->Status();
}

}  // namespace

std::unique_ptr<IoRequest> SendSystemPower(PDEVICE_OBJECT device, UCHAR minor,
                                           SYSTEM_POWER_STATE state) {
  KernelState& kernel = State();
  PDEVICE_OBJECT top = kernel.devices.TopOfStack(device);
  auto request = std::make_unique<IoRequest>(top, IRP_MJ_POWER, minor);
  PIRP irp = request->Irp();
  // The status drivers find before any of them answers; it stays unless a driver sets another.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IO_STACK_LOCATION& stack = request->Stack();
  stack.Parameters.Power.Type = SystemPowerState;
  stack.Parameters.Power.State.SystemState = state;
  stack.Parameters.Power.ShutdownType = ActionFor(state);
  IrpRecord* record;
  {
    // The record is looked up under the table's mutex, and the lock is released before dispatch,
    // which enters driver code.
    std::lock_guard guard(kernel.irps.Mutex());
    record = kernel.irps.FindLocked(irp);
  }
  DispatchPowerIrp(record, top, SystemPowerState);
  return request;
}

NTSTATUS SetSystemPower(PDEVICE_OBJECT device, SYSTEM_POWER_STATE state) {
  return SendAndWait(device, IRP_MN_SET_POWER, state);
}

NTSTATUS QuerySystemPower(PDEVICE_OBJECT device, SYSTEM_POWER_STATE state) {
  return SendAndWait(device, IRP_MN_QUERY_POWER, state);
}

}  // namespace kmodel
