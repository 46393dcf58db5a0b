#pragma once
// The read loop: while the port is open, one bulk-IN URB is in flight, and every
// block the panel sends is handed to the receive path in arrival order. The loop
// ends at the first completion after the port closed, the device was removed or
// powered down, when a read fails, or after the sixth USB-status failure in a row.
//
// Every URB the loop has in flight holds an outstanding-request reference and counts
// in PendingReads; a URB that completes re-arms the loop before it counts itself out,
// so PendingReads reaches 0 only when the loop has really ended. Whoever stops the
// loop sets its stop condition (PortOpen FALSE, Removed, PoweredDown) first, then
// aborts the pipe, and uses StopBulkRead to wait.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

inline constexpr ULONG READ_URB_BYTES = 2048;

// Starts the loop on the pipe of endpointAddress. A failure before the first URB
// went out (no pipe: STATUS_INVALID_PARAMETER; no memory) leaves nothing running;
// once sent, the URB's completion alone ends the loop, and the status the bus
// returned is returned.
NTSTATUS StartBulkRead(PDEVICE_OBJECT deviceObject, ULONG endpointAddress);

// Waits until no read URB is in flight, aborting the bulk-IN pipe again each time
// the wait runs UrbTimeoutMs long (a read re-armed just as the pipe was aborted
// would otherwise wait for a silent panel forever). The caller has set the loop's
// stop condition. PASSIVE_LEVEL.
void WaitForReadsToDrain(PDEVICE_OBJECT deviceObject);

// Records a failed transfer as an error event when the application waits for
// SERIAL_EV_ERR, and completes the armed wait. Up to DISPATCH_LEVEL.
void ReportTransferError(PDEVICE_EXTENSION extension);
