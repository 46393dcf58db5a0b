#pragma once
// The two bulk-IN read buffers, allocated at open and freed at close and removal.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

inline constexpr ULONG READ_BUFFER_BYTES = 4096;

// Allocates both buffers and starts the alternation at buffer 0. Without memory for
// both, neither is kept and STATUS_INSUFFICIENT_RESOURCES is returned.
NTSTATUS AllocateReadBuffers(PDEVICE_EXTENSION extension);
// Waits first until no read is in flight, then frees both buffers. PASSIVE_LEVEL.
void FreeReadBuffers(PDEVICE_EXTENSION extension);

// Takes the receive ring away from the receive path (under RxLock), then frees it.
void FreeReceiveRing(PDEVICE_EXTENSION extension);
