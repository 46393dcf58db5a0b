#include "downloader/platform/win32/os_version.h"

#include <windows.h>

namespace dravik {

WindowsVersion CurrentWindowsVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExA(&info) == 0) return {VER_PLATFORM_WIN32_NT, 0};
  return {info.dwPlatformId, info.dwMinorVersion};
}

}  // namespace dravik
