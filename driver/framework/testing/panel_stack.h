#pragma once
// For tests: the driver loaded on a model kernel, and simulated panels plugged into
// the model's USB bus, each with the port installer's "PortName" in its hardware
// key. Add() runs the driver's AddDevice for a panel as the Plug and Play manager
// would; Pnp() sends a Plug and Play request to its device. Panels are numbered
// from 0 in the order they were plugged. Destroying the stack removes the devices
// still there, then lets the kernel's end-of-test checks run.
//
// The model's test controls appear here only by name; tests include their headers.
// (The definitions live in panel_stack_test.cpp, which may use them.)

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/framework/device_extension.h"
#include "kernel/model/options.h"

namespace kmodel {
class Kernel;
namespace usb {
class UsbDevice;
}
}  // namespace kmodel

struct PanelOptions {
  // The panel's device and configuration descriptors; the panel's own when empty.
  std::vector<uint8_t> deviceDescriptor;
  std::vector<uint8_t> configuration;
  // "PortName" as REG_SZ; none when empty.
  std::u16string portName = u"COM5";
};

class PanelStack {
 public:
  // Plugs the first panel.
  explicit PanelStack(PanelOptions panel = {}, const kmodel::KernelOptions& kernel = {});
  ~PanelStack();
  PanelStack(const PanelStack&) = delete;
  PanelStack& operator=(const PanelStack&) = delete;

  kmodel::Kernel& Kernel() { return *kernel_; }
  PDRIVER_OBJECT Driver() const { return driver_; }
  // Returns the new panel's number.
  size_t Plug(PanelOptions panel = {});
  kmodel::usb::UsbDevice& Usb(size_t panel = 0) { return *panels_[panel].usb; }
  // The panel's hardware key ("Device Parameters").
  std::u16string HardwareKey(size_t panel = 0) const;

  NTSTATUS Add(size_t panel = 0);
  // The driver's device object for the panel; null before Add and after removal.
  PDEVICE_OBJECT Fdo(size_t panel = 0) const { return panels_[panel].fdo; }
  PDEVICE_EXTENSION Extension(size_t panel = 0) const { return ExtensionOf(Fdo(panel)); }
  NTSTATUS Pnp(UCHAR minor, size_t panel = 0);
  NTSTATUS Start(size_t panel = 0) { return Pnp(IRP_MN_START_DEVICE, panel); }
  // REMOVE; afterwards the device object is gone.
  NTSTATUS Remove(size_t panel = 0);

  // Walks every allocation failure of an operation. The scenario runs on a fresh
  // stack once with nothing failing, then once for each allocation the operation
  // made in that run, with exactly that one failing; failing is 0 for the first run,
  // else the number of the failing allocation. The operation starts where the
  // scenario calls ArmFailure. Returns the number of allocations the operation makes.
  using FailureScenario = std::function<void(PanelStack& stack, uint64_t failing)>;
  static uint64_t WalkAllocationFailures(const FailureScenario& scenario);
  void ArmFailure();

 private:
  struct Panel {
    std::unique_ptr<kmodel::usb::UsbDevice> usb;
    std::u16string instancePath;
    PDEVICE_OBJECT fdo = nullptr;
  };
  std::unique_ptr<kmodel::Kernel> kernel_;
  PDRIVER_OBJECT driver_ = nullptr;
  std::vector<Panel> panels_;
  uint64_t failing_ = 0;
  uint64_t armedAt_ = 0;
};
