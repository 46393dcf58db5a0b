/*
 * Moves received bytes to readers and handles the receive side of flow control.
 * DeliverReceivedBytes stores each delivery either in the ring or, while a read is waiting
 * (RxTarget points at its buffer rather than the ring), straight into that read's buffer.
 * StartRead first drains the ring into a new read and only then switches to this direct mode. A
 * waiting read ends by filling up, by cancel, or by its total or interval timer; the last three go
 * through FinishActiveRead, whose ReclaimDirectRead counts what was stored and returns to ring
 * mode. Holds on the peer are raised as the ring nears full and released once it drains to the XON
 * limit, and flow characters are sent only after every lock is released.
 */
#include "driver/serial/read_path.h"

#include <algorithm>
#include <cstring>

#include "driver/framework/dispatch_routines.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/request_accounting.h"
#include "driver/serial/line_control.h"
#include "driver/serial/port_state.h"
#include "driver/serial/request_queues.h"
#include "driver/serial/serial_routines.h"
#include "driver/serial/wait_on_mask.h"

namespace {

// The largest LONGLONG, used as the magnitude of the longest relative due time.
constexpr LONGLONG MAX_RELATIVE_DUE = 0x7FFFFFFFFFFFFFFF;

// Under RxLock: the ring, empty or not, becomes the buffer that bytes go to again.
void BackToRingMode(PDEVICE_EXTENSION extension) {
  // RxCount is zeroed because a read enters direct mode only after StartRead has emptied the ring
  // into it, so the reclaim and fill paths lose no ring bytes; on purge, the zeroing is the purge.
  extension->RxCount = 0;
  extension->RxTarget = extension->RxRing;
  extension->RxPut = extension->RxRing;
  extension->RxTake = extension->RxRing;
  extension->RxLast = extension->RxRing + extension->RxRingSize - 1;
}

// Under RxLock: releases the receive holds once the ring has drained to the XON limit.
// Returns whether an XON is to be sent once every lock is released; RXHOLD_XOFF goes
// only when that XON is settled, so every drain until then sends another.
bool ResumeReceptionLocked(PDEVICE_EXTENSION extension) {
  // Nothing is released while no hold is set or the ring holds more than XonLimit. With a
  // 16384-byte ring, XonLimit is 8192: at 8193 held bytes nothing changes, and at 8192 DTR and RTS
  // come back up. RXHOLD_DSR is left as it is.
  if (extension->RxHold == 0 ||
      static_cast<LONG>(extension->RxCount) > extension->PortHandFlow.XonLimit) {
    return false;
  }
  if (extension->RxHold & RXHOLD_DTR) {
    extension->RxHold &= ~RXHOLD_DTR;
    extension->ModemControl |= MODEM_CONTROL_DTR;
  }
  if (extension->RxHold & RXHOLD_RTS) {
    extension->RxHold &= ~RXHOLD_RTS;
    extension->ModemControl |= MODEM_CONTROL_RTS;
  }
  return (extension->RxHold & RXHOLD_XOFF) != 0;
}

// Under RxLock: copies count ring bytes from the take point to destination.
void CopyFromRing(PDEVICE_EXTENSION extension, PUCHAR destination, ULONG count) {
  // first is what fits before the wrap, and the rest comes from the ring's start. In a 16-byte
  // ring with the take point at index 12, taking 6 copies 4 then 2. RxCount is left to the caller,
  // who must not ask for more bytes than it holds.
  const ULONG first = std::min<ULONG>(count, static_cast<ULONG>(extension->RxLast - extension->RxTake + 1));
  std::memcpy(destination, extension->RxTake, first);
  std::memcpy(destination + first, extension->RxRing, count - first);
  // Whenever the copy wrapped or ended exactly at RxLast, the take point restarts at the ring's
  // start plus the wrapped part: index 2 after taking 6 in the example above, and index 0 after
  // taking 4.
  extension->RxTake = first < count || extension->RxTake + first > extension->RxLast
                          ? extension->RxRing + (count - first)
                          : extension->RxTake + first;
}

// Under RxLock: the queue-size request's new ring takes the held bytes in order.
PUCHAR ReplaceRing(PDEVICE_EXTENSION extension, PUCHAR ring, ULONG size) {
  PUCHAR old = extension->RxRing;
  const ULONG held = extension->RxCount;
  // CopyFromRing still reads from the old ring, because RxRing is replaced only after this copy;
  // the held bytes land in order from the new ring's start, and put follows just after them.
  if (old && held) CopyFromRing(extension, ring, held);
  extension->RxRingSize = size;
  extension->RxRing = ring;
  // No read is in direct mode here, because the queue-size request is itself ActiveRead.
  extension->RxTarget = ring;
  extension->RxTake = ring;
  extension->RxPut = ring + held;
  extension->RxLast = ring + size - 1;
  // The limits follow the new size as at open; the caller frees the returned old ring after
  // releasing the locks.
  extension->PortHandFlow.XoffLimit = static_cast<LONG>(size / 8);
  extension->PortHandFlow.XonLimit = static_cast<LONG>(size / 2);
  extension->RxNearFull = NearFullMark(size);
  return old;
}

// Takes ownership of the ring the caller allocated in Type3InputBuffer and clears that slot. The
// ring only ever grows: when the new size is not larger, or the port has no ring, the new buffer
// is freed instead and the request still succeeds.
NTSTATUS ResizeRing(PDEVICE_EXTENSION extension, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  auto ring = static_cast<PUCHAR>(location->Parameters.DeviceIoControl.Type3InputBuffer);
  location->Parameters.DeviceIoControl.Type3InputBuffer = nullptr;
  const ULONG size = static_cast<PSERIAL_QUEUE_SIZE>(irp->AssociatedIrp.SystemBuffer)->InSize;
  irp->IoStatus.Information = 0;
  irp->IoStatus.Status = STATUS_SUCCESS;
  PUCHAR unused = ring;
  bool sendXon = false;
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  // Growing raises XonLimit to size / 2, so the held bytes may now be under it. For example, 9000
  // bytes moved into a new 32768-byte ring meet XonLimit 16384, and the holds are released.
  if (ring && size > extension->RxRingSize && extension->RxRing) {
    unused = ReplaceRing(extension, ring, size);
    sendXon = ResumeReceptionLocked(extension);
  }
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
  // The unused ring is freed and the XON sent only after both locks are released.
  if (unused) ExFreePoolWithTag(unused, DRIVER_POOL_TAG);
  if (sendXon) SendFlowChar(extension, TRUE);
  return STATUS_SUCCESS;
}

// What TimingFor decided for one read: which timers to arm, whether the read ends with what the
// ring holds (returnAtOnce) or on its first bytes (earlyReturn), whether it is cut to one byte
// (shortened), and its due time and interval in 100-ns units.
struct ReadTiming {
  bool interval = false;
  bool total = false;
  bool returnAtOnce = false;
  bool earlyReturn = false;
  bool shortened = false;
  LONGLONG totalDue = 0;
  LONGLONG intervalSpan = 0;
};

// ReadIntervalTimeout MAXULONG with both total values 0 returns at once. MAXULONG with a constant
// other than MAXULONG returns on the first bytes or at the total timeout, and there a multiplier
// of MAXULONG cuts the read to one byte with the multiplier taken as 0. MAXULONG with constant
// MAXULONG arms no timer. Any other interval arms the interval timer when nonzero, and the total
// timer when either total value is nonzero.
ReadTiming TimingFor(const SERIAL_TIMEOUTS& timeouts, ULONG length) {
  ReadTiming timing;
  const ULONG interval = timeouts.ReadIntervalTimeout;
  ULONG multiplier = timeouts.ReadTotalTimeoutMultiplier;
  const ULONG constant = timeouts.ReadTotalTimeoutConstant;
  if (interval != 0 && interval != MAXULONG) {
    timing.interval = true;
    // Milliseconds become 100-ns units, so 50 ms gives 500,000.
    timing.intervalSpan = static_cast<LONGLONG>(interval) * 10'000;
  }
  if (interval == MAXULONG) {
    if (multiplier == 0 && constant == 0) {
      timing.returnAtOnce = true;
    } else if (constant != MAXULONG) {
      timing.total = true;
      timing.earlyReturn = true;
      // For example, interval MAXULONG, multiplier MAXULONG and constant 500 give a shortened read
      // whose total due time is -(500 × 10,000) = -5,000,000.
      if (multiplier == MAXULONG) {
        multiplier = 0;
        timing.shortened = true;
      }
    }
  } else if (multiplier != 0 || constant != 0) {
    timing.total = true;
  }
  if (timing.total) timing.totalDue = TotalTimeoutDueTime(length, multiplier, constant);
  return timing;
}

SERIAL_SYNC_ROUTINE ReclaimDirectRead;
DRIVER_CANCEL CancelActiveRead;

// Starts the active read. Returns its status; finished tells whether it ended now
// (the caller advances the queue) or waits.
NTSTATUS StartRead(PDEVICE_EXTENSION extension, PIRP irp, bool& finished) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  const ULONG length = location->Parameters.Read.Length;
  // Timers left by the previous read are stopped before this read arms its own.
  KeCancelTimer(&extension->ReadTotalTimer);
  KeCancelTimer(&extension->ReadIntervalTimer);

  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  // Timeouts are read under SettingsLock, which stays held until the read is set up.
  const ReadTiming timing = TimingFor(extension->PortTimeouts, length);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);

  auto buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  extension->ReadRemaining = length;
  // The ring is drained into the read first. With 10 bytes held and a 4-byte read, 4 are copied,
  // ReadRemaining is 0, and the read ends now with 6 left in the ring. With 3 held, the ring
  // empties and the read waits, so direct mode always starts on an empty ring.
  const ULONG drained = std::min(extension->RxCount, length);
  if (drained) {
    CopyFromRing(extension, buffer, drained);
    extension->RxCount -= drained;
    extension->ReadRemaining -= drained;
    irp->IoStatus.Information = drained;
  }

  // The read ends now when the timeouts say return at once, when the ring filled it, or when it
  // returns on its first bytes and some were drained.
  const bool doneNow = timing.returnAtOnce || extension->ReadRemaining == 0 ||
                       (timing.earlyReturn && irp->IoStatus.Information != 0);
  // Holds are cleared while the read is decided; they are set again only if it is left waiting.
  SetHolds(irp, 0);
  if (doneNow || irp->Cancel) {
    // Draining may have brought the ring down to the XON limit.
    const bool sendXon = ResumeReceptionLocked(extension);
    KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
    IoReleaseCancelSpinLock(cancelIrql);
    KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
    if (sendXon) SendFlowChar(extension, TRUE);
    finished = true;
    // A read cancelled now loses the bytes drained into it, as a cancelled read does.
    const NTSTATUS status = doneNow ? STATUS_SUCCESS : STATUS_CANCELLED;
    if (status == STATUS_CANCELLED) irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    return status;
  }

  if (timing.shortened) {
    // A shortened read gets here only with nothing drained, since earlyReturn would have ended it
    // otherwise, so it waits for one byte and RxLast below becomes the buffer's first byte.
    extension->ReadRemaining = 1;
    location->Parameters.Read.Length = 1;
  }
  const bool sendXon = ResumeReceptionLocked(extension);
  extension->DirectBytes = 0;
  // ReadProgress counts drained bytes as received, so with some drained the interval clock runs
  // from now rather than from the first new byte.
  extension->ReadProgress = static_cast<LONG>(irp->IoStatus.Information);
  // In direct mode, new bytes go after the drained ones, up to the last byte of the read's buffer.
  extension->RxTarget = buffer;
  extension->RxPut = buffer + irp->IoStatus.Information;
  extension->RxLast = buffer + location->Parameters.Read.Length - 1;
  // RxLock is released first, but the cancel spin lock stays held, so a delivery that fills the
  // read waits for that lock before completing it.
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);

  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelActiveRead);
  ULONG_PTR holds = HOLD_BY_DEVICE | HOLD_BY_CANCEL;
  if (timing.total) {
    holds |= HOLD_BY_TOTAL_TIMER;
    LARGE_INTEGER due;
    due.QuadPart = timing.totalDue;
    KeSetTimer(&extension->ReadTotalTimer, due, &extension->ReadTotalDpc);
  }
  if (timing.interval) {
    holds |= HOLD_BY_INTERVAL_TIMER;
    extension->ReadIntervalSpan = timing.intervalSpan;
    // Spans from the cutover up are checked on the slow poll; shorter ones are checked every tick.
    extension->IntervalPoll = timing.intervalSpan >= extension->IntervalPollCutover
                                  ? &extension->IntervalPollLong
                                  : &extension->IntervalPollShort;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // LastRxTime starts at arming, but OnReadIntervalTick times the read out only once
    // ReadProgress is nonzero.
    extension->LastRxTime = now.QuadPart;
    LARGE_INTEGER due;
    due.QuadPart = *extension->IntervalPoll;
    KeSetTimer(&extension->ReadIntervalTimer, due, &extension->ReadIntervalDpc);
  }
  // The timers' DPCs need the cancel spin lock, held here, before they can look.
  SetHolds(irp, holds);
  IoReleaseCancelSpinLock(cancelIrql);
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
  if (sendXon) SendFlowChar(extension, TRUE);
  finished = false;
  return STATUS_PENDING;
}

