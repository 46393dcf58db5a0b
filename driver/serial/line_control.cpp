/*
 * Applies flow-control settings to the port's modem-control image and its receive and transmit
 * holds, and sends single XON or XOFF characters over the bulk-out endpoint. ApplyHandFlow takes
 * SettingsLock, then the cancel spin lock, then RxLock. Under them it compares the old handflow
 * with the new one to decide DTR, RTS and the XOFF/XON holds, and then stores the new handflow.
 * Any flow character is sent only after all three locks are released. The RTS helpers handle
 * transmit-toggle mode. UpdateModemState recomputes holds from the modem status and defers any RTS
 * lowering to a zero-delay timer whose DPC takes the locks itself.
 */
#include "driver/serial/line_control.h"

#include "driver/framework/bulk_transport.h"
#include "driver/serial/port_state.h"
#include "driver/serial/serial_routines.h"

namespace {

// Edits only the ModemControl image byte.
void SetLine(PDEVICE_EXTENSION extension, UCHAR line, bool on) {
  if (on) {
    extension->ModemControl |= line;
  } else {
    extension->ModemControl &= static_cast<UCHAR>(~line);
  }
}

// DTR or RTS used to hold the peer off: the hold goes on at the stop mark and comes
// off only once the ring has drained to the XON limit.
void HandshakeLine(PDEVICE_EXTENSION extension, ULONG hold, UCHAR line, bool full,
                   LONG xonLimit) {
  if (full) {
    extension->RxHold |= hold;
    SetLine(extension, line, false);
  } else if ((extension->RxHold & hold) == 0) {
    SetLine(extension, line, true);
  } else if (static_cast<LONG>(extension->RxCount) <= xonLimit) {
    extension->RxHold &= ~hold;
    SetLine(extension, line, true);
  }
}

}  // namespace

