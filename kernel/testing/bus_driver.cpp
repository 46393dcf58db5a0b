#include "kernel/testing/bus_driver.h"

#include <atomic>

#include "kernel/irp.h"
#include "kernel/model/kernel_state.h"
#include "kernel/model/text.h"
#include "kernel/pnp.h"
#include "kernel/power.h"

namespace kmodel {
namespace {

std::mutex busesMutex;
std::map<PDRIVER_OBJECT, BusDriver*> buses;

// The status a simple bus driver answers a request with.
NTSTATUS DefaultStatus(PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  switch (location->MajorFunction) {
    case IRP_MJ_PNP:
      switch (location->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_CAPABILITIES:
          return STATUS_SUCCESS;
        default:
          return irp->IoStatus.Status;
      }
    case IRP_MJ_POWER:
      return STATUS_SUCCESS;
    case IRP_MJ_SYSTEM_CONTROL:
      return irp->IoStatus.Status;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// What a USB hub reports for a removable device: working in D0 only, no wake, and
// surprise removal not declared safe (the function driver above says so if it is).
void FillCapabilities(PDEVICE_CAPABILITIES capabilities, ULONG address) {
  if (!capabilities || capabilities->Size < sizeof(DEVICE_CAPABILITIES)) return;
  capabilities->Removable = 1;
  capabilities->UniqueID = 0;
  capabilities->SurpriseRemovalOK = 0;
  capabilities->DeviceD1 = 0;
  capabilities->DeviceD2 = 0;
  capabilities->Address = address;
  capabilities->DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
  capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
  for (int state = PowerSystemSleeping1; state < PowerSystemMaximum; ++state) {
    capabilities->DeviceState[state] = PowerDeviceD3;
  }
  capabilities->SystemWake = PowerSystemUnspecified;
  capabilities->DeviceWake = PowerDeviceUnspecified;
}

}  // namespace

BusDriver::BusDriver(std::u16string name) {
  DriverRecord* record = State().devices.CreateDriver(std::move(name), true);
  driver_ = &record->object;
  for (PDRIVER_DISPATCH& entry : driver_->MajorFunction) entry = &BusDriver::Dispatch;
  std::lock_guard guard(busesMutex);
  buses[driver_] = this;
}

BusDriver::~BusDriver() {
  std::lock_guard guard(busesMutex);
  buses.erase(driver_);
}

PDEVICE_OBJECT BusDriver::CreatePdo(const std::u16string& instancePath, Handler handler,
                                    bool createHardwareKey) {
  KernelState& state = State();
  // Numbered across all buses, so that two buses never collide in the namespace.
  static std::atomic<int> created{0};
  int number = ++created;
  std::u16string name = u"\\Device\\ModelPdo" + Widen(std::to_string(number));
  DeviceRecord* record = state.devices.Create(driver_, 0, name, FILE_DEVICE_BUS_EXTENDER, 0, false);
  record->instancePath = instancePath;
  record->object.Flags &= ~DO_DEVICE_INITIALIZING;
  state.names.InsertDevice(name, &record->object);
  std::u16string instanceKey = std::u16string(kEnumRoot) + u"\\" + instancePath;
  state.registry.CreateKey(instanceKey);
  if (createHardwareKey) state.registry.CreateKey(instanceKey + u"\\Device Parameters");
  {
    std::lock_guard guard(mutex_);
    power_[&record->object] = PowerDeviceD0;
    addresses_[&record->object] = static_cast<ULONG>(number);
  }
  SetHandler(&record->object, std::move(handler));
  return &record->object;
}

void BusDriver::SetHandler(PDEVICE_OBJECT pdo, Handler handler) {
  std::lock_guard guard(mutex_);
  handlers_[pdo] = handler ? std::move(handler) : Handler(&BusDriver::AnswerDefault);
}

void BusDriver::DeletePdo(PDEVICE_OBJECT pdo) {
  {
    std::lock_guard guard(mutex_);
    handlers_.erase(pdo);
    scripts_.erase(pdo);
    held_.erase(pdo);
    power_.erase(pdo);
    addresses_.erase(pdo);
  }
  IoDeleteDevice(pdo);
}

std::u16string BusDriver::HardwareKeyPath(PDEVICE_OBJECT pdo) {
  DeviceRecord* record = State().devices.Find(pdo);
  if (!record) return {};
  return std::u16string(kEnumRoot) + u"\\" + record->instancePath + u"\\Device Parameters";
}

void BusDriver::Script(PDEVICE_OBJECT pdo, UCHAR major, std::optional<UCHAR> minor,
                       BusReply reply) {
  std::lock_guard guard(mutex_);
  scripts_[pdo].push_back({major, minor, reply});
}

void BusDriver::ClearScripts(PDEVICE_OBJECT pdo) {
  std::lock_guard guard(mutex_);
  scripts_.erase(pdo);
}

size_t BusDriver::HeldCount(PDEVICE_OBJECT pdo) {
  std::lock_guard guard(mutex_);
  auto it = held_.find(pdo);
  return it == held_.end() ? 0 : it->second.size();
}

void BusDriver::ReleaseHeld(PDEVICE_OBJECT pdo) {
  std::deque<Held> released;
  {
    std::lock_guard guard(mutex_);
    auto it = held_.find(pdo);
    if (it == held_.end()) return;
    released.swap(it->second);
  }
  State().scheduler.QueueDispatch([pdo, released] {
    for (const Held& held : released) Finish(pdo, held.irp, held.status);
  });
}

DEVICE_POWER_STATE BusDriver::PowerState(PDEVICE_OBJECT pdo) {
  std::lock_guard guard(mutex_);
  auto it = power_.find(pdo);
  return it == power_.end() ? PowerDeviceUnspecified : it->second;
}

BusDriver* BusDriver::Of(PDEVICE_OBJECT device) {
  std::lock_guard guard(busesMutex);
  auto bus = buses.find(device->DriverObject);
  return bus == buses.end() ? nullptr : bus->second;
}

NTSTATUS BusDriver::Finish(PDEVICE_OBJECT device, PIRP irp, std::optional<NTSTATUS> status) {
  NTSTATUS final = status ? *status : DefaultStatus(irp);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  BusDriver* bus = Of(device);
  if (location->MajorFunction == IRP_MJ_PNP &&
      location->MinorFunction == IRP_MN_QUERY_CAPABILITIES && NT_SUCCESS(final)) {
    ULONG address = 0;
    if (bus) {
      std::lock_guard guard(bus->mutex_);
      address = bus->addresses_[device];
    }
    FillCapabilities(location->Parameters.DeviceCapabilities.Capabilities, address);
  }
  if (location->MajorFunction == IRP_MJ_POWER) {
    if (location->MinorFunction == IRP_MN_SET_POWER &&
        location->Parameters.Power.Type == DevicePowerState && NT_SUCCESS(final) && bus) {
      std::lock_guard guard(bus->mutex_);
      bus->power_[device] = location->Parameters.Power.State.DeviceState;
    }
    PoStartNextPowerIrp(irp);
  }
  irp->IoStatus.Status = final;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return final;
}

NTSTATUS BusDriver::AnswerDefault(PDEVICE_OBJECT device, PIRP irp) {
  return Finish(device, irp, std::nullopt);
}

std::optional<BusReply> BusDriver::TakeScriptLocked(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  auto it = scripts_.find(device);
  if (it == scripts_.end()) return std::nullopt;
  std::vector<ScriptEntry>& entries = it->second;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->major != location->MajorFunction) continue;
    if (entry->minor && *entry->minor != location->MinorFunction) continue;
    BusReply reply = entry->reply;
    if (entry->reply.count > 0 && --entry->reply.count == 0) {
      entries.erase(std::next(entry).base());
    }
    return reply;
  }
  return std::nullopt;
}

NTSTATUS BusDriver::AnswerScripted(PDEVICE_OBJECT device, PIRP irp, const BusReply& reply) {
  switch (reply.when) {
    case BusReply::When::Now:
      return Finish(device, irp, reply.status);
    case BusReply::When::AtDispatch: {
      IoMarkIrpPending(irp);
      std::optional<NTSTATUS> status = reply.status;
      State().scheduler.QueueDispatch([device, irp, status] { Finish(device, irp, status); });
      return STATUS_PENDING;
    }
    case BusReply::When::Held:
      IoMarkIrpPending(irp);
      {
        std::lock_guard guard(mutex_);
        held_[device].push_back({irp, reply.status});
      }
      return STATUS_PENDING;
  }
  return Finish(device, irp, reply.status);
}

NTSTATUS BusDriver::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  BusDriver* bus = Of(device);
  if (!bus) return AnswerDefault(device, irp);
  Handler handler;
  std::optional<BusReply> scripted;
  {
    std::lock_guard guard(bus->mutex_);
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    if (major == IRP_MJ_PNP || major == IRP_MJ_POWER) scripted = bus->TakeScriptLocked(device, irp);
    auto it = bus->handlers_.find(device);
    if (it != bus->handlers_.end()) handler = it->second;
  }
  if (scripted) return bus->AnswerScripted(device, irp, *scripted);
  return handler ? handler(device, irp) : AnswerDefault(device, irp);
}

}  // namespace kmodel