// Under the cancel spin lock: takes the active read back from direct mode with every
// byte stored into it counted.
void ReclaimDirectRead(PDEVICE_EXTENSION extension) {
  // Still being in direct mode means the read was not filled, so its byte count is its length less
  // the room left. A 10-byte read with RxPut at buffer + 7 and RxLast at buffer + 9 has 3 bytes of
  // room, so Information is 7. When a delivery has already filled it, the ring is back in use,
  // nothing changes here, and the device's hold stays for that delivery's completion.
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  if (extension->RxTarget != extension->RxRing) {
    PIRP read = extension->ActiveRead;
    const ULONG length = IoGetCurrentIrpStackLocation(read)->Parameters.Read.Length;
    read->IoStatus.Information = length - static_cast<ULONG>(extension->RxLast - extension->RxPut + 1);
    BackToRingMode(extension);
    SetHolds(read, HoldsOf(read) & ~HOLD_BY_DEVICE);
  }
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
}

// This is the shared end of a waiting read for cancel and both timers. hold is the one the caller
// releases, ReclaimDirectRead takes the read back, and BeginRead starts the next queued read.
void FinishActiveRead(PDEVICE_EXTENSION extension, KIRQL cancelIrql, NTSTATUS status,
                      ULONG_PTR hold) {
  CompleteActiveRequest(extension, ReclaimDirectRead, cancelIrql, status, &extension->ActiveRead,
                        &extension->ReadBacklog, &extension->ReadIntervalTimer,
                        &extension->ReadTotalTimer, BeginRead, AdvanceQueue, hold);
}

