#pragma once
// Reading a small settings file (the INI profile, the registry file) whole, safely:
// only a regular file is read, and only up to a size no settings file comes near.
// Anything else (a FIFO, a device such as /dev/zero, a directory, a file that has
// grown absurd) would hang or exhaust the program before any window; it reads as
// unusable at once, so the caller falls back to its defaults.

#include <cstddef>
#include <string>

namespace dravik {

// Far beyond any real profile or registry file, small enough to hold in memory.
inline constexpr size_t kMaxSettingsFileBytes = size_t{8} << 20;

struct SettingsFileText {
  enum Status {
    Missing,   // no such file
    Read,      // text holds the whole file
    Unusable,  // there, but not a readable regular file of a sane size
  } status;
  std::string text;
};

SettingsFileText ReadSettingsFile(const std::string& path, size_t maxBytes = kMaxSettingsFileBytes);

}  // namespace dravik
