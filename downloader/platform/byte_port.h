#pragma once
// The byte port: the downloader's only way to a serial line. It stands in for the
// Win32 communications calls, so its operations are exactly the ones the serial
// channel needs: open by name, queue sizes, time-outs, line state, write, one-byte
// read, close (destruction). Every call reports a PortStatus: the kind of failure
// and the platform's own error number, which the wire trace records.

#include <cstdint>
#include <memory>
#include <string>

namespace dravik {

// The line state, shaped like the Win32 DCB so that a get/modify/set round trip
// keeps every field the caller did not touch.
struct LineState {
  uint32_t BaudRate = 9600;
  uint8_t ByteSize = 8;  // data bits, 5 to 8
  uint8_t StopBits = 0;  // 0 = one, 1 = one and a half, 2 = two
  uint8_t Parity = 0;    // 0 = none, 1 = odd, 2 = even, 3 = mark, 4 = space
  bool fBinary = true;
  bool fParity = false;  // parity checking on input
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  uint8_t fDtrControl = 1;  // 0 = disable, 1 = enable, 2 = handshake
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;  // XON/XOFF on output
  bool fInX = false;   // XON/XOFF on input
  bool fErrorChar = false;
  bool fNull = false;
  uint8_t fRtsControl = 1;  // 0 = disable, 1 = enable, 2 = handshake, 3 = toggle
  bool fAbortOnError = false;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;

  bool operator==(const LineState&) const = default;
};

// COMMTIMEOUTS. The channel uses ReadIntervalTimeout and ReadTotalTimeoutMultiplier
// equal to its TimeOut with one-byte reads, so a read returns within that time.
struct PortTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// The kinds of failure the layers above tell apart. The platform's own error
// number travels beside the kind in PortStatus.
enum class PortError {
  None,
  NotFound,      // no such device, or a COM name with no link behind it
  InUse,         // another handle has it open (opens are exclusive)
  AccessDenied,  // no permission (on Linux: not in the dialout group)
  NotASerialPort,
  NotKept,       // the device did not keep the line settings asked for
  Gone,          // the device went away under the open handle (unplugged, hung up)
  Other,
};

// What one call of the seam ended with: success, or the kind of failure with the
// platform's error number (errno on Linux, GetLastError on Windows; 0 when the
// failure is the port's own finding, such as settings read back different). A
// backend maps its errors to a kind once, here at the seam; nothing above it reads
// errno. Converts to true on success, so `if (!port.Write(...))` reads as before.
struct [[nodiscard]] PortStatus {
  PortError error = PortError::None;
  int systemError = 0;

  static PortStatus Ok() { return {}; }
  static PortStatus Failed(PortError error, int systemError = 0) {
    return {error == PortError::None ? PortError::Other : error, systemError};
  }
  bool ok() const { return error == PortError::None; }
  explicit operator bool() const { return ok(); }
  bool operator==(const PortStatus&) const = default;
};

// One open device. Closing is destruction, and cannot fail in a way anyone acts on.
// Every call returns at once or within the bounds stated; none throws.
class BytePort {
 public:
  virtual ~BytePort() = default;
  // SetupComm: input and output queue sizes. A device may ignore them and succeed.
  virtual PortStatus SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) = 0;
  // SetCommTimeouts: bounds every later ReadByte/Write as the Win32 rules do.
  virtual PortStatus SetTimeouts(const PortTimeouts& timeouts) = 0;
  // GetCommState: the device's current line state; state is untouched on failure.
  virtual PortStatus GetLineState(LineState& state) = 0;
  // SetCommState: NotKept when the device does not keep the settings asked for.
  virtual PortStatus SetLineState(const LineState& state) = 0;
  // WriteFile: written may be less than count (0 included) on success; blocks at
  // most as the write time-outs say (with none set, a backend may return 0 written
  // after a short wait so that its caller's own deadline decides).
  virtual PortStatus Write(const uint8_t* data, uint32_t count, uint32_t& written) = 0;
  // ReadFile of one byte: got is 0 when the read time-out passed without data, else
  // 1. Never blocks longer than the read time-out.
  virtual PortStatus ReadByte(uint8_t& byte, uint32_t& got) = 0;
};

// CreateFileA on a device name such as "\\.\COM3": exclusive, synchronous.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // Null on failure. status, when given, receives the outcome (Ok on success).
  [[nodiscard]] virtual std::unique_ptr<BytePort> Open(const std::string& name,
                                                       PortStatus* status) = 0;
};

}  // namespace dravik
