#pragma once
// The receive path: bytes from the panel go into the receive ring, or straight into
// the buffer of a read that waits with nothing buffered (direct mode). Reads are
// served in order from the read queue under the time-out rules of SERIAL_TIMEOUTS.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// One completed bulk-IN transfer, in arrival order, never two at once. DISPATCH_LEVEL.
void DeliverReceivedBytes(PDEVICE_EXTENSION extension, PUCHAR bytes, ULONG length);

// Relative due time, in 100-ns units (negative), of a total time-out of
// count × multiplier + constant milliseconds; saturates rather than wrapping into an
// absolute time in the past.
LONGLONG TotalTimeoutDueTime(ULONG count, ULONG multiplier, ULONG constant);
