#pragma once
// Wait-on-mask: the event mask, the history of selected events not yet reported, and
// the one armed wait. Event sources record events under RxLock and, when that fills
// the armed wait's result, complete it once RxLock is released.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// Called holding RxLock: records the events that the mask selects and fills the armed
// wait's result when there is history. Returns whether the caller must complete the
// wait (CompleteActiveWait) once it has released RxLock.
bool RecordEventsLocked(PDEVICE_EXTENSION extension, ULONG events);

// Takes RxLock itself; completes a filled wait. Never called holding RxLock.
void RecordEvents(PDEVICE_EXTENSION extension, ULONG events);

// A failed bulk transfer: SERIAL_EV_ERR and SERIAL_ERROR_FRAMING, both only while the
// mask selects SERIAL_EV_ERR.
void RecordTransferError(PDEVICE_EXTENSION extension);

// The write queue has run empty: SERIAL_EV_TXEMPTY for a wait armed before the last
// write finished, then RTS may drop.
void CheckTxEmpty(PDEVICE_EXTENSION extension);
