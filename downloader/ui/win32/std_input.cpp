// Reading the standard input without blocking, for the line front end on Windows:
// a pipe is asked how much it holds before it is read, a file is read to its end,
// a console waits for a line.
#include <io.h>
#include <windows.h>

#include "downloader/ui/tty/terminal.h"

namespace dravik {

ReadStatus ReadAvailable(int fd, std::string& out, int timeoutMs) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ReadStatus::End;
  char buffer[4096];
  DWORD got = 0;
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) == 0) {
          return ReadStatus::End;  // the writer has gone
        }
        if (available > 0) {
          const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
          if (ReadFile(handle, buffer, want, &got, nullptr) == 0 || got == 0) {
            return ReadStatus::End;
          }
          out.append(buffer, got);
          return ReadStatus::Data;
        }
        if (timeoutMs == 0) return ReadStatus::Nothing;
        Sleep(20);
      }
    case FILE_TYPE_CHAR:
      // A console has no way to ask for what is typed without the console calls;
      // only a wait reads it.
      if (timeoutMs == 0) return ReadStatus::Nothing;
      [[fallthrough]];
    default:
      if (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0) {
        return ReadStatus::End;
      }
      out.append(buffer, got);
      return ReadStatus::Data;
  }
}

}  // namespace dravik
