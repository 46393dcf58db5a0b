#pragma once
// The platform's serial functions as one small interface, so that the Win32 byte
// port runs unchanged over kernel32 in the Windows build and over any other
// implementation of the same calls (a model of the platform, a test double).
// Arguments and results keep the Win32 shapes; handles are opaque numbers and the
// structures are the byte port's mirrors of DCB and COMMTIMEOUTS.

#include <cstdint>

#include "downloader/platform/byte_port.h"

namespace dravik {

using CommHandle = uintptr_t;
inline constexpr CommHandle kInvalidCommHandle = ~CommHandle{0};  // INVALID_HANDLE_VALUE

// The arguments of CreateFileA that a COM port is opened with.
inline constexpr uint32_t kCommGenericRead = 0x80000000u;
inline constexpr uint32_t kCommGenericWrite = 0x40000000u;
inline constexpr uint32_t kCommOpenExisting = 3;
inline constexpr uint32_t kCommFileAttributeNormal = 0x80;

// Win32 error codes the byte port tells apart.
enum CommError : uint32_t {
  kCommErrorFileNotFound = 2,
  kCommErrorPathNotFound = 3,
  kCommErrorAccessDenied = 5,
  kCommErrorInvalidHandle = 6,
  kCommErrorSharingViolation = 32,
  kCommErrorNotReady = 21,
  kCommErrorGenFailure = 31,
  kCommErrorInvalidParameter = 87,
  kCommErrorInvalidName = 123,
  kCommErrorBadPathname = 161,
  kCommErrorFileInvalid = 1006,
  kCommErrorDeviceNotConnected = 1167,
  kCommErrorNotSupported = 50,
  kCommErrorInvalidFunction = 1,
};

class CommApi {
 public:
  virtual ~CommApi() = default;
  // CreateFileA with no security attributes and no template; kInvalidCommHandle on
  // failure, the reason then in LastError.
  virtual CommHandle CreateFileA(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                                 uint32_t creationDisposition, uint32_t flagsAndAttributes) = 0;
  // SetupComm: the driver's input and output queue sizes.
  virtual bool SetupComm(CommHandle handle, uint32_t inQueue, uint32_t outQueue) = 0;
  // SetCommTimeouts.
  virtual bool SetCommTimeouts(CommHandle handle, const PortTimeouts& timeouts) = 0;
  // GetCommState / SetCommState on the device's DCB.
  virtual bool GetCommState(CommHandle handle, LineState& state) = 0;
  virtual bool SetCommState(CommHandle handle, const LineState& state) = 0;
  // WriteFile / ReadFile, synchronous (no OVERLAPPED): false on failure; the count
  // moved may be less than asked for.
  virtual bool WriteFile(CommHandle handle, const uint8_t* data, uint32_t count,
                         uint32_t& written) = 0;
  virtual bool ReadFile(CommHandle handle, uint8_t* data, uint32_t count, uint32_t& read) = 0;
  // CloseHandle.
  virtual bool CloseHandle(CommHandle handle) = 0;
  // GetLastError: the error of the last call that failed on this thread.
  virtual uint32_t GetLastError() = 0;
};

}  // namespace dravik
