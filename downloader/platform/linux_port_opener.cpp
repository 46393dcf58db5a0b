/*
 * Maps a port name to a device path and opens it. COM names, with or without the device prefix,
 * become a lower-case link under the prefix's dosdevices folder; absolute paths are used as they
 * are; any other name fails as NotFound before anything is opened.
 */
#include "downloader/platform/linux_port_opener.h"

#include <cerrno>

#include "downloader/platform/ascii.h"
#include "downloader/platform/prefix.h"
#include "downloader/platform/termios_port.h"

namespace dravik {

std::optional<unsigned> ComPortNumber(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
    name.remove_prefix(kDevicePrefix.size());
  // At least one character must follow "COM", so digits below is never empty and digits.front() is
  // valid.
  if (name.size() < 4 || !EqualsIgnoreCase(name.substr(0, 3), "COM")) return std::nullopt;
  const std::string_view digits = name.substr(3);
  // Nine digits at most keep number below 10^9, which fits a 32-bit unsigned. A leading zero
  // rejects both COM0 and COM03.
  if (digits.size() > 9 || digits.front() == '0') return std::nullopt;
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

std::optional<std::string> ResolvePortName(std::string_view name, const std::string& prefix) {
  if (const std::optional<unsigned> number = ComPortNumber(name)) {
    return DosDevicesOf(prefix) + "/com" + std::to_string(*number);
  }
  // Any absolute path passes unchanged, so symlinks and pty paths open directly.
  if (!name.empty() && name.front() == '/') return std::string(name);
  return std::nullopt;
}

std::unique_ptr<BytePort> LinuxPortOpener::Open(const std::string& name, PortStatus* status) {
  const std::optional<std::string> path = ResolvePortName(name, prefix_);
  if (!path) {
    if (status != nullptr) *status = PortStatus::Failed(PortError::NotFound, ENOENT);
    return nullptr;
  }
  return OpenTermiosPort(*path, status);
}

}  // namespace dravik
