#include "kernel/model/deletion_checks.h"

#include <string>
#include <vector>

#include "kernel/model/context.h"
#include "kernel/model/kernel_state.h"
#include "kernel/model/text.h"

namespace kmodel {
namespace {

bool BeingDispatchedHere(PIRP irp) {
  for (const Frame* frame : Thread().frames) {
    if (frame->irp == irp) return true;
  }
  return false;
}

// Requests handed to the device that it has not finished, other than those the
// deleting thread is working on (the remove request itself).
std::string RequestsQueuedTo(PDEVICE_OBJECT device) {
  std::string found;
  IrpTable& table = State().irps;
  std::lock_guard guard(table.Mutex());
  for (IrpRecord* record : table.LiveLocked()) {
    if (record->completed || !record->inFlight || BeingDispatchedHere(&record->irp)) continue;
    for (const LocationState& location : record->locations) {
      if (location.device == device && !location.popped) {
        found += " #" + std::to_string(record->serial) + " " + MajorName(record->major);
        break;
      }
    }
  }
  return found;
}

}  // namespace

void CheckNothingLeftBy(PDEVICE_OBJECT device) {
  KernelState& state = State();
  DeviceRecord* record = state.devices.Find(device);
  if (!record) return;
  std::string name = DescribeDevice(device);
  std::vector<std::string> left;
  if (std::string queued = RequestsQueuedTo(device); !queued.empty()) {
    left.push_back("request(s) still queued to it:" + queued);
  }
  if (!record->name.empty()) {
    std::u16string own = ObjectDirectory::Normalized(record->name);
    for (const std::u16string& link : state.names.Links()) {
      std::optional<std::u16string> target = state.names.LinkTarget(link);
      if (target && ObjectDirectory::Normalized(*target) == own) {
        left.push_back("symbolic link " + Narrow(link) + " still names it");
      }
    }
    if (state.registry.GetValue(std::u16string(kDeviceMapRoot) + u"\\SERIALCOMM", record->name)) {
      left.push_back("the SERIALCOMM value " + Narrow(record->name) + " still names it");
    }
  }
  if (record->physicalDevice) {
    for (const InterfaceInfo& interface : state.names.Interfaces()) {
      if (interface.physicalDevice == record->physicalDevice && interface.enabled) {
        left.push_back("interface " + Narrow(interface.symbolicLink) + " is still enabled");
      }
    }
  }
  for (const std::string& what : left) {
    ReportViolation(Rule::DeviceState, nullptr, name + " is deleted while " + what);
  }
}

}  // namespace kmodel