void CancelActiveRead(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // The marker lets an interval tick that still finds this read active end it as cancelled too.
  extension->ReadProgress = READ_END_CANCEL;
  FinishActiveRead(extension, irp->CancelIrql, STATUS_CANCELLED, HOLD_BY_CANCEL);
}

void RearmIntervalTimer(PDEVICE_EXTENSION extension) {
  LARGE_INTEGER due;
  due.QuadPart = *extension->IntervalPoll;
  KeSetTimer(&extension->ReadIntervalTimer, due, &extension->ReadIntervalDpc);
}

// Direct mode: the bytes land in the waiting read. Called holding RxLock; returns
// whether the read is now filled (RxLock still held; the caller completes it).
bool StoreDirect(PDEVICE_EXTENSION extension, const UCHAR* bytes, ULONG count) {
  // Bytes are stored here only while at least one byte of room is left afterwards, so filling the
  // read always takes the branch below. With put at buffer + 5 and RxLast at buffer + 9, 4 bytes
  // are stored (put becomes buffer + 9), while 5 bytes fill the read.
  if (extension->RxPut + count <= extension->RxLast) {
    std::memcpy(extension->RxPut, bytes, count);
    extension->RxPut += count;
    extension->DirectBytes += count;
    // RxCount counts bytes stored into the read too; BackToRingMode zeroes it when the read is
    // taken back.
    extension->RxCount += count;
    return false;
  }
  const ULONG room = static_cast<ULONG>(extension->RxLast - extension->RxPut + 1);
  std::memcpy(extension->RxPut, bytes, room);
  extension->DirectBytes += room;
  PIRP read = extension->ActiveRead;
  // Once filled, the read reports its full length, and the ring, emptied by StartRead, takes the
  // rest of the delivery.
  read->IoStatus.Information = IoGetCurrentIrpStackLocation(read)->Parameters.Read.Length;
  BackToRingMode(extension);
  const ULONG rest = count - room;
  // A rest as large as the ring itself would overrun it: it is dropped as an overrun.
  if (rest >= extension->RxRingSize) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&extension->PortStats.BufferOverrunErrorCount));
    InterlockedOr(reinterpret_cast<volatile LONG*>(&extension->ErrorFlags), SERIAL_ERROR_QUEUEOVERRUN);
  } else if (rest) {
    std::memcpy(extension->RxRing, bytes + room, rest);
    extension->RxPut = extension->RxRing + rest;
    extension->RxCount = rest;
  }
  return true;
}

