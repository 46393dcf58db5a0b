#pragma once
// Creating the driver's device for a panel. AddDevice itself is registered by
// driver entry (dispatch_routines.h): it creates the device, attaches it above the
// bus driver's physical device object, publishes the COM name and takes the bias
// reference. All at PASSIVE_LEVEL.

#include "driver/kernel_api.h"

// Creates "\Device\Mirecom<n>" with a fresh number, its extension zeroed and set to
// its creation values, and DeviceName holding a copy of the name. On failure
// nothing is left (number, buffers, object) and deviceObject is null.
NTSTATUS CreateSerialDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT* deviceObject);
