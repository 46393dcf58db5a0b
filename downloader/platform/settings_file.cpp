#include "downloader/platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dravik {

SettingsFileText ReadSettingsFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return {errno == ENOENT || errno == ENOTDIR ? SettingsFileText::Missing
                                                : SettingsFileText::Unusable,
            {}};
  }
  SettingsFileText result{SettingsFileText::Unusable, {}};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) <= maxBytes) {
    // Read to the end, but never past the bound: the file may grow meanwhile.
    std::string text;
    char buffer[65536];
    bool failed = false;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      if (text.size() > maxBytes) {
        failed = true;
        break;
      }
    }
    if (!failed) result = {SettingsFileText::Read, std::move(text)};
  }
  ::close(fd);
  return result;
}

}  // namespace dravik
