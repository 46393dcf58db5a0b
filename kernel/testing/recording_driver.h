#pragma once
// A small, well-behaved function driver for the managers' tests: it logs every
// request it receives (major, minor, IRQL, file object) and answers as a plain WDM
// function driver does. Plug and Play: start and capabilities are forwarded and
// waited for (capabilities get SurpriseRemovalOK on the way up), removal detaches and
// deletes the device after passing the request down, the rest go down with
// STATUS_SUCCESS. Power: passed down, or, as power policy owner, a system set-power
// request is held while a device set-power request for the mapped state (D0 in S0,
// else D3) is asked for with PoRequestPowerIrp. Create, cleanup and close succeed;
// the other requests go to the test's handler, or are completed with success.
//
// One recording driver at a time; its device takes a name and a DOS link from the
// hardware key's PortName when it has one.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace kmodel {

struct ReceivedRequest {
  UCHAR major;
  UCHAR minor;
  KIRQL irql;
  PFILE_OBJECT file;
  // Power requests: the state type and state.
  POWER_STATE_TYPE powerType;
  ULONG powerState;
};

struct RecordingOptions {
  ULONG flags = DO_BUFFERED_IO | DO_POWER_PAGABLE;
  bool exclusive = true;
  bool powerPolicyOwner = false;
};

class RecordingDriver {
 public:
  using Handler = std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)>;

  explicit RecordingDriver(RecordingOptions options = {});
  ~RecordingDriver();
  RecordingDriver(const RecordingDriver&) = delete;
  RecordingDriver& operator=(const RecordingDriver&) = delete;

  PDRIVER_OBJECT Driver() const { return driver_; }
  std::vector<ReceivedRequest> Log();
  // The minor codes of the requests of one major function, in order.
  std::vector<UCHAR> Minors(UCHAR major);
  std::vector<UCHAR> Majors();
  void ClearLog();
  // The handler for requests of major (not Plug and Play or power); it completes them.
  void SetHandler(UCHAR major, Handler handler);
  // The device power callbacks seen: (IRQL, status) of each.
  std::vector<std::pair<KIRQL, NTSTATUS>> PowerCallbacks();
  const RecordingOptions options;

  // The driver's routines (static: the kernel calls them by address).
  static NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
  static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

 private:
  struct Extension;
  static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS ForwardAndWait(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp);
  static void OnDevicePowerDone(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                                PVOID context, PIO_STATUS_BLOCK status);

  PDRIVER_OBJECT driver_ = nullptr;
  std::mutex mutex_;
  std::vector<ReceivedRequest> log_;
  std::vector<std::pair<KIRQL, NTSTATUS>> powerCallbacks_;
  Handler handlers_[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

}  // namespace kmodel
