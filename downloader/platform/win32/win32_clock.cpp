#include "downloader/platform/win32/win32_clock.h"

#include <windows.h>

#include <ctime>

namespace dravik {

uint32_t Win32Clock::TickCount() {
  return GetTickCount();
}

int64_t Win32Clock::ProcessClock() {
  // The run-time's clock counts CLOCKS_PER_SEC (1000 here) from the process start.
  return static_cast<int64_t>(clock()) * 1000 / CLOCKS_PER_SEC;
}

void Win32Clock::Sleep(uint32_t ms) {
  ::Sleep(ms);
}

}  // namespace dravik
