#pragma once
// The write path: writes and flushes served one at a time, in order, from the write
// queue; the active write is handed whole to the bulk-OUT transport.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// The transport's report that the transfer of irp has ended with status after bytes
// were counted. The active write is completed through the write queue (STATUS_CANCELLED
// when it was cancelled); any other request is a private one and is not touched here.
// Returns whether irp was the active write.
bool WriteTransferEnded(PDEVICE_EXTENSION extension, PIRP irp, NTSTATUS status, ULONG_PTR bytes);

// The write queue has run empty: settles the flow characters sent meanwhile.
void SettleTransmitter(PDEVICE_EXTENSION extension);

// Start routine for a flush that becomes active at an idle write queue.
NTSTATUS BeginFlush(PDEVICE_EXTENSION extension);
