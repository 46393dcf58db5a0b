#pragma once
// The serial port's public control interface: the records, bits and control codes
// that applications and the system's serial support exchange with a serial port
// driver. Layouts and values are the documented ones, so that a driver compiled
// against them talks to the real system unchanged.

#include "kernel/base_types.h"
#include "kernel/device_object.h"

// The device interface class under which COM ports are published.
inline constexpr GUID GUID_DEVINTERFACE_COMPORT = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// ---- Control codes (IRP_MJ_DEVICE_CONTROL): all buffered, any access.

constexpr ULONG SerialControlCode(ULONG function) {
  return CTL_CODE(FILE_DEVICE_SERIAL_PORT, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

inline constexpr ULONG IOCTL_SERIAL_SET_BAUD_RATE = SerialControlCode(1);
inline constexpr ULONG IOCTL_SERIAL_SET_QUEUE_SIZE = SerialControlCode(2);
inline constexpr ULONG IOCTL_SERIAL_SET_LINE_CONTROL = SerialControlCode(3);
inline constexpr ULONG IOCTL_SERIAL_SET_BREAK_ON = SerialControlCode(4);
inline constexpr ULONG IOCTL_SERIAL_SET_BREAK_OFF = SerialControlCode(5);
inline constexpr ULONG IOCTL_SERIAL_IMMEDIATE_CHAR = SerialControlCode(6);
inline constexpr ULONG IOCTL_SERIAL_SET_TIMEOUTS = SerialControlCode(7);
inline constexpr ULONG IOCTL_SERIAL_GET_TIMEOUTS = SerialControlCode(8);
inline constexpr ULONG IOCTL_SERIAL_SET_DTR = SerialControlCode(9);
inline constexpr ULONG IOCTL_SERIAL_CLR_DTR = SerialControlCode(10);
inline constexpr ULONG IOCTL_SERIAL_RESET_DEVICE = SerialControlCode(11);
inline constexpr ULONG IOCTL_SERIAL_SET_RTS = SerialControlCode(12);
inline constexpr ULONG IOCTL_SERIAL_CLR_RTS = SerialControlCode(13);
inline constexpr ULONG IOCTL_SERIAL_SET_XOFF = SerialControlCode(14);
inline constexpr ULONG IOCTL_SERIAL_SET_XON = SerialControlCode(15);
inline constexpr ULONG IOCTL_SERIAL_GET_WAIT_MASK = SerialControlCode(16);
inline constexpr ULONG IOCTL_SERIAL_SET_WAIT_MASK = SerialControlCode(17);
inline constexpr ULONG IOCTL_SERIAL_WAIT_ON_MASK = SerialControlCode(18);
inline constexpr ULONG IOCTL_SERIAL_PURGE = SerialControlCode(19);
inline constexpr ULONG IOCTL_SERIAL_GET_BAUD_RATE = SerialControlCode(20);
inline constexpr ULONG IOCTL_SERIAL_GET_LINE_CONTROL = SerialControlCode(21);
inline constexpr ULONG IOCTL_SERIAL_GET_CHARS = SerialControlCode(22);
inline constexpr ULONG IOCTL_SERIAL_SET_CHARS = SerialControlCode(23);
inline constexpr ULONG IOCTL_SERIAL_GET_HANDFLOW = SerialControlCode(24);
inline constexpr ULONG IOCTL_SERIAL_SET_HANDFLOW = SerialControlCode(25);
inline constexpr ULONG IOCTL_SERIAL_GET_MODEMSTATUS = SerialControlCode(26);
inline constexpr ULONG IOCTL_SERIAL_GET_COMMSTATUS = SerialControlCode(27);
inline constexpr ULONG IOCTL_SERIAL_XOFF_COUNTER = SerialControlCode(28);
inline constexpr ULONG IOCTL_SERIAL_GET_PROPERTIES = SerialControlCode(29);
inline constexpr ULONG IOCTL_SERIAL_GET_DTRRTS = SerialControlCode(30);
inline constexpr ULONG IOCTL_SERIAL_LSRMST_INSERT = SerialControlCode(31);
inline constexpr ULONG IOCTL_SERIAL_CONFIG_SIZE = SerialControlCode(32);
inline constexpr ULONG IOCTL_SERIAL_GET_COMMCONFIG = SerialControlCode(33);
inline constexpr ULONG IOCTL_SERIAL_SET_COMMCONFIG = SerialControlCode(34);
inline constexpr ULONG IOCTL_SERIAL_GET_STATS = SerialControlCode(35);
inline constexpr ULONG IOCTL_SERIAL_CLEAR_STATS = SerialControlCode(36);
inline constexpr ULONG IOCTL_SERIAL_GET_MODEM_CONTROL = SerialControlCode(37);
inline constexpr ULONG IOCTL_SERIAL_SET_MODEM_CONTROL = SerialControlCode(38);
inline constexpr ULONG IOCTL_SERIAL_SET_FIFO_CONTROL = SerialControlCode(39);
inline constexpr ULONG IOCTL_SERIAL_APPLY_DEFAULT_CONFIGURATION = SerialControlCode(40);

// ---- Internal control codes (IRP_MJ_INTERNAL_DEVICE_CONTROL), sent by the system's
// serial support and by drivers layered above the port. They share function numbers
// with the codes above; the major function tells them apart.
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE = SerialControlCode(1);
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE = SerialControlCode(2);
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS = SerialControlCode(3);
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS = SerialControlCode(4);

// ---- Records.

struct SERIAL_BAUD_RATE {
  ULONG BaudRate;
};
using PSERIAL_BAUD_RATE = SERIAL_BAUD_RATE*;

// Sizes in bytes of the driver's receive and transmit buffers.
struct SERIAL_QUEUE_SIZE {
  ULONG InSize;
  ULONG OutSize;
};
using PSERIAL_QUEUE_SIZE = SERIAL_QUEUE_SIZE*;

struct SERIAL_LINE_CONTROL {
  UCHAR StopBits;
  UCHAR Parity;
  UCHAR WordLength;
};
using PSERIAL_LINE_CONTROL = SERIAL_LINE_CONTROL*;

// StopBits values.
inline constexpr UCHAR STOP_BIT_1 = 0;
inline constexpr UCHAR STOP_BITS_1_5 = 1;
inline constexpr UCHAR STOP_BITS_2 = 2;

// Parity values.
inline constexpr UCHAR NO_PARITY = 0;
inline constexpr UCHAR ODD_PARITY = 1;
inline constexpr UCHAR EVEN_PARITY = 2;
inline constexpr UCHAR MARK_PARITY = 3;
inline constexpr UCHAR SPACE_PARITY = 4;

// Milliseconds; MAXULONG in ReadIntervalTimeout with both read totals 0 asks for an
// immediate return with whatever is buffered.
struct SERIAL_TIMEOUTS {
  ULONG ReadIntervalTimeout;
  ULONG ReadTotalTimeoutMultiplier;
  ULONG ReadTotalTimeoutConstant;
  ULONG WriteTotalTimeoutMultiplier;
  ULONG WriteTotalTimeoutConstant;
};
using PSERIAL_TIMEOUTS = SERIAL_TIMEOUTS*;

struct SERIAL_CHARS {
  UCHAR EofChar;
  UCHAR ErrorChar;
  UCHAR BreakChar;
  UCHAR EventChar;
  UCHAR XonChar;
  UCHAR XoffChar;
};
using PSERIAL_CHARS = SERIAL_CHARS*;

struct SERIAL_HANDFLOW {
  ULONG ControlHandShake;
  ULONG FlowReplace;
  LONG XonLimit;
  LONG XoffLimit;
};
using PSERIAL_HANDFLOW = SERIAL_HANDFLOW*;

// ControlHandShake bits.
inline constexpr ULONG SERIAL_DTR_MASK = 0x00000003;
inline constexpr ULONG SERIAL_DTR_CONTROL = 0x00000001;
inline constexpr ULONG SERIAL_DTR_HANDSHAKE = 0x00000002;
inline constexpr ULONG SERIAL_CONTROL_MASK = 0x000000FF;
inline constexpr ULONG SERIAL_CTS_HANDSHAKE = 0x00000008;
inline constexpr ULONG SERIAL_DSR_HANDSHAKE = 0x00000010;
inline constexpr ULONG SERIAL_DCD_HANDSHAKE = 0x00000020;
inline constexpr ULONG SERIAL_OUT_HANDSHAKEMASK = 0x00000038;
inline constexpr ULONG SERIAL_DSR_SENSITIVITY = 0x00000040;
inline constexpr ULONG SERIAL_ERROR_ABORT = 0x80000000;
inline constexpr ULONG SERIAL_CONTROL_INVALID = 0x7FFFFF84;

// FlowReplace bits.
inline constexpr ULONG SERIAL_AUTO_TRANSMIT = 0x00000001;
inline constexpr ULONG SERIAL_AUTO_RECEIVE = 0x00000002;
inline constexpr ULONG SERIAL_ERROR_CHAR = 0x00000004;
inline constexpr ULONG SERIAL_NULL_STRIPPING = 0x00000008;
inline constexpr ULONG SERIAL_BREAK_CHAR = 0x00000010;
inline constexpr ULONG SERIAL_RTS_MASK = 0x000000C0;
inline constexpr ULONG SERIAL_RTS_CONTROL = 0x00000040;
inline constexpr ULONG SERIAL_RTS_HANDSHAKE = 0x00000080;
inline constexpr ULONG SERIAL_TRANSMIT_TOGGLE = 0x000000C0;
inline constexpr ULONG SERIAL_XOFF_CONTINUE = 0x80000000;
inline constexpr ULONG SERIAL_FLOW_INVALID = 0x7FFFFF20;

struct SERIAL_STATUS {
  ULONG Errors;
  ULONG HoldReasons;
  ULONG AmountInInQueue;
  ULONG AmountInOutQueue;
  BOOLEAN EofReceived;
  BOOLEAN WaitForImmediate;
};
using PSERIAL_STATUS = SERIAL_STATUS*;

// SERIAL_STATUS.Errors bits.
inline constexpr ULONG SERIAL_ERROR_BREAK = 0x00000001;
inline constexpr ULONG SERIAL_ERROR_FRAMING = 0x00000002;
inline constexpr ULONG SERIAL_ERROR_OVERRUN = 0x00000004;
inline constexpr ULONG SERIAL_ERROR_QUEUEOVERRUN = 0x00000008;
inline constexpr ULONG SERIAL_ERROR_PARITY = 0x00000010;

// SERIAL_STATUS.HoldReasons bits.
inline constexpr ULONG SERIAL_TX_WAITING_FOR_CTS = 0x00000001;
inline constexpr ULONG SERIAL_TX_WAITING_FOR_DSR = 0x00000002;
inline constexpr ULONG SERIAL_TX_WAITING_FOR_DCD = 0x00000004;
inline constexpr ULONG SERIAL_TX_WAITING_FOR_XON = 0x00000008;
inline constexpr ULONG SERIAL_TX_WAITING_XOFF_SENT = 0x00000010;
inline constexpr ULONG SERIAL_TX_WAITING_ON_BREAK = 0x00000020;
inline constexpr ULONG SERIAL_RX_WAITING_FOR_DSR = 0x00000040;

struct SERIAL_XOFF_COUNTER {
  ULONG Timeout;
  LONG Counter;
  UCHAR XoffChar;
};
using PSERIAL_XOFF_COUNTER = SERIAL_XOFF_COUNTER*;

struct SERIALPERF_STATS {
  ULONG ReceivedCount;
  ULONG TransmittedCount;
  ULONG FrameErrorCount;
  ULONG SerialOverrunErrorCount;
  ULONG BufferOverrunErrorCount;
  ULONG ParityErrorCount;
};
using PSERIALPERF_STATS = SERIALPERF_STATS*;

// What IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS hands out and RESTORE_SETTINGS takes back.
struct SERIAL_BASIC_SETTINGS {
  SERIAL_TIMEOUTS Timeouts;
  SERIAL_HANDFLOW HandFlow;
  ULONG RxFifo;
  ULONG TxFifo;
};
using PSERIAL_BASIC_SETTINGS = SERIAL_BASIC_SETTINGS*;

// The port's capabilities. ProvChar starts provider-specific data that may follow.
struct SERIAL_COMMPROP {
  USHORT PacketLength;
  USHORT PacketVersion;
  ULONG ServiceMask;
  ULONG Reserved1;
  ULONG MaxTxQueue;
  ULONG MaxRxQueue;
  ULONG MaxBaud;
  ULONG ProvSubType;
  ULONG ProvCapabilities;
  ULONG SettableParams;
  ULONG SettableBaud;
  USHORT SettableData;
  USHORT SettableStopParity;
  ULONG CurrentTxQueue;
  ULONG CurrentRxQueue;
  ULONG ProvSpec1;
  ULONG ProvSpec2;
  WCHAR ProvChar[1];
};
using PSERIAL_COMMPROP = SERIAL_COMMPROP*;

// ServiceMask.
inline constexpr ULONG SERIAL_SP_SERIALCOMM = 0x00000001;

// ProvSubType.
inline constexpr ULONG SERIAL_SP_UNSPECIFIED = 0x00000000;
inline constexpr ULONG SERIAL_SP_RS232 = 0x00000001;
inline constexpr ULONG SERIAL_SP_PARALLEL = 0x00000002;
inline constexpr ULONG SERIAL_SP_RS422 = 0x00000003;
inline constexpr ULONG SERIAL_SP_RS423 = 0x00000004;
inline constexpr ULONG SERIAL_SP_RS449 = 0x00000005;
inline constexpr ULONG SERIAL_SP_MODEM = 0x00000006;
inline constexpr ULONG SERIAL_SP_FAX = 0x00000021;
inline constexpr ULONG SERIAL_SP_SCANNER = 0x00000022;
inline constexpr ULONG SERIAL_SP_BRIDGE = 0x00000100;
inline constexpr ULONG SERIAL_SP_LAT = 0x00000101;
inline constexpr ULONG SERIAL_SP_TELNET = 0x00000102;
inline constexpr ULONG SERIAL_SP_X25 = 0x00000103;

// ProvCapabilities.
inline constexpr ULONG SERIAL_PCF_DTRDSR = 0x0001;
inline constexpr ULONG SERIAL_PCF_RTSCTS = 0x0002;
inline constexpr ULONG SERIAL_PCF_CD = 0x0004;
inline constexpr ULONG SERIAL_PCF_PARITY_CHECK = 0x0008;
inline constexpr ULONG SERIAL_PCF_XONXOFF = 0x0010;
inline constexpr ULONG SERIAL_PCF_SETXCHAR = 0x0020;
inline constexpr ULONG SERIAL_PCF_TOTALTIMEOUTS = 0x0040;
inline constexpr ULONG SERIAL_PCF_INTTIMEOUTS = 0x0080;
inline constexpr ULONG SERIAL_PCF_SPECIALCHARS = 0x0100;
inline constexpr ULONG SERIAL_PCF_16BITMODE = 0x0200;

// SettableParams.
inline constexpr ULONG SERIAL_SP_PARITY = 0x0001;
inline constexpr ULONG SERIAL_SP_BAUD = 0x0002;
inline constexpr ULONG SERIAL_SP_DATABITS = 0x0004;
inline constexpr ULONG SERIAL_SP_STOPBITS = 0x0008;
inline constexpr ULONG SERIAL_SP_HANDSHAKING = 0x0010;
inline constexpr ULONG SERIAL_SP_PARITY_CHECK = 0x0020;
inline constexpr ULONG SERIAL_SP_CARRIER_DETECT = 0x0040;

// MaxBaud and SettableBaud.
inline constexpr ULONG SERIAL_BAUD_075 = 0x00000001;
inline constexpr ULONG SERIAL_BAUD_110 = 0x00000002;
inline constexpr ULONG SERIAL_BAUD_134_5 = 0x00000004;
inline constexpr ULONG SERIAL_BAUD_150 = 0x00000008;
inline constexpr ULONG SERIAL_BAUD_300 = 0x00000010;
inline constexpr ULONG SERIAL_BAUD_600 = 0x00000020;
inline constexpr ULONG SERIAL_BAUD_1200 = 0x00000040;
inline constexpr ULONG SERIAL_BAUD_1800 = 0x00000080;
inline constexpr ULONG SERIAL_BAUD_2400 = 0x00000100;
inline constexpr ULONG SERIAL_BAUD_4800 = 0x00000200;
inline constexpr ULONG SERIAL_BAUD_7200 = 0x00000400;
inline constexpr ULONG SERIAL_BAUD_9600 = 0x00000800;
inline constexpr ULONG SERIAL_BAUD_14400 = 0x00001000;
inline constexpr ULONG SERIAL_BAUD_19200 = 0x00002000;
inline constexpr ULONG SERIAL_BAUD_38400 = 0x00004000;
inline constexpr ULONG SERIAL_BAUD_56K = 0x00008000;
inline constexpr ULONG SERIAL_BAUD_128K = 0x00010000;
inline constexpr ULONG SERIAL_BAUD_115200 = 0x00020000;
inline constexpr ULONG SERIAL_BAUD_57600 = 0x00040000;
inline constexpr ULONG SERIAL_BAUD_USER = 0x10000000;

// SettableData.
inline constexpr USHORT SERIAL_DATABITS_5 = 0x0001;
inline constexpr USHORT SERIAL_DATABITS_6 = 0x0002;
inline constexpr USHORT SERIAL_DATABITS_7 = 0x0004;
inline constexpr USHORT SERIAL_DATABITS_8 = 0x0008;
inline constexpr USHORT SERIAL_DATABITS_16 = 0x0010;
inline constexpr USHORT SERIAL_DATABITS_16X = 0x0020;

// SettableStopParity.
inline constexpr USHORT SERIAL_STOPBITS_10 = 0x0001;
inline constexpr USHORT SERIAL_STOPBITS_15 = 0x0002;
inline constexpr USHORT SERIAL_STOPBITS_20 = 0x0004;
inline constexpr USHORT SERIAL_PARITY_NONE = 0x0100;
inline constexpr USHORT SERIAL_PARITY_ODD = 0x0200;
inline constexpr USHORT SERIAL_PARITY_EVEN = 0x0400;
inline constexpr USHORT SERIAL_PARITY_MARK = 0x0800;
inline constexpr USHORT SERIAL_PARITY_SPACE = 0x1000;

// ---- Wait-on-mask events.
inline constexpr ULONG SERIAL_EV_RXCHAR = 0x0001;
inline constexpr ULONG SERIAL_EV_RXFLAG = 0x0002;
inline constexpr ULONG SERIAL_EV_TXEMPTY = 0x0004;
inline constexpr ULONG SERIAL_EV_CTS = 0x0008;
inline constexpr ULONG SERIAL_EV_DSR = 0x0010;
inline constexpr ULONG SERIAL_EV_RLSD = 0x0020;
inline constexpr ULONG SERIAL_EV_BREAK = 0x0040;
inline constexpr ULONG SERIAL_EV_ERR = 0x0080;
inline constexpr ULONG SERIAL_EV_RING = 0x0100;
inline constexpr ULONG SERIAL_EV_PERR = 0x0200;
inline constexpr ULONG SERIAL_EV_RX80FULL = 0x0400;
inline constexpr ULONG SERIAL_EV_EVENT1 = 0x0800;
inline constexpr ULONG SERIAL_EV_EVENT2 = 0x1000;

// ---- IOCTL_SERIAL_PURGE mask.
inline constexpr ULONG SERIAL_PURGE_TXABORT = 0x00000001;
inline constexpr ULONG SERIAL_PURGE_RXABORT = 0x00000002;
inline constexpr ULONG SERIAL_PURGE_TXCLEAR = 0x00000004;
inline constexpr ULONG SERIAL_PURGE_RXCLEAR = 0x00000008;

// ---- IOCTL_SERIAL_LSRMST_INSERT: what follows the escape byte in the data stream.
inline constexpr UCHAR SERIAL_LSRMST_ESCAPE = 0x00;
inline constexpr UCHAR SERIAL_LSRMST_LSR_DATA = 0x01;
inline constexpr UCHAR SERIAL_LSRMST_LSR_NODATA = 0x02;
inline constexpr UCHAR SERIAL_LSRMST_MST = 0x03;

// ---- IOCTL_SERIAL_GET_DTRRTS and GET_MODEMSTATUS line states.
inline constexpr ULONG SERIAL_DTR_STATE = 0x00000001;
inline constexpr ULONG SERIAL_RTS_STATE = 0x00000002;
inline constexpr ULONG SERIAL_CTS_STATE = 0x00000010;
inline constexpr ULONG SERIAL_DSR_STATE = 0x00000020;
inline constexpr ULONG SERIAL_RI_STATE = 0x00000040;
inline constexpr ULONG SERIAL_DCD_STATE = 0x00000080;
