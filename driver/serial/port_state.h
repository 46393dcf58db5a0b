#pragma once
// The serial port's own state words, the values a device starts with, and the state
// changes that open and close make to them.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// Why transmission is held (TxHold).
inline constexpr ULONG TXHOLD_CTS = 0x01;
inline constexpr ULONG TXHOLD_DSR = 0x02;
inline constexpr ULONG TXHOLD_DCD = 0x04;
inline constexpr ULONG TXHOLD_XOFF = 0x08;
inline constexpr ULONG TXHOLD_BREAK = 0x10;

// How the peer is being held off (RxHold).
inline constexpr ULONG RXHOLD_DTR = 0x01;
inline constexpr ULONG RXHOLD_XOFF = 0x02;
inline constexpr ULONG RXHOLD_RTS = 0x04;
inline constexpr ULONG RXHOLD_DSR = 0x08;

// Output lines (ModemControl).
inline constexpr UCHAR MODEM_CONTROL_DTR = 0x01;
inline constexpr UCHAR MODEM_CONTROL_RTS = 0x02;

// Input lines as a 16550 modem status register image (ModemStatus).
inline constexpr UCHAR SERIAL_MSR_DCTS = 0x01;
inline constexpr UCHAR SERIAL_MSR_DDSR = 0x02;
inline constexpr UCHAR SERIAL_MSR_TERI = 0x04;
inline constexpr UCHAR SERIAL_MSR_DDCD = 0x08;
inline constexpr UCHAR SERIAL_MSR_CTS = 0x10;
inline constexpr UCHAR SERIAL_MSR_DSR = 0x20;
inline constexpr UCHAR SERIAL_MSR_RI = 0x40;
inline constexpr UCHAR SERIAL_MSR_DCD = 0x80;

// LineControlImage, laid out as a 16550 line control register.
inline constexpr UCHAR LINE_CONTROL_WORD_MASK = 0x03;
inline constexpr UCHAR LINE_CONTROL_STOP_BITS = 0x04;
inline constexpr UCHAR LINE_CONTROL_PARITY_MASK = 0x38;
inline constexpr UCHAR LINE_CONTROL_BREAK = 0x40;

// ReadProgress markers: how the active read is to end.
inline constexpr LONG READ_END_CANCEL = -1;
inline constexpr LONG READ_END_TOTAL = -2;
inline constexpr LONG READ_END_DONE = -3;

inline constexpr ULONG DEFAULT_RX_RING_SIZE = 16384;
inline constexpr ULONG INITIAL_BAUD_RATE = 115200;
// Every rate from 75 to 57600 bit/s, and any rate the user sets.
inline constexpr ULONG INITIAL_SETTABLE_BAUDS = 0x0007FFFF | SERIAL_BAUD_USER;
inline constexpr UCHAR INITIAL_LINE_CONTROL = 0x03;  // 8 data bits, 1 stop bit, no parity
inline constexpr UCHAR XON_CHARACTER = 0x11;
inline constexpr UCHAR XOFF_CHARACTER = 0x13;

// Ring fill at which SERIAL_EV_RX80FULL is raised.
constexpr ULONG NearFullMark(ULONG ringSize) {
  return 3 * (ringSize / 4) + ringSize / 16;
}

// Gives a new device its serial-port values: locks, empty queues, timers with their
// DPCs, line settings and line images. Called once on the zeroed extension when the
// device is created. PASSIVE_LEVEL.
void InitializeSerialPortState(PDEVICE_EXTENSION extension);

// Open: the port starts over on an empty ring of size bytes (the caller allocated it)
// with errors, event state, counters and the escape character cleared and the flow
// limits taken from the ring size. Settings the application made are kept.
void SetUpOpenedPort(PDEVICE_EXTENSION extension, PUCHAR ring, ULONG size);

// Close, after the requests are cancelled: break off, RTS off, no holds, no
// handshake or flow control until an application sets one. DTR stays as it is.
void ResetClosedPort(PDEVICE_EXTENSION extension);

// Zeroes the six counters of PortStats.
void ResetPortStats(PDEVICE_EXTENSION extension);