void ApplyHandFlow(PDEVICE_EXTENSION extension, const SERIAL_HANDFLOW& newFlow) {
  bool sendXoff = false;
  bool sendXon = false;
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);

  const SERIAL_HANDFLOW old = extension->PortHandFlow;
  // On a closed port every section below is applied whether or not its bits changed.
  const bool all = !ReadBooleanNoFence(&extension->PortOpen);
  auto changed = [&](ULONG oldBits, ULONG newBits, ULONG mask) {
    return all || ((oldBits ^ newBits) & mask) != 0;
  };
  // A closed port has no ring, so nothing it holds can be near full.
  const LONG stop = static_cast<LONG>(extension->RxRingSize) - newFlow.XoffLimit;
  // For example, ring 16384 with XoffLimit 2048 puts the stop mark at 14336: a count of 14336 is
  // full and 14335 is not.
  const bool full = extension->RxRing && static_cast<LONG>(extension->RxCount) >= stop;

  if (changed(old.ControlHandShake, newFlow.ControlHandShake, SERIAL_DTR_MASK)) {
    switch (newFlow.ControlHandShake & SERIAL_DTR_MASK) {
      case SERIAL_DTR_CONTROL:
        extension->RxHold &= ~RXHOLD_DTR;
        SetLine(extension, MODEM_CONTROL_DTR, true);
        break;
      case SERIAL_DTR_HANDSHAKE:
        HandshakeLine(extension, RXHOLD_DTR, MODEM_CONTROL_DTR, full, newFlow.XonLimit);
        break;
      // Any other DTR mode drops the DTR hold and lowers the line.
      default:
        extension->RxHold &= ~RXHOLD_DTR;
        SetLine(extension, MODEM_CONTROL_DTR, false);
        break;
    }
  }

  if (changed(old.FlowReplace, newFlow.FlowReplace, SERIAL_RTS_MASK)) {
    switch (newFlow.FlowReplace & SERIAL_RTS_MASK) {
      case SERIAL_RTS_CONTROL:
        extension->RxHold &= ~RXHOLD_RTS;
        SetLine(extension, MODEM_CONTROL_RTS, true);
        break;
      case SERIAL_RTS_HANDSHAKE:
        HandshakeLine(extension, RXHOLD_RTS, MODEM_CONTROL_RTS, full, newFlow.XonLimit);
        break;
      case SERIAL_TRANSMIT_TOGGLE:
        extension->RxHold &= ~RXHOLD_RTS;
        // The RTS timer reads the mode, so it is in force before RTS is decided.
        extension->PortHandFlow.FlowReplace =
            (extension->PortHandFlow.FlowReplace & ~SERIAL_RTS_MASK) | SERIAL_TRANSMIT_TOGGLE;
        // RTS stays up while a write is in progress, or while a queued write can proceed because
        // no transmit hold is set.
        if (extension->ActiveWrite ||
            (!IsListEmpty(&extension->WriteBacklog) && extension->TxHold == 0)) {
          SetLine(extension, MODEM_CONTROL_RTS, true);
        } else {
          MaybeLowerRtsLocked(extension);
        }
        break;
      default:
        extension->RxHold &= ~RXHOLD_RTS;
        SetLine(extension, MODEM_CONTROL_RTS, false);
        break;
    }
  }

  // Acts only on a change of the auto-receive bit. Turning it on while full holds the peer with
  // XOFF; turning it off with an XOFF hold pending sends XON.
  if (changed(old.FlowReplace, newFlow.FlowReplace, SERIAL_AUTO_RECEIVE)) {
    if (newFlow.FlowReplace & SERIAL_AUTO_RECEIVE) {
      if (full) {
        extension->RxHold |= RXHOLD_XOFF;
        sendXoff = true;
      }
    } else if (extension->RxHold & RXHOLD_XOFF) {
      extension->RxHold &= ~RXHOLD_XOFF;
      sendXon = true;
    }
  }

  // Turning auto transmit off while transmission is held by XOFF releases that hold and sends XON.
  if (changed(old.FlowReplace, newFlow.FlowReplace, SERIAL_AUTO_TRANSMIT) &&
      (newFlow.FlowReplace & SERIAL_AUTO_TRANSMIT) == 0 && (extension->TxHold & TXHOLD_XOFF)) {
    extension->TxHold &= ~TXHOLD_XOFF;
    sendXon = true;
  }

  // The whole structure is stored last, replacing the early write made in the transmit-toggle
  // case.
  extension->PortHandFlow = newFlow;
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(cancelIrql);
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);

  // Sending happens outside the locks because SendFlowChar takes the cancel lock and RxLock
  // itself. If both flags are set, XOFF goes before XON.
  if (sendXoff) SendFlowChar(extension, FALSE);
  if (sendXon) SendFlowChar(extension, TRUE);
}

void SendFlowChar(PDEVICE_EXTENSION extension, BOOLEAN xon) {
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  // The flags are set before the request is allocated, so they remain set when allocation or
  // sending fails.
  extension->XonOutstanding = xon;
  extension->XoffOutstanding = !xon;
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(cancelIrql);

  PDEVICE_OBJECT deviceObject = extension->DeviceObject;
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(deviceObject->StackSize + 1), FALSE);
  if (!irp) return;
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  // The character is read under SettingsLock, where the other settings writers in this file also
  // hold it.
  const UCHAR character = xon ? extension->PortChars.XonChar : extension->PortChars.XoffChar;
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
  // The byte travels inside its own request, which lives until the transfer ends.
  auto byte = reinterpret_cast<PUCHAR>(&irp->Tail.Overlay.DriverContext[0]);
  *byte = character;
  NTSTATUS status = StartBulkWrite(deviceObject, irp, byte, 1, extension->BulkOutAddress);
  // Not sent: no end of transfer will free it.
  if (!NT_SUCCESS(status)) IoFreeIrp(irp);
}

// Does nothing unless a break hold is set.
void ClearBreak(PDEVICE_EXTENSION extension) {
  KIRQL settingsIrql = KeAcquireSpinLockRaiseToDpc(&extension->SettingsLock);
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  if (extension->TxHold & TXHOLD_BREAK) {
    extension->TxHold &= ~TXHOLD_BREAK;
    extension->LineControlImage &= static_cast<UCHAR>(~LINE_CONTROL_BREAK);
    // RTS is left up only while a write is active and nothing holds transmission; otherwise the
    // transmit-toggle rules decide.
    if (!(extension->TxHold == 0 && extension->ActiveWrite)) MaybeLowerRtsLocked(extension);
  }
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(cancelIrql);
  KeReleaseSpinLock(&extension->SettingsLock, settingsIrql);
}

