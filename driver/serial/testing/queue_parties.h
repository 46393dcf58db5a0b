#pragma once
// For tests of the request queues: stand-in request kinds that wait the way the read,
// write and wait-on-mask paths do, so that every party that can finish a request is
// under the test's control.
//
// - Reads (IRP_MJ_READ) start pending with HOLD_BY_DEVICE and HOLD_BY_CANCEL and, as
//   configured, a total and an interval timer (each with its hold). Their cancel
//   routine and timer DPCs finish them through CompleteActiveRequest with a
//   synchronising step that takes the device's hold back, as a read in direct mode is.
// - Writes (IRP_MJ_WRITE) start pending with HOLD_BY_DEVICE and HOLD_BY_CANCEL; a
//   cancel drops only its own hold, the device's goes when the transfer ends.
// - A wait (sent as IRP_MJ_SHUTDOWN) is armed in ActiveWait at once.

#include <functional>

#include "driver/framework/device_extension.h"

namespace serial_test {

struct QueueParties {
  // Relative due times (100-ns units) of the read timers; 0: not set.
  LONGLONG totalDue = 0;
  LONGLONG intervalDue = 0;
  // Run once inside the next timer DPC, after its timer fired and before the DPC drops
  // its hold: stands for a party acting on another processor just then.
  std::function<void()> insideTimerDpc;
  // Bytes a started read reports so far.
  ULONG_PTR bytesSoFar = 5;
};

// Routes reads, writes and waits of the driver to the stand-in kinds above.
void InstallQueueParties(PDRIVER_OBJECT driver, PDEVICE_EXTENSION extension,
                         QueueParties* parties);

// The device's side: the active read is filled (drops HOLD_BY_DEVICE if still held).
void DeviceFinishesRead(PDEVICE_EXTENSION extension);
// The active write's transfer ends: with STATUS_CANCELLED when it was cancelled.
void WriteTransferEnds(PDEVICE_EXTENSION extension);

}  // namespace serial_test