// Work found under RxLock that is done only after RxLock is released: completing the filled read,
// completing the wait, sending XOFF, and, on an overrun with SERIAL_ERROR_ABORT, cancelling all
// reads and writes.
struct StoreOutcome {
  bool readFilled = false;
  bool waitFilled = false;
  bool sendXoff = false;
  bool abortAll = false;
};

// Ring mode, holding RxLock, with the settings as they stood at the delivery.
void StoreInRing(PDEVICE_EXTENSION extension, const UCHAR* bytes, ULONG count,
                 const SERIAL_HANDFLOW& flow, const SERIAL_CHARS& chars, StoreOutcome& outcome) {
  // The stop level is XoffLimit short of full, which is 16384 − 2048 = 14336 bytes with the
  // defaults. Each hold is raised only once, when this delivery would bring the ring to that
  // level, and XOFF is asked for only when its hold is new.
  const LONG stop = static_cast<LONG>(extension->RxRingSize) - flow.XoffLimit;
  const bool reachesStop = static_cast<LONG>(extension->RxCount + count) >= stop;
  if ((flow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE &&
      !(extension->RxHold & RXHOLD_DTR) && reachesStop) {
    extension->RxHold |= RXHOLD_DTR;
    extension->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_DTR);
  }
  if ((flow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_RTS_HANDSHAKE &&
      !(extension->RxHold & RXHOLD_RTS) && reachesStop) {
    extension->RxHold |= RXHOLD_RTS;
    extension->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_RTS);
  }
  if ((flow.FlowReplace & SERIAL_AUTO_RECEIVE) && !(extension->RxHold & RXHOLD_XOFF) &&
      reachesStop) {
    extension->RxHold |= RXHOLD_XOFF;
    outcome.sendXoff = true;
  }
  // A delivery is kept only whole, and only while it leaves at least one byte free: in a 16-byte
  // ring holding 10 bytes, 5 more are stored but 6 are an overrun.
  if (extension->RxCount + count < extension->RxRingSize) {
    const ULONG first = std::min<ULONG>(count, static_cast<ULONG>(extension->RxLast - extension->RxPut + 1));
    std::memcpy(extension->RxPut, bytes, first);
    std::memcpy(extension->RxRing, bytes + first, count - first);
    // The put point follows the same wrap rule that CopyFromRing uses for the take point.
    extension->RxPut = first < count || extension->RxPut + first > extension->RxLast
                           ? extension->RxRing + (count - first)
                           : extension->RxPut + first;
    extension->RxCount += count;
    // RX80FULL is recorded on every delivery that leaves the ring at or above the near-full mark,
    // which is 13312 bytes with the defaults.
    if (extension->RxCount >= extension->RxNearFull) {
      outcome.waitFilled = RecordEventsLocked(extension, SERIAL_EV_RX80FULL);
    }
    return;
  }
  // Overrun: the whole delivery is dropped and recorded.
  InterlockedIncrement(reinterpret_cast<volatile LONG*>(&extension->PortStats.BufferOverrunErrorCount));
  InterlockedOr(reinterpret_cast<volatile LONG*>(&extension->ErrorFlags), SERIAL_ERROR_QUEUEOVERRUN);
  if (flow.FlowReplace & SERIAL_ERROR_CHAR) {
    // The error character replaces the last byte stored, the one before RxPut, wrapping to RxLast
    // when RxPut is at the ring's start.
    PUCHAR last = extension->RxPut == extension->RxRing ? extension->RxLast : extension->RxPut - 1;
    *last = chars.ErrorChar;
  }
  outcome.abortAll = (flow.ControlHandShake & SERIAL_ERROR_ABORT) != 0;
}

}  // namespace