// The caller holds the cancel spin lock and RxLock. RTS is lowered only in transmit-toggle mode,
// with no break on, no active write, and either no queued write or a transmit hold blocking it.
void MaybeLowerRtsLocked(PDEVICE_EXTENSION extension) {
  // The mode is one word that ApplyHandFlow sets before it decides RTS.
  const ULONG rtsMode = ReadULongNoFence(&extension->PortHandFlow.FlowReplace) & SERIAL_RTS_MASK;
  if (rtsMode == SERIAL_TRANSMIT_TOGGLE && (extension->TxHold & TXHOLD_BREAK) == 0 &&
      extension->ActiveWrite == nullptr &&
      (IsListEmpty(&extension->WriteBacklog) || extension->TxHold != 0)) {
    SetLine(extension, MODEM_CONTROL_RTS, false);
  }
}

void MaybeLowerRts(PDEVICE_EXTENSION extension) {
  KIRQL cancelIrql;
  IoAcquireCancelSpinLock(&cancelIrql);
  KeAcquireSpinLockAtDpcLevel(&extension->RxLock);
  MaybeLowerRtsLocked(extension);
  KeReleaseSpinLockFromDpcLevel(&extension->RxLock);
  IoReleaseCancelSpinLock(cancelIrql);
}

void ScheduleRtsLower(PDEVICE_EXTENSION extension) {
  LARGE_INTEGER dueTime{};
  dueTime.QuadPart = 0;
  // A zero due time makes the DPC run as soon as possible. Re-arming a timer that is still pending
  // replaces it, so repeated calls lead to a single lowering.
  KeSetTimer(&extension->RtsLowerTimer, dueTime, &extension->RtsLowerDpc);
}

void OnRtsLowerTimer(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  UNREFERENCED_PARAMETER(dpc);
  UNREFERENCED_PARAMETER(argument1);
  UNREFERENCED_PARAMETER(argument2);
  MaybeLowerRts(static_cast<PDEVICE_EXTENSION>(context));
}

// Returns the modem status byte that the holds were computed from. The handflow words are read
// without SettingsLock. A sensitivity or handshake mode whose line is low sets its hold, and any
// other case clears it; for example, CTS handshake with CTS low sets TXHOLD_CTS.
ULONG UpdateModemState(PDEVICE_EXTENSION extension) {
  const ULONG handShake = ReadULongNoFence(&extension->PortHandFlow.ControlHandShake);
  const ULONG rtsMode = ReadULongNoFence(&extension->PortHandFlow.FlowReplace) & SERIAL_RTS_MASK;
  bool lowerRts = false;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&extension->RxLock);
  const UCHAR msr = extension->ModemStatus;
  const bool wasFree = extension->TxHold == 0;
  if ((handShake & SERIAL_DSR_SENSITIVITY) && !(msr & SERIAL_MSR_DSR)) {
    extension->RxHold |= RXHOLD_DSR;
  } else {
    extension->RxHold &= ~RXHOLD_DSR;
  }
  auto holdFor = [&](ULONG mode, UCHAR line, ULONG hold) {
    if ((handShake & mode) && !(msr & line)) {
      extension->TxHold |= hold;
    } else {
      extension->TxHold &= ~hold;
    }
  };
  holdFor(SERIAL_CTS_HANDSHAKE, SERIAL_MSR_CTS, TXHOLD_CTS);
  holdFor(SERIAL_DSR_HANDSHAKE, SERIAL_MSR_DSR, TXHOLD_DSR);
  holdFor(SERIAL_DCD_HANDSHAKE, SERIAL_MSR_DCD, TXHOLD_DCD);
  // Lowering is scheduled only when transmission goes from free to held in transmit-toggle mode.
  // It is deferred because lowering needs the cancel lock, which is taken before RxLock, and
  // RxLock is held here.
  if (wasFree && extension->TxHold != 0 && rtsMode == SERIAL_TRANSMIT_TOGGLE) lowerRts = true;
  KeReleaseSpinLock(&extension->RxLock, irql);
  if (lowerRts) ScheduleRtsLower(extension);
  return msr;
}
