#pragma once
// The start routines, cancel routines and timer DPCs of the read, write, purge and
// mask queues, as the queue machinery and AddDevice refer to them.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"
#include "driver/serial/request_queues.h"

SERIAL_START_ROUTINE BeginRead;
SERIAL_START_ROUTINE BeginPurge;
SERIAL_START_ROUTINE BeginWrite;
SERIAL_START_ROUTINE BeginMaskRequest;
SERIAL_ADVANCE_ROUTINE AdvanceWriteQueue;

// Completes the armed wait once its result has been filled; nothing without one.
void CompleteActiveWait(PDEVICE_EXTENSION extension);

// Timer DPCs; the deferred context is the extension.
KDEFERRED_ROUTINE OnReadTotalTimeout;
KDEFERRED_ROUTINE OnReadIntervalTick;
KDEFERRED_ROUTINE OnWriteTotalTimeout;
KDEFERRED_ROUTINE OnRtsLowerTimer;
