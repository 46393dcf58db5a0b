#pragma once
// What a device object must not leave behind when it is deleted: requests still
// queued to it, a symbolic link or a SERIALCOMM value naming it, an enabled interface
// of its physical device. (Timers and DPCs inside its extension are found when the
// extension's memory is released.)

#include "kernel/device_object.h"

namespace kmodel {

// Reports each thing device leaves behind; called by IoDeleteDevice before it frees
// the device.
void CheckNothingLeftBy(PDEVICE_OBJECT device);

}  // namespace kmodel
