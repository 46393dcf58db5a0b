#pragma once
// A bus driver of the model: it owns physical device objects and answers the IRPs
// that reach them. Each device gets a handler; without one it answers as a simple
// bus driver does (below). A handler may keep an IRP (mark it pending, return
// STATUS_PENDING) and complete it later from model work at DISPATCH_LEVEL
// (Kernel::QueueAtDispatch or ScheduleAfter), as a real bus completes transfers.
//
// Plug and Play and power requests can be scripted per device (Script): failed with
// a chosen status, completed later from model work at DISPATCH_LEVEL, or held until
// the test releases them. A scripted request never reaches the device's handler.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/device_object.h"
#include "kernel/power_types.h"

namespace kmodel {

// When and how the bus answers a scripted request.
struct BusReply {
  enum class When {
    // Inside the dispatch routine.
    Now,
    // Pending; completed at once from model work at DISPATCH_LEVEL.
    AtDispatch,
    // Pending until BusDriver::ReleaseHeld, then completed from model work at
    // DISPATCH_LEVEL.
    Held,
  };
  When when = When::Now;
  // The final status; without one, the bus's default answer.
  std::optional<NTSTATUS> status;
  // How many matching requests the reply serves (negative: every one).
  int count = -1;
};

class BusDriver {
 public:
  // (device object, IRP) -> status returned by the dispatch routine.
  using Handler = std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)>;

  explicit BusDriver(std::u16string name = u"ModelBus");
  ~BusDriver();
  BusDriver(const BusDriver&) = delete;
  BusDriver& operator=(const BusDriver&) = delete;

  // A physical device object for a device instance such as "USB\VID_1234&PID_0001\1".
  // Its hardware key "...\Enum\<instance>\Device Parameters" is created unless told
  // otherwise, so that the driver above can open it.
  PDEVICE_OBJECT CreatePdo(const std::u16string& instancePath, Handler handler = {},
                           bool createHardwareKey = true);
  void SetHandler(PDEVICE_OBJECT pdo, Handler handler);
  // Deletes the physical device object (after the driver above has detached).
  void DeletePdo(PDEVICE_OBJECT pdo);
  PDRIVER_OBJECT Driver() { return driver_; }

  // The full path of the device's hardware key, where the port installer's values
  // (such as PortName) go.
  static std::u16string HardwareKeyPath(PDEVICE_OBJECT pdo);

  // Scripts the answer to IRP_MJ_PNP or IRP_MJ_POWER requests with this minor code
  // (any minor when none is given) reaching pdo. The latest matching script wins.
  void Script(PDEVICE_OBJECT pdo, UCHAR major, std::optional<UCHAR> minor, BusReply reply);
  void ClearScripts(PDEVICE_OBJECT pdo);
  // Requests held by a BusReply::When::Held script.
  size_t HeldCount(PDEVICE_OBJECT pdo);
  // Completes the held requests, in the order they came, from model work at
  // DISPATCH_LEVEL.
  void ReleaseHeld(PDEVICE_OBJECT pdo);

  // The device power state the bus last set for pdo (D0 at creation).
  DEVICE_POWER_STATE PowerState(PDEVICE_OBJECT pdo);

  // The default answer, which completes the IRP. Plug and Play: success for the
  // requests a bus driver must accept (the capabilities record filled in for
  // IRP_MN_QUERY_CAPABILITIES), the status as it came for the others. Power:
  // success, recording a device set-power state. System control: as it came. Every
  // other request: STATUS_INVALID_DEVICE_REQUEST.
  static NTSTATUS AnswerDefault(PDEVICE_OBJECT device, PIRP irp);

 private:
  struct ScriptEntry {
    UCHAR major;
    std::optional<UCHAR> minor;
    BusReply reply;
  };
  struct Held {
    PIRP irp;
    std::optional<NTSTATUS> status;
  };

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  static BusDriver* Of(PDEVICE_OBJECT device);
  // The script that answers irp, taking one use of it; null when none matches.
  std::optional<BusReply> TakeScriptLocked(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS AnswerScripted(PDEVICE_OBJECT device, PIRP irp, const BusReply& reply);
  // Gives the default answer's effects, then completes with status (or the default's).
  static NTSTATUS Finish(PDEVICE_OBJECT device, PIRP irp, std::optional<NTSTATUS> status);

  PDRIVER_OBJECT driver_;
  std::mutex mutex_;
  std::map<PDEVICE_OBJECT, Handler> handlers_;
  std::map<PDEVICE_OBJECT, std::vector<ScriptEntry>> scripts_;
  std::map<PDEVICE_OBJECT, std::deque<Held>> held_;
  std::map<PDEVICE_OBJECT, DEVICE_POWER_STATE> power_;
  std::map<PDEVICE_OBJECT, ULONG> addresses_;
};

}  // namespace kmodel
