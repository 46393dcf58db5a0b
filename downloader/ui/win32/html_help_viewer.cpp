/*
 * Shows a help file through the HTML Help viewer's HtmlHelpA when it can be loaded and accepts the
 * file, and otherwise through the shell's open verb. DisplayTopic returns whether either way
 * worked.
 */
#include "downloader/ui/win32/html_help_viewer.h"

#include <windows.h>
#include <shellapi.h>

namespace dravik {

namespace {
constexpr UINT kDisplayTopic = 0;  // HH_DISPLAY_TOPIC
using HtmlHelpFunction = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);

// HtmlHelpA from the viewer's library, which stays loaded: its windows live in
// this process.
HtmlHelpFunction HtmlHelpA() {
  // The lookup runs once per process. A failed load is kept as a null function, so every later
  // call goes straight to the shell.
  static const HtmlHelpFunction function = []() -> HtmlHelpFunction {
    const HMODULE library = LoadLibraryA("hhctrl.ocx");
    if (library == nullptr) return nullptr;
    return reinterpret_cast<HtmlHelpFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpA")));
  }();
  return function;
}
}  // namespace

bool HtmlHelpViewer::DisplayTopic(const std::string& path) {
  if (const HtmlHelpFunction htmlHelp = HtmlHelpA()) {
    if (htmlHelp(GetDesktopWindow(), path.c_str(), kDisplayTopic, 0) != nullptr) return true;
  }
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteA returns a value above 32 on success; 32 or less is an error code.
  return opened > 32;
}

}  // namespace dravik
