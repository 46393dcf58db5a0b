#pragma once
// The byte port over the platform's serial functions: each operation is one call,
// with the arguments the serial channel's platform table gives, and the platform's
// error codes become a PortStatus (the kind and GetLastError's number) here and
// nowhere else.

#include <cstdint>
#include <memory>
#include <string>

#include "downloader/platform/byte_port.h"
#include "downloader/platform/win32/comm_api.h"

namespace dravik {

// The open device; CloseHandle when it goes.
class CommBytePort final : public BytePort {
 public:
  CommBytePort(CommApi& api, CommHandle handle) : api_(api), handle_(handle) {}
  ~CommBytePort() override;
  CommBytePort(const CommBytePort&) = delete;
  CommBytePort& operator=(const CommBytePort&) = delete;

  PortStatus SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override;
  PortStatus SetTimeouts(const PortTimeouts& timeouts) override;
  PortStatus GetLineState(LineState& state) override;
  PortStatus SetLineState(const LineState& state) override;
  PortStatus Write(const uint8_t* data, uint32_t count, uint32_t& written) override;
  PortStatus ReadByte(uint8_t& byte, uint32_t& got) override;

 private:
  // Ok, or the kind and the number of the thread's last error.
  PortStatus Result(bool ok);

  CommApi& api_;
  CommHandle handle_;
};

// CreateFileA(name, GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
// FILE_ATTRIBUTE_NORMAL): exclusive, synchronous.
class CommPortOpener final : public PortOpener {
 public:
  explicit CommPortOpener(CommApi& api) : api_(api) {}
  std::unique_ptr<BytePort> Open(const std::string& name, PortStatus* status) override;

 private:
  CommApi& api_;
};

// The reason an open failed, from the platform's error code.
PortError PortErrorFromWin32(uint32_t error);

}  // namespace dravik
