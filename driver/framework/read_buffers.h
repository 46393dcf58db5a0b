#pragma once
// The two bulk-IN read buffers, allocated at open and freed at close and removal.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// Waits first until no read is in flight, then frees both buffers. PASSIVE_LEVEL.
void FreeReadBuffers(PDEVICE_EXTENSION extension);
