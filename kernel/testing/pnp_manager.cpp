#include "kernel/testing/pnp_manager.h"

#include <vector>

#include "kernel/irp.h"
#include "kernel/model/kernel_state.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace kmodel {
namespace {

// Managers by the physical device objects they track.
std::mutex managersMutex;
std::map<PDEVICE_OBJECT, PnpManager*> managers;

}  // namespace

PnpManager::PnpManager(PDRIVER_OBJECT functionDriver) : driver_(functionDriver) {}

PnpManager::~PnpManager() {
  std::lock_guard guard(managersMutex);
  std::erase_if(managers, [this](const auto& entry) { return entry.second == this; });
}

PnpManager* PnpManager::ManagerOf(PDEVICE_OBJECT device, PDEVICE_OBJECT* pdo) {
  PDEVICE_OBJECT bottom = State().devices.BottomOfStack(device);
  std::lock_guard guard(managersMutex);
  auto it = managers.find(bottom);
  if (it == managers.end()) return nullptr;
  if (pdo) *pdo = bottom;
  return it->second;
}

LONG PnpManager::OpenHandles(PDEVICE_OBJECT pdo) {
  DeviceTable& devices = State().devices;
  std::lock_guard guard(devices.Mutex());
  LONG count = 0;
  for (PDEVICE_OBJECT device = pdo; device; device = device->AttachedDevice) {
    count += __atomic_load_n(&device->ReferenceCount, __ATOMIC_SEQ_CST);
  }
  return count;
}

std::optional<DeviceNodeState> PnpManager::StateOf(PDEVICE_OBJECT pdo) {
  std::lock_guard guard(mutex_);
  auto it = nodes_.find(pdo);
  if (it == nodes_.end()) return std::nullopt;
  return it->second.state;
}

void PnpManager::SetState(PDEVICE_OBJECT pdo, DeviceNodeState state) {
  std::lock_guard guard(mutex_);
  Node& node = nodes_[pdo];
  if (state == DeviceNodeState::StopPending || state == DeviceNodeState::RemovePending) {
    node.beforeQuery = node.state;
  }
  node.state = state;
}

NTSTATUS PnpManager::SendLocked(PDEVICE_OBJECT pdo, UCHAR minor,
                                DEVICE_CAPABILITIES* capabilities) {
  ScopedIrql passive(PASSIVE_LEVEL);
  IoRequest request(TopOfStack(pdo), IRP_MJ_PNP, minor);
  request.Irp()->IoStatus.Status = STATUS_NOT_SUPPORTED;
  if (capabilities) request.Stack().Parameters.DeviceCapabilities.Capabilities = capabilities;
  request.Send();
  request.Wait();
  return request.Status();
}

NTSTATUS PnpManager::Send(PDEVICE_OBJECT pdo, UCHAR minor) {
  std::lock_guard serial(requestMutex_);
  return SendLocked(pdo, minor, nullptr);
}

NTSTATUS PnpManager::AddDevice(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = kmodel::AddDevice(driver_, pdo);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard guard(mutex_);
    nodes_[pdo] = Node{};
  }
  std::lock_guard guard(managersMutex);
  managers[pdo] = this;
  return status;
}

NTSTATUS PnpManager::Start(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = SendLocked(pdo, IRP_MN_START_DEVICE, nullptr);
  if (NT_SUCCESS(status)) SetState(pdo, DeviceNodeState::Started);
  return status;
}

NTSTATUS PnpManager::QueryCapabilities(PDEVICE_OBJECT pdo, DEVICE_CAPABILITIES* capabilities) {
  std::lock_guard serial(requestMutex_);
  DEVICE_CAPABILITIES record{};
  record.Size = sizeof record;
  record.Version = 1;
  record.Address = 0xFFFFFFFF;
  record.UINumber = 0xFFFFFFFF;
  NTSTATUS status = SendLocked(pdo, IRP_MN_QUERY_CAPABILITIES, &record);
  if (capabilities) *capabilities = record;
  return status;
}

NTSTATUS PnpManager::Query(PDEVICE_OBJECT pdo, UCHAR minor, DeviceNodeState pending) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = SendLocked(pdo, minor, nullptr);
  if (NT_SUCCESS(status)) SetState(pdo, pending);
  return status;
}

NTSTATUS PnpManager::CancelQuery(PDEVICE_OBJECT pdo, UCHAR minor, DeviceNodeState pending) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = SendLocked(pdo, minor, nullptr);
  std::lock_guard guard(mutex_);
  Node& node = nodes_[pdo];
  if (node.state == pending) node.state = node.beforeQuery;
  return status;
}

