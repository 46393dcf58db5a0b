#pragma once
// Routines of the serial-port code that the framework calls: emptying the request
// queues, and the deferred routines of the four timers that AddDevice sets up.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// Cancels every queued and active request and the armed wait; called by cleanup,
// close, power-down and removal.
void CancelAllRequests(PDEVICE_OBJECT deviceObject);

// Takes the bytes of one completed bulk-IN transfer, in arrival order, never two
// deliveries at once. DISPATCH_LEVEL.
void DeliverReceivedBytes(PDEVICE_EXTENSION extension, PUCHAR bytes, ULONG length);

// Completes the armed wait once its result has been filled; nothing without one.
void CompleteActiveWait(PDEVICE_EXTENSION extension);

// Timer DPCs; the deferred context is the extension.
KDEFERRED_ROUTINE OnReadTotalTimeout;
KDEFERRED_ROUTINE OnReadIntervalTick;
KDEFERRED_ROUTINE OnWriteTotalTimeout;
KDEFERRED_ROUTINE OnRtsLowerTimer;
