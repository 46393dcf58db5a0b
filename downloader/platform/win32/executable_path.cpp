#include "downloader/platform/executable_path.h"

#include <windows.h>

namespace dravik {

std::string ExecutablePath() {
  // GetModuleFileNameA cuts a name that does not fit; grow the buffer until it
  // fits, so a program in a deep folder still finds the files beside it.
  for (DWORD room = MAX_PATH;; room *= 2) {
    std::string path(room, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), room);
    if (length == 0) return {};
    if (length < room || room >= 32768) {
      path.resize(length);
      return path;
    }
  }
}

}  // namespace dravik
