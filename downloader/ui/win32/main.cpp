// Dravik.exe: the downloader for Windows. No command-line options: the Win32
// dialogs, or the line front end over the standard handles when DRAVIK_UI=tty
// (for scripts and tests); Dravik.ini and data.dvx lie beside the program.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "downloader/platform/ascii.h"
#include "downloader/platform/executable_path.h"
#include "downloader/platform/win32/comm_port.h"
#include "downloader/platform/win32/kernel32_comm.h"
#include "downloader/platform/win32/os_version.h"
#include "downloader/platform/win32/private_profile.h"
#include "downloader/platform/win32/win32_clock.h"
#include "downloader/platform/win32/win32_registry.h"
#include "downloader/ui/dravik_app.h"
#include "downloader/ui/tty/line_front_end.h"
#include "downloader/ui/win32/html_help_viewer.h"
#include "downloader/ui/win32/win32_front_end.h"

// After the program's headers, whose names the platform's macros would rename.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using namespace dravik;
  const char* ui = std::getenv("DRAVIK_UI");
  const bool lineMode = ui != nullptr && EqualsIgnoreCase(ui, "tty");

  std::unique_ptr<FrontEnd> frontEnd;
  if (lineMode) {
    // The same bytes as on Linux: no carriage returns added to the lines.
    _setmode(_fileno(stdout), _O_BINARY);
    frontEnd = std::make_unique<LineFrontEnd>(_fileno(stdin), std::cout);
  } else {
    frontEnd = std::make_unique<Win32FrontEnd>(instance);
  }

  Win32Registry registry;
  Kernel32Comm comm;
  CommPortOpener ports(comm);
  Win32Clock clock;
  HtmlHelpViewer viewer;
  const WindowsVersion version = CurrentWindowsVersion();
  AppServices services{*frontEnd,
                       registry,
                       clock,
                       ports,
                       viewer,
                       OsVersionInfo{version.platformId, version.minorVersion},
                       ExecutablePath(),
                       [](const std::string& path) -> std::unique_ptr<Profile> {
                         return std::make_unique<PrivateProfile>(path);
                       }};
  CDravikApp app(services);
  app.InitInstance();
  std::cout.flush();
  return app.ExitCode();
}
