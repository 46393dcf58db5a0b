/*
 * Implements the Win32 byte port over the CommApi interface. CommPortOpener opens the device
 * exclusively and hands the handle to a CommBytePort, which owns it and closes it on destruction.
 * Each port operation is exactly one CommApi call, and every false result is turned into a
 * PortStatus carrying both the mapped PortError kind and the raw GetLastError number.
 */
#include "downloader/platform/win32/comm_port.h"

namespace dravik {

namespace {
struct Win32ErrorEntry {
  uint32_t error;
  PortError port;
};

// A COM port that another handle holds answers ERROR_ACCESS_DENIED, not a sharing
// violation: the serial driver refuses a second open itself. A port is rarely
// refused for lack of rights, so the common cause is the one reported.
constexpr Win32ErrorEntry kWin32ErrorTable[] = {
    {kCommErrorFileNotFound, PortError::NotFound},
    {kCommErrorPathNotFound, PortError::NotFound},
    {kCommErrorInvalidName, PortError::NotFound},
    {kCommErrorBadPathname, PortError::NotFound},
    {kCommErrorDeviceNotConnected, PortError::NotFound},
    {kCommErrorNotReady, PortError::NotFound},
    {kCommErrorAccessDenied, PortError::InUse},
    {kCommErrorSharingViolation, PortError::InUse},
    {kCommErrorInvalidFunction, PortError::NotASerialPort},
    {kCommErrorNotSupported, PortError::NotASerialPort},
    {kCommErrorInvalidParameter, PortError::NotASerialPort},
};
}  // namespace

// Linear search of the table; a code the table does not list maps to Other.
PortError PortErrorFromWin32(uint32_t error) {
  for (const Win32ErrorEntry& entry : kWin32ErrorTable) {
    if (entry.error == error) return entry.port;
  }
  return PortError::Other;
}

// A failed call with the thread's last error, mapped once here.
PortStatus CommBytePort::Result(bool ok) {
  if (ok) return PortStatus::Ok();
  // The last error is read only on failure, right after the failing call and before any other call
  // can replace it.
  const uint32_t error = api_.GetLastError();
  return PortStatus::Failed(PortErrorFromWin32(error), static_cast<int>(error));
}

CommBytePort::~CommBytePort() {
  // Runs once per successfully opened port; a failed open never creates a CommBytePort, so no
  // invalid handle reaches here.
  api_.CloseHandle(handle_);
}

PortStatus CommBytePort::SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) {
  return Result(api_.SetupComm(handle_, inputBytes, outputBytes));
}

PortStatus CommBytePort::SetTimeouts(const PortTimeouts& timeouts) {
  return Result(api_.SetCommTimeouts(handle_, timeouts));
}

PortStatus CommBytePort::GetLineState(LineState& state) {
  return Result(api_.GetCommState(handle_, state));
}

PortStatus CommBytePort::SetLineState(const LineState& state) {
  return Result(api_.SetCommState(handle_, state));
}

PortStatus CommBytePort::Write(const uint8_t* data, uint32_t count, uint32_t& written) {
  // Zeroed first so the caller sees no stale count even if the API leaves it untouched.
  written = 0;
  return Result(api_.WriteFile(handle_, data, count, written));
}

PortStatus CommBytePort::ReadByte(uint8_t& byte, uint32_t& got) {
  // One byte per call; got is 0 when the read time-out passes with no data, which is still
  // success.
  got = 0;
  return Result(api_.ReadFile(handle_, &byte, 1, got));
}

std::unique_ptr<BytePort> CommPortOpener::Open(const std::string& name, PortStatus* status) {
  const CommHandle handle =
      api_.CreateFileA(name.c_str(), kCommGenericRead | kCommGenericWrite, 0, kCommOpenExisting,
                       kCommFileAttributeNormal);
  if (handle == kInvalidCommHandle) {
    // Fetched immediately, before anything else can overwrite the thread's last error.
    const uint32_t error = api_.GetLastError();
    // status is optional; a null pointer only skips reporting, and the result is still null on
    // failure.
    if (status != nullptr) {
      *status = PortStatus::Failed(PortErrorFromWin32(error), static_cast<int>(error));
    }
    return nullptr;
  }
  if (status != nullptr) *status = PortStatus::Ok();
  return std::make_unique<CommBytePort>(api_, handle);
}

}  // namespace dravik
