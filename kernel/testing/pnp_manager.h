#pragma once
// The Plug and Play manager for one function driver: it adds the driver's devices to
// the stacks its bus drivers report and sends the Plug and Play requests the kernel
// sends, one at a time per device, at PASSIVE_LEVEL, to the top of the stack, with
// IoStatus.Status preset to STATUS_NOT_SUPPORTED.
//
// The composite verbs run the kernel's sequences:
// - Plug: AddDevice, IRP_MN_START_DEVICE, IRP_MN_QUERY_CAPABILITIES; a failed start
//   is followed by IRP_MN_REMOVE_DEVICE.
// - StopDevice: query-stop, then stop (or cancel-stop when the query is refused).
// - RemoveDevice: query-remove, then remove (or cancel-remove when refused); with a
//   handle to the stack open the removal is vetoed (STATUS_DEVICE_BUSY) and nothing
//   is sent.
// - SurpriseRemove (also when the device is unplugged, UsbDevice::Unplug):
//   IRP_MN_SURPRISE_REMOVAL, then IRP_MN_REMOVE_DEVICE as soon as no handle to the
//   stack is open (at once when none is; else when the I/O manager closes the last).
// The single-request verbs send one request and track the device's state as the
// kernel would, whatever the state was.
//
// The I/O manager refuses opens of a managed device until it has started, and after
// it was surprise-removed or removed.

#include <map>
#include <mutex>
#include <optional>

#include "kernel/device_object.h"
#include "kernel/pnp.h"

namespace kmodel {

enum class DeviceNodeState {
  Added,
  Started,
  StopPending,
  Stopped,
  RemovePending,
  SurpriseRemoved,
  Removed,
};

class PnpManager {
 public:
  explicit PnpManager(PDRIVER_OBJECT functionDriver);
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // Each returns the first status that failed, else the last one.
  NTSTATUS Plug(PDEVICE_OBJECT pdo);
  NTSTATUS StopDevice(PDEVICE_OBJECT pdo);
  NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo);
  NTSTATUS SurpriseRemove(PDEVICE_OBJECT pdo);

  // Calls the driver's AddDevice (kmodel::AddDevice) and starts tracking the device.
  NTSTATUS AddDevice(PDEVICE_OBJECT pdo);
  NTSTATUS Start(PDEVICE_OBJECT pdo);
  // The record starts as the kernel hands it out: Size and Version set, Address and
  // UINumber 0xFFFFFFFF, everything else zero. The final record goes to capabilities.
  NTSTATUS QueryCapabilities(PDEVICE_OBJECT pdo, DEVICE_CAPABILITIES* capabilities = nullptr);
  NTSTATUS QueryStop(PDEVICE_OBJECT pdo);
  NTSTATUS CancelStop(PDEVICE_OBJECT pdo);
  NTSTATUS Stop(PDEVICE_OBJECT pdo);
  NTSTATUS QueryRemove(PDEVICE_OBJECT pdo);
  NTSTATUS CancelRemove(PDEVICE_OBJECT pdo);
  NTSTATUS Remove(PDEVICE_OBJECT pdo);
  // Any other minor code, with nothing in its parameters.
  NTSTATUS Send(PDEVICE_OBJECT pdo, UCHAR minor);

  std::optional<DeviceNodeState> StateOf(PDEVICE_OBJECT pdo);
  // Open handles to the devices of pdo's stack.
  static LONG OpenHandles(PDEVICE_OBJECT pdo);

  // For the I/O manager and the buses.
  static std::optional<NTSTATUS> OpenRefusal(PDEVICE_OBJECT device);
  static void HandleClosed(PDEVICE_OBJECT device);
  static void DeviceGone(PDEVICE_OBJECT pdo);

 private:
  struct Node {
    DeviceNodeState state = DeviceNodeState::Added;
    DeviceNodeState beforeQuery = DeviceNodeState::Added;
    bool removeWhenClosed = false;
  };
  NTSTATUS SendLocked(PDEVICE_OBJECT pdo, UCHAR minor, DEVICE_CAPABILITIES* capabilities);
  // A query that moves an accepting device to pending, and the cancel that moves it
  // back to where it was.
  NTSTATUS Query(PDEVICE_OBJECT pdo, UCHAR minor, DeviceNodeState pending);
  NTSTATUS CancelQuery(PDEVICE_OBJECT pdo, UCHAR minor, DeviceNodeState pending);
  void SetState(PDEVICE_OBJECT pdo, DeviceNodeState state);
  // The managed stack that device belongs to, by its physical device object.
  static PnpManager* ManagerOf(PDEVICE_OBJECT device, PDEVICE_OBJECT* pdo);

  PDRIVER_OBJECT driver_;
  // One Plug and Play request at a time for the devices of this manager.
  std::recursive_mutex requestMutex_;
  std::mutex mutex_;
  std::map<PDEVICE_OBJECT, Node> nodes_;
};

}  // namespace kmodel
