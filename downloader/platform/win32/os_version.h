#pragma once
// GetVersionExA's platform id and minor version.

#include <cstdint>

namespace dravik {

struct WindowsVersion {
  uint32_t platformId = 0;
  uint32_t minorVersion = 0;
};

WindowsVersion CurrentWindowsVersion();

}  // namespace dravik
