#pragma once
// The byte port over the platform's serial functions: each operation is one call,
// with the arguments the serial channel's platform table gives, and the platform's
// error codes become PortError here and nowhere else.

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

  bool SetQueueSizes(uint32_t inputBytes, uint32_t outputBytes) override;
  bool SetTimeouts(const PortTimeouts& timeouts) override;
  bool GetLineState(LineState& state) override;
  bool SetLineState(const LineState& state) override;
  bool Write(const uint8_t* data, uint32_t count, uint32_t& written) override;
  bool ReadByte(uint8_t& byte, uint32_t& got) override;

 private:
  CommApi& api_;
  CommHandle handle_;
};

// CreateFileA(name, GENERIC_READ | GENERIC_WRITE, no sharing, OPEN_EXISTING,
// FILE_ATTRIBUTE_NORMAL): exclusive, synchronous.
class CommPortOpener final : public PortOpener {
 public:
  explicit CommPortOpener(CommApi& api) : api_(api) {}
  std::unique_ptr<BytePort> Open(const std::string& name, PortError* error) override;

 private:
  CommApi& api_;
};

// The reason an open failed, from the platform's error code.
PortError PortErrorFromWin32(uint32_t error);

}  // namespace dravik
