#pragma once
// The world of the managers' tests: a kernel, one bus device under the recording
// driver, and a Plug and Play manager for it. At the end the driver's device is
// removed if it is still there, and the physical device object deleted.

#include "kernel/testing/bus_driver.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/testing/pnp_manager.h"
#include "kernel/testing/recording_driver.h"

namespace kmodel {

struct ManagedDevice {
  explicit ManagedDevice(RecordingOptions options = {}, KernelOptions kernelOptions = {});
  ~ManagedDevice();
  ManagedDevice(const ManagedDevice&) = delete;
  ManagedDevice& operator=(const ManagedDevice&) = delete;

  // The recording driver's device, once added.
  PDEVICE_OBJECT Fdo() const { return pdo->AttachedDevice; }

  Kernel kernel;
  BusDriver bus;
  RecordingDriver driver;
  PnpManager pnp;
  PDEVICE_OBJECT pdo;
};

}  // namespace kmodel
