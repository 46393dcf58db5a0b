#include "kernel/testing/managed_device.h"

namespace kmodel {

ManagedDevice::ManagedDevice(RecordingOptions options, KernelOptions kernelOptions)
    : kernel(kernelOptions),
      driver(options),
      pnp(driver.Driver()),
      pdo(bus.CreatePdo(u"USB\\VID_0F0F&PID_0001\\1")) {}

ManagedDevice::~ManagedDevice() {
  if (Fdo()) pnp.Remove(pdo);
  bus.DeletePdo(pdo);
}

}  // namespace kmodel
