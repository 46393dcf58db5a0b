#pragma once
// Sending on the bulk-OUT pipe.

#include "driver/kernel_api.h"

// Sends length bytes of buffer on the pipe at endpointAddress on behalf of irp and
// returns at once. When it returns a failure status nothing was sent and no end of
// transfer follows; otherwise the transfer ends exactly once, later or already.
// At its end: when irp is the port's active write, the write queue is told;
// otherwise irp is a private request (a flow character) and is freed.
NTSTATUS StartBulkWrite(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID buffer, ULONG length,
                        ULONG endpointAddress);