LONGLONG TotalTimeoutDueTime(ULONG count, ULONG multiplier, ULONG constant) {
  // N × M + C fits in 64 bits (at most 2^64 - 2^32); in 100-ns units it may not, and
  // is held at the longest relative time instead.
  const ULONGLONG milliseconds = static_cast<ULONGLONG>(count) * multiplier + constant;
  constexpr ULONGLONG kLongestMilliseconds = static_cast<ULONGLONG>(MAX_RELATIVE_DUE) / 10'000;
  const LONGLONG magnitude = milliseconds > kLongestMilliseconds
                                 ? MAX_RELATIVE_DUE
                                 : static_cast<LONGLONG>(milliseconds * 10'000);
  // A negative value is a relative due time. For example, 100 bytes at 10 ms each plus 50 ms is
  // 1050 ms, returned as -10,500,000.
  return -magnitude;
}

NTSTATUS DispatchRead(PDEVICE_OBJECT deviceObject, PIRP irp) {
  const NTSTATUS status = AdmitRequest(deviceObject, irp);
  if (!NT_SUCCESS(status)) return status;
  irp->IoStatus.Information = 0;
  // A zero-length read is completed at once without touching the queue, and gives back the I/O
  // reference it was admitted with.
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length == 0) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ReleaseIoReference(deviceObject);
    return STATUS_SUCCESS;
  }
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  return QueueOrStart(extension, irp, &extension->ReadBacklog, &extension->ActiveRead, BeginRead);
}

