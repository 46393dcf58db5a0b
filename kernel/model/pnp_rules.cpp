#include "kernel/model/pnp_rules.h"

#include "kernel/model/kernel_state.h"
#include "kernel/model/verifier.h"
#include "kernel/pnp.h"

namespace kmodel {
namespace {

// The minors whose status a function driver sets as part of the protocol; on every
// other minor the status is the bus driver's to give, and drivers above pass it on
// as it came.
bool FunctionDriverOwnsStatus(UCHAR minor) {
  switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_DEVICE_RELATIONS:
    case IRP_MN_QUERY_INTERFACE:
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
    case IRP_MN_SURPRISE_REMOVAL:
      return true;
    default:
      return false;
  }
}

// Requests that must reach the bus driver: a function driver never ends them itself
// (a start it fails before passing it down excepted).
bool MustPassDown(UCHAR minor) {
  return minor == IRP_MN_START_DEVICE || minor == IRP_MN_REMOVE_DEVICE ||
         minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_QUERY_ID;
}

std::string MinorText(UCHAR minor) {
  return "minor " + std::to_string(minor);
}

bool PnpOfAFunctionDriver(const Frame& caller) {
  return caller.kind == FrameKind::Dispatch && caller.major == IRP_MJ_PNP &&
         caller.aboveTheBus;
}

}  // namespace

bool AboveTheBus(PDEVICE_OBJECT device) {
  if (!device) return false;
  DeviceRecord* record = State().devices.Find(device);
  return record && record->physicalDevice;
}

std::optional<std::string> PnpCompletionProblem(const Frame& caller, PIRP irp) {
  if (!PnpOfAFunctionDriver(caller) || caller.passedDown) return std::nullopt;
  NTSTATUS status = irp->IoStatus.Status;
  if (MustPassDown(caller.minor) && !(caller.minor == IRP_MN_START_DEVICE && NT_ERROR(status))) {
    return "completed " + MinorText(caller.minor) + " without passing it to the bus driver";
  }
  if (!FunctionDriverOwnsStatus(caller.minor) && status != caller.entryStatus) {
    return "completed " + MinorText(caller.minor) + ", which it does not handle, with " +
           FormatStatus(status) + " instead of " + FormatStatus(caller.entryStatus);
  }
  return std::nullopt;
}

std::optional<std::string> PnpPassProblem(const Frame& caller, PIRP irp) {
  if (!PnpOfAFunctionDriver(caller) || FunctionDriverOwnsStatus(caller.minor)) return std::nullopt;
  NTSTATUS status = irp->IoStatus.Status;
  if (status == caller.entryStatus) return std::nullopt;
  return "passed on " + MinorText(caller.minor) + ", which it does not handle, with its status " +
         "changed from " + FormatStatus(caller.entryStatus) + " to " + FormatStatus(status);
}

}  // namespace kmodel
