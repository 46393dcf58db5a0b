// The stack of panel_stack.h.
#include "driver/framework/testing/panel_stack.h"

#include "driver/framework/driver_entry.h"
#include "driver/framework/panel_ids.h"
#include "kernel/model/registry_store.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

PanelStack::PanelStack(PanelOptions panel, const kmodel::KernelOptions& kernel)
    : kernel_(std::make_unique<kmodel::Kernel>(kernel)) {
  driver_ = kmodel::LoadDriver(DriverEntry, u"Talsen").driver;
  Plug(std::move(panel));
}

PanelStack::~PanelStack() {
  for (size_t panel = 0; panel < panels_.size(); ++panel) {
    if (panels_[panel].fdo) Remove(panel);
  }
  panels_.clear();
  kernel_.reset();
}

size_t PanelStack::Plug(PanelOptions options) {
  std::string number = std::to_string(panels_.size() + 1);
  Panel panel;
  panel.instancePath = u"USB\\VID_3A7C&PID_0101\\" + std::u16string(number.begin(), number.end());
  kmodel::usb::DeviceDescription description =
      kmodel::usb::PanelDescription(PANEL_VENDOR_ID, PANEL_PRODUCT_ID);
  if (!options.deviceDescriptor.empty()) description.device = options.deviceDescriptor;
  if (!options.configuration.empty()) description.configuration = options.configuration;
  panel.usb = std::make_unique<kmodel::usb::UsbDevice>(*kernel_, description, panel.instancePath);
  panels_.push_back(std::move(panel));
  if (!options.portName.empty()) {
    kernel_->Registry().SetValue(HardwareKey(panels_.size() - 1),
                                 kmodel::StringValue(u"PortName", options.portName));
  }
  return panels_.size() - 1;
}

std::u16string PanelStack::HardwareKey(size_t panel) const {
  return std::u16string(kmodel::kEnumRoot) + u"\\" + panels_[panel].instancePath +
         u"\\Device Parameters";
}

NTSTATUS PanelStack::Add(size_t panel) {
  PDEVICE_OBJECT pdo = panels_[panel].usb->Pdo();
  NTSTATUS status = kmodel::AddDevice(driver_, pdo);
  PDEVICE_OBJECT top = kmodel::TopOfStack(pdo);
  panels_[panel].fdo = top->DriverObject == driver_ ? top : nullptr;
  return status;
}

NTSTATUS PanelStack::Pnp(UCHAR minor, size_t panel) {
  return kmodel::SendPnp(panels_[panel].fdo, minor);
}

NTSTATUS PanelStack::Remove(size_t panel) {
  NTSTATUS status = Pnp(IRP_MN_REMOVE_DEVICE, panel);
  panels_[panel].fdo = nullptr;
  return status;
}

void PanelStack::ArmFailure() {
  kmodel::FaultInjector& faults = kernel_->Faults();
  armedAt_ = faults.AllocationCount();
  if (failing_) faults.FailNth(failing_);
}

uint64_t PanelStack::WalkAllocationFailures(const FailureScenario& scenario) {
  uint64_t count = 0;
  for (uint64_t failing = 0; failing == 0 || failing <= count; ++failing) {
    PanelStack stack;
    stack.failing_ = failing;
    scenario(stack, failing);
    if (failing == 0) count = stack.Kernel().Faults().AllocationCount() - stack.armedAt_;
  }
  return count;
}
