#pragma once
// The emulated UART's line state: handshake and flow control, the flow characters
// sent to the panel, break, RTS toggling and the modem status image.
//
// Lock order: SettingsLock, then the cancel spin lock, then RxLock. Routines here
// take what they need themselves; none may be called holding RxLock. Flow characters
// are sent only once every lock is released.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// Brings the line images and receive holds in line with newFlow, stores it, then
// sends the flow characters that the change calls for. Callers have validated it.
void ApplyHandFlow(PDEVICE_EXTENSION extension, const SERIAL_HANDFLOW& newFlow);

// Sends one XON (xon TRUE) or XOFF on the bulk-OUT pipe through a private request
// that the transport frees when the transfer ends. Nothing is sent when the request
// cannot be had; the outstanding flags are set either way.
void SendFlowChar(PDEVICE_EXTENSION extension, BOOLEAN xon);

// Ends a break: the hold and the line-control bit go, and RTS may drop.
void ClearBreak(PDEVICE_EXTENSION extension);

// In transmit-toggle mode lowers RTS when nothing is being or can be sent.
void MaybeLowerRts(PDEVICE_EXTENSION extension);
// The same, called holding the cancel spin lock and RxLock.
void MaybeLowerRtsLocked(PDEVICE_EXTENSION extension);

// Lowers RTS at the next clock tick if still nothing is to be sent then.
void ScheduleRtsLower(PDEVICE_EXTENSION extension);

// Re-evaluates the transmit and receive holds that follow from the modem status
// image and returns the image. Takes RxLock.
ULONG UpdateModemState(PDEVICE_EXTENSION extension);
