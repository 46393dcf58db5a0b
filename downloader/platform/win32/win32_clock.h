#pragma once
// The clocks of the Windows build: GetTickCount, the C run-time's process clock
// and Sleep.

#include "downloader/platform/clock.h"

namespace dravik {

class Win32Clock final : public Clock {
 public:
  uint32_t TickCount() override;
  int64_t ProcessClock() override;
  void Sleep(uint32_t ms) override;
};

}  // namespace dravik