// Runs the active request and each one after it until a read is left waiting. Queue-size requests
// share this queue, so the ring is replaced only while no read is active. The status returned is
// the first request's.
NTSTATUS BeginRead(PDEVICE_EXTENSION extension) {
  NTSTATUS first = STATUS_SUCCESS;
  bool firstHandled = false;
  for (PIRP irp = extension->ActiveRead; irp;) {
    NTSTATUS status;
    bool finished = true;
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      status = ResizeRing(extension, irp);
    } else {
      status = StartRead(extension, irp, finished);
    }
    if (!firstHandled) first = status;
    firstHandled = true;
    if (!finished) break;
    // AdvanceQueue puts the next request, or null, in irp.
    AdvanceQueue(&extension->ActiveRead, &extension->ReadBacklog, &irp, TRUE, extension);
  }
  return first;
}

void OnReadTotalTimeout(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  UNREFERENCED_PARAMETER(dpc);
  UNREFERENCED_PARAMETER(argument1);
  UNREFERENCED_PARAMETER(argument2);
  auto extension = static_cast<PDEVICE_EXTENSION>(context);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // There is nothing to do when no read is active by the time the lock is held.
  if (!extension->ActiveRead) {
    IoReleaseCancelSpinLock(irql);
    return;
  }
  // The marker tells a later interval tick that finds this read still active to end it with
  // STATUS_TIMEOUT too.
  extension->ReadProgress = READ_END_TOTAL;
  FinishActiveRead(extension, irql, STATUS_TIMEOUT, HOLD_BY_TOTAL_TIMER);
}

