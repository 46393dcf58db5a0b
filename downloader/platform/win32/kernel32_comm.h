#pragma once
// The serial functions of the Windows build: kernel32 itself (the DCB and
// COMMTIMEOUTS translations are in dcb_translation.h).

#include "downloader/platform/win32/comm_api.h"

namespace dravik {

class Kernel32Comm final : public CommApi {
 public:
  CommHandle CreateFileA(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                         uint32_t creationDisposition, uint32_t flagsAndAttributes) override;
  bool SetupComm(CommHandle handle, uint32_t inQueue, uint32_t outQueue) override;
  bool SetCommTimeouts(CommHandle handle, const PortTimeouts& timeouts) override;
  bool GetCommState(CommHandle handle, LineState& state) override;
  bool SetCommState(CommHandle handle, const LineState& state) override;
  bool WriteFile(CommHandle handle, const uint8_t* data, uint32_t count,
                 uint32_t& written) override;
  bool ReadFile(CommHandle handle, uint8_t* data, uint32_t count, uint32_t& read) override;
  bool CloseHandle(CommHandle handle) override;
  uint32_t GetLastError() override;
};

}  // namespace dravik