NTSTATUS PnpManager::QueryStop(PDEVICE_OBJECT pdo) {
  return Query(pdo, IRP_MN_QUERY_STOP_DEVICE, DeviceNodeState::StopPending);
}

NTSTATUS PnpManager::CancelStop(PDEVICE_OBJECT pdo) {
  return CancelQuery(pdo, IRP_MN_CANCEL_STOP_DEVICE, DeviceNodeState::StopPending);
}

NTSTATUS PnpManager::Stop(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = SendLocked(pdo, IRP_MN_STOP_DEVICE, nullptr);
  SetState(pdo, DeviceNodeState::Stopped);
  return status;
}

NTSTATUS PnpManager::QueryRemove(PDEVICE_OBJECT pdo) {
  return Query(pdo, IRP_MN_QUERY_REMOVE_DEVICE, DeviceNodeState::RemovePending);
}

NTSTATUS PnpManager::CancelRemove(PDEVICE_OBJECT pdo) {
  return CancelQuery(pdo, IRP_MN_CANCEL_REMOVE_DEVICE, DeviceNodeState::RemovePending);
}

NTSTATUS PnpManager::Remove(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  {
    std::lock_guard guard(mutex_);
    nodes_[pdo].removeWhenClosed = false;
  }
  NTSTATUS status = SendLocked(pdo, IRP_MN_REMOVE_DEVICE, nullptr);
  SetState(pdo, DeviceNodeState::Removed);
  // The physical device object may go now, and its address be reused.
  std::lock_guard guard(managersMutex);
  if (managers[pdo] == this) managers.erase(pdo);
  return status;
}

NTSTATUS PnpManager::Plug(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = AddDevice(pdo);
  if (!NT_SUCCESS(status)) return status;
  status = Start(pdo);
  if (!NT_SUCCESS(status)) {
    Remove(pdo);
    return status;
  }
  return QueryCapabilities(pdo);
}

NTSTATUS PnpManager::StopDevice(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  NTSTATUS status = QueryStop(pdo);
  if (!NT_SUCCESS(status)) {
    CancelStop(pdo);
    return status;
  }
  return Stop(pdo);
}

NTSTATUS PnpManager::RemoveDevice(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  // An open handle vetoes the removal before the driver is asked.
  if (OpenHandles(pdo) > 0) return STATUS_DEVICE_BUSY;
  NTSTATUS status = QueryRemove(pdo);
  if (!NT_SUCCESS(status)) {
    CancelRemove(pdo);
    return status;
  }
  return Remove(pdo);
}

NTSTATUS PnpManager::SurpriseRemove(PDEVICE_OBJECT pdo) {
  std::lock_guard serial(requestMutex_);
  {
    std::lock_guard guard(mutex_);
    auto it = nodes_.find(pdo);
    if (it == nodes_.end() || it->second.state == DeviceNodeState::SurpriseRemoved ||
        it->second.state == DeviceNodeState::Removed) {
      return STATUS_SUCCESS;
    }
  }
  NTSTATUS status = SendLocked(pdo, IRP_MN_SURPRISE_REMOVAL, nullptr);
  SetState(pdo, DeviceNodeState::SurpriseRemoved);
  if (OpenHandles(pdo) == 0) {
    NTSTATUS removed = Remove(pdo);
    return NT_SUCCESS(status) ? removed : status;
  }
  std::lock_guard guard(mutex_);
  nodes_[pdo].removeWhenClosed = true;
  return status;
}

std::optional<NTSTATUS> PnpManager::OpenRefusal(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT pdo = nullptr;
  PnpManager* manager = ManagerOf(device, &pdo);
  if (!manager) return std::nullopt;
  std::optional<DeviceNodeState> state = manager->StateOf(pdo);
  if (!state) return std::nullopt;
  switch (*state) {
    case DeviceNodeState::Added:
    case DeviceNodeState::Removed:
      return STATUS_NO_SUCH_DEVICE;
    case DeviceNodeState::SurpriseRemoved:
      return STATUS_DELETE_PENDING;
    default:
      return std::nullopt;
  }
}

void PnpManager::HandleClosed(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT pdo = nullptr;
  PnpManager* manager = ManagerOf(device, &pdo);
  if (!manager || OpenHandles(pdo) != 0) return;
  {
    std::lock_guard guard(manager->mutex_);
    auto it = manager->nodes_.find(pdo);
    if (it == manager->nodes_.end() || !it->second.removeWhenClosed) return;
  }
  manager->Remove(pdo);
}

void PnpManager::DeviceGone(PDEVICE_OBJECT pdo) {
  PnpManager* manager = ManagerOf(pdo, nullptr);
  if (manager) manager->SurpriseRemove(pdo);
}

}  // namespace kmodel