void OnReadIntervalTick(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  UNREFERENCED_PARAMETER(dpc);
  UNREFERENCED_PARAMETER(argument1);
  UNREFERENCED_PARAMETER(argument2);
  auto extension = static_cast<PDEVICE_EXTENSION>(context);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (!extension->ActiveRead) {
    IoReleaseCancelSpinLock(irql);
    return;
  }
  // A marker means cancel, the total timer or a filling delivery has already ended the read; this
  // tick ends it with the matching status under the interval timer's own hold.
  switch (extension->ReadProgress) {
    case READ_END_TOTAL:
      FinishActiveRead(extension, irql, STATUS_TIMEOUT, HOLD_BY_INTERVAL_TIMER);
      return;
    case READ_END_DONE:
      FinishActiveRead(extension, irql, STATUS_SUCCESS, HOLD_BY_INTERVAL_TIMER);
      return;
    case READ_END_CANCEL:
      FinishActiveRead(extension, irql, STATUS_CANCELLED, HOLD_BY_INTERVAL_TIMER);
      return;
    default:
      break;
  }
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  // DirectBytes counts the bytes StoreDirect put into the read since the last tick; it is taken
  // and zeroed under RxLock.
  const ULONG fresh = extension->DirectBytes;
  extension->DirectBytes = 0;
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  // Fresh bytes restart the interval clock. With none, the read times out only after it has had a
  // byte (ReadProgress nonzero) and the gap has reached the span, so a 100 ms interval (1,000,000
  // units) ends the read at the first tick 100 ms or more after the last bytes seen.
  if (fresh) {
    extension->ReadProgress = static_cast<LONG>(fresh);
    extension->LastRxTime = now.QuadPart;
  } else if (extension->ReadProgress != 0 &&
             now.QuadPart - extension->LastRxTime >= extension->ReadIntervalSpan) {
    FinishActiveRead(extension, irql, STATUS_TIMEOUT, HOLD_BY_INTERVAL_TIMER);
    return;
  }
  // The interval starts only with the read's first byte.
  RearmIntervalTimer(extension);
  IoReleaseCancelSpinLock(irql);
}

