/*
 * Sets up the port's state words when the device is created, brings them back to their open state
 * on each open, and clears the line state on close. Open and close take SettingsLock, then the
 * cancel spin lock (open only), then RxLock, and they call helpers that take their own locks only
 * while no lock is held. The interval-poll values set here are the ones the read path chooses
 * between when it arms an interval timeout.
 */
#include "driver/serial/port_state.h"

#include "driver/serial/line_control.h"
#include "driver/serial/serial_routines.h"

void InitializeSerialPortState(PDEVICE_EXTENSION extension) {
  KeInitializeSpinLock(&extension->SettingsLock);
  KeInitializeSpinLock(&extension->RxLock);
  InitializeListHead(&extension->ReadBacklog);
  InitializeListHead(&extension->WriteBacklog);
  InitializeListHead(&extension->MaskBacklog);
  InitializeListHead(&extension->PurgeBacklog);

  KeInitializeTimer(&extension->ReadTotalTimer);
  KeInitializeDpc(&extension->ReadTotalDpc, OnReadTotalTimeout, extension);
  KeInitializeTimer(&extension->ReadIntervalTimer);
  KeInitializeDpc(&extension->ReadIntervalDpc, OnReadIntervalTick, extension);
  KeInitializeTimer(&extension->WriteTotalTimer);
  KeInitializeDpc(&extension->WriteTotalDpc, OnWriteTotalTimeout, extension);
  KeInitializeTimer(&extension->RtsLowerTimer);
  KeInitializeDpc(&extension->RtsLowerDpc, OnRtsLowerTimer, extension);

  // One clock tick, one second (both relative), and the span from which the slow
  // poll is good enough: 20 s.
  extension->IntervalPollShort = -1;
  extension->IntervalPollLong = -10'000'000;
  extension->IntervalPollCutover = 200'000'000;
  // The slow poll is the default; StartRead points this at the short poll whenever a read's
  // interval span is under the cutover, so a 100 ms interval (1,000,000 units) polls every tick
  // while 25 s (250,000,000) polls once a second.
  extension->IntervalPoll = &extension->IntervalPollLong;

  extension->BaudSetting = INITIAL_BAUD_RATE;
  extension->SettableBauds = INITIAL_SETTABLE_BAUDS;
  extension->LineControlImage = INITIAL_LINE_CONTROL;
  extension->ModemControl = MODEM_CONTROL_DTR;
  extension->ModemStatus = SERIAL_MSR_DSR;
  extension->PortChars.XonChar = XON_CHARACTER;
  extension->PortChars.XoffChar = XOFF_CHARACTER;
  extension->PortHandFlow.ControlHandShake = SERIAL_DTR_CONTROL;
  extension->PortHandFlow.FlowReplace = SERIAL_RTS_CONTROL;
}

void SetUpOpenedPort(PDEVICE_EXTENSION extension, PUCHAR ring, ULONG size) {
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  extension->RxRing = ring;
  extension->RxRingSize = size;
  extension->RxTarget = ring;
  extension->RxPut = ring;
  extension->RxTake = ring;
  // RxLast is the ring's last byte, inclusive, so the ring runs from RxRing through RxLast.
  extension->RxLast = ring + size - 1;
  extension->RxCount = 0;
  extension->RxNearFull = NearFullMark(size);
  extension->EventMask = 0;
  extension->EventHistory = 0;
  extension->WaitResultSlot = nullptr;
  extension->XonOutstanding = FALSE;
  extension->XoffOutstanding = FALSE;
  extension->TxQueuedBytes = 0;
  extension->InsertEscape = 0;
  // With the default 16384-byte ring, XON is due once the ring drains to 8192 bytes and XOFF once
  // 16384 − 2048 = 14336 bytes are held; NearFullMark gives 13312 for RX80FULL.
  extension->PortHandFlow.XonLimit = static_cast<LONG>(size / 2);
  extension->PortHandFlow.XoffLimit = static_cast<LONG>(size / 8);
  // Cleared interlocked because the receive path sets these flags with InterlockedOr.
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&extension->ErrorFlags), 0);
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(cancelIrql);
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
  // Called after every lock is released, since the counters need none.
  ResetPortStats(extension);
}

void ResetClosedPort(PDEVICE_EXTENSION extension) {
  // Called before any lock is taken, because ClearBreak takes what it needs itself.
  ClearBreak(extension);
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  extension->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_RTS);
  extension->RxHold = 0;
  extension->TxHold = 0;
  // Zeroing the whole structure also zeroes XonLimit and XoffLimit; the next SetUpOpenedPort sets
  // them again from the ring size.
  extension->PortHandFlow = SERIAL_HANDFLOW{};
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
}

void ResetPortStats(PDEVICE_EXTENSION extension) {
  // Read and cleared without a lock; each counter is one word that changes by
  // single interlocked increments.
  volatile LONG* counters[] = {
      reinterpret_cast<volatile LONG*>(&extension->PortStats.ReceivedCount),
      reinterpret_cast<volatile LONG*>(&extension->PortStats.TransmittedCount),
      reinterpret_cast<volatile LONG*>(&extension->PortStats.FrameErrorCount),
      reinterpret_cast<volatile LONG*>(&extension->PortStats.SerialOverrunErrorCount),
      reinterpret_cast<volatile LONG*>(&extension->PortStats.BufferOverrunErrorCount),
      reinterpret_cast<volatile LONG*>(&extension->PortStats.ParityErrorCount),
  };
  for (volatile LONG* counter : counters) InterlockedExchange(counter, 0);
}
