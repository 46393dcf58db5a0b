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

PortError PortErrorFromWin32(uint32_t error) {
  for (const Win32ErrorEntry& entry : kWin32ErrorTable) {
    if (entry.error == error) return entry.port;
  }
  return PortError::Other;
}

CommBytePort::~CommBytePort() {
  api_.CloseHandle(handle_);
}

bool CommBytePort::SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) {
  return api_.SetupComm(handle_, inputBytes, outputBytes);
}

bool CommBytePort::SetTimeouts(const PortTimeouts& timeouts) {
  return api_.SetCommTimeouts(handle_, timeouts);
}

bool CommBytePort::GetLineState(LineState& state) {
  return api_.GetCommState(handle_, state);
}

bool CommBytePort::SetLineState(const LineState& state) {
  return api_.SetCommState(handle_, state);
}

bool CommBytePort::Write(const uint8_t* data, uint32_t count, uint32_t& written) {
  written = 0;
  return api_.WriteFile(handle_, data, count, written);
}

bool CommBytePort::ReadByte(uint8_t& byte, uint32_t& got) {
  got = 0;
  return api_.ReadFile(handle_, &byte, 1, got);
}

std::unique_ptr<BytePort> CommPortOpener::Open(const std::string& name, PortError* error) {
  const CommHandle handle =
      api_.CreateFileA(name.c_str(), kCommGenericRead | kCommGenericWrite, 0, kCommOpenExisting,
                       kCommFileAttributeNormal);
  if (handle == kInvalidCommHandle) {
    if (error != nullptr) *error = PortErrorFromWin32(api_.GetLastError());
    return nullptr;
  }
  if (error != nullptr) *error = PortError::None;
  return std::make_unique<CommBytePort>(api_, handle);
}

}  // namespace dravik