void DeliverReceivedBytes(PDEVICE_EXTENSION extension, PUCHAR bytes, ULONG length) {
  // The settings as they stand now, taken in the lock order before RxLock.
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  // The settings are copied, so the whole delivery is judged by one set of them even if they
  // change meanwhile.
  const SERIAL_HANDFLOW flow = extension->PortHandFlow;
  const SERIAL_CHARS chars = extension->PortChars;
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);

  bool xonSeen = false, xoffSeen = false, eventSeen = false;
  // The whole delivery is scanned before storing. A byte matching XonChar counts only as XON,
  // ahead of XOFF and the event character when those characters coincide. Flow characters are
  // stored like any other byte.
  for (ULONG i = 0; i < length; ++i) {
    if (bytes[i] == chars.XonChar) {
      xonSeen = true;
    } else if (bytes[i] == chars.XoffChar) {
      xoffSeen = true;
    } else if (bytes[i] == chars.EventChar) {
      eventSeen = true;
    }
  }

  StoreOutcome outcome;
  bool discard = false;
  // UpdateModemState takes RxLock itself, so it runs before RxLock is held here. While the DSR
  // hold is set the whole delivery is discarded, but its flow characters and events below still
  // count.
  if (flow.ControlHandShake & SERIAL_DSR_SENSITIVITY) {
    UpdateModemState(extension);
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&extension->RxLock);
    discard = (extension->RxHold & RXHOLD_DSR) != 0;
    KeReleaseSpinLock(&extension->RxLock, irql);
  }

  bool lowerRts = false;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&extension->RxLock);
  // An RxTarget other than the ring means a read is waiting in direct mode.
  if (!discard && length && extension->RxRing) {
    if (extension->RxTarget != extension->RxRing) {
      outcome.readFilled = StoreDirect(extension, bytes, length);
    } else {
      StoreInRing(extension, bytes, length, flow, chars, outcome);
    }
  }
  if (flow.FlowReplace & SERIAL_AUTO_TRANSMIT) {
    // XOFF wins when a delivery holds both XON and XOFF; in transmit-toggle mode, RTS is then
    // scheduled to drop.
    if (xoffSeen) {
      extension->TxHold |= TXHOLD_XOFF;
      lowerRts = (flow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_TRANSMIT_TOGGLE;
    } else if (xonSeen) {
      extension->TxHold &= ~TXHOLD_XOFF;
    }
  }
  ULONG events = 0;
  if (length) events |= SERIAL_EV_RXCHAR;
  if (eventSeen) events |= SERIAL_EV_RXFLAG;
  // Events are recorded only while an event mask is set.
  if (extension->EventMask && events && RecordEventsLocked(extension, events)) {
    outcome.waitFilled = true;
  }
  KeReleaseSpinLock(&extension->RxLock, irql);

  // The filled read is completed under the cancel spin lock with the device's hold; READ_END_DONE
  // lets a later interval tick end it with success as well.
  if (outcome.readFilled) {
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    extension->ReadProgress = READ_END_DONE;
    CompleteActiveRequest(extension, nullptr, cancelIrql, STATUS_SUCCESS, &extension->ActiveRead,
                          &extension->ReadBacklog, &extension->ReadIntervalTimer,
                          &extension->ReadTotalTimer, BeginRead, AdvanceQueue, HOLD_BY_DEVICE);
  }
  // The remaining work follows in this order after every lock is released, as flow characters
  // require.
  if (outcome.sendXoff) SendFlowChar(extension, FALSE);
  if (lowerRts) ScheduleRtsLower(extension);
  if (outcome.waitFilled) CompleteActiveWait(extension);
  // With SERIAL_ERROR_ABORT, an overrun cancels the queued and active writes, then the reads.
  if (outcome.abortAll) {
    CancelQueueAndActive(extension->DeviceObject, &extension->WriteBacklog, &extension->ActiveWrite);
    CancelQueueAndActive(extension->DeviceObject, &extension->ReadBacklog, &extension->ActiveRead);
  }
}

// Runs each queued purge in turn. The abort bits cancel their queue and its active request.
// RXCLEAR empties the ring only when no read is in direct mode, and it may release the receive
// holds, with the XON sent after the locks are released. Each purge succeeds with no bytes, and
// the next one is taken from PurgeBacklog.
NTSTATUS BeginPurge(PDEVICE_EXTENSION extension) {
  for (PIRP irp = extension->ActivePurge; irp;) {
    // The purge mask is the first ULONG of the system buffer.
    const ULONG mask = *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
    PDEVICE_OBJECT deviceObject = extension->DeviceObject;
    if (mask & SERIAL_PURGE_TXABORT) {
      CancelQueueAndActive(deviceObject, &extension->WriteBacklog, &extension->ActiveWrite);
    }
    if (mask & SERIAL_PURGE_RXABORT) {
      CancelQueueAndActive(deviceObject, &extension->ReadBacklog, &extension->ActiveRead);
    }
    bool sendXon = false;
    if (mask & SERIAL_PURGE_RXCLEAR) {
      KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
      KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
      // A read waiting in direct mode keeps what was stored into it.
      if (extension->RxRing && extension->RxTarget == extension->RxRing) {
        BackToRingMode(extension);
        sendXon = ResumeReceptionLocked(extension);
      }
      KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
      KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
    }
    if (sendXon) SendFlowChar(extension, TRUE);
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = STATUS_SUCCESS;
    AdvanceQueue(&extension->ActivePurge, &extension->PurgeBacklog, &irp, TRUE, extension);
  }
  return STATUS_SUCCESS;
}
