/*
 * Finds the help file and decides whether help can be shown. The language index comes from the
 * profile's Language entry; LocateHelpFile joins a folder (the install location from the registry,
 * or else the folder above the program's) with the file name stored under that language, and
 * ShowHelp checks the platform before handing the path to the viewer and pausing on the clock.
 */
#include "downloader/ui/help.h"

#include <cstdlib>

#include "downloader/platform/ascii.h"
#include "downloader/platform/path_separator.h"

namespace dravik {

namespace {
constexpr size_t kPathRoom = 260;  // the buffers of the registry reads
constexpr size_t kVersionRoom = 128;

// A text value read into a buffer of room bytes without looking at its type.
std::optional<std::string> ReadText(Registry& registry, std::string_view key, std::string_view name,
                                    size_t room) {
  const auto value = registry.QueryValue(key, name);
  // A value longer than room bytes is treated as absent.
  if (!value || value->data.size() > room) return std::nullopt;
  return value->Text();
}

// The folder above the program's own, its separator kept.
std::string ParentOfProgramFolder(std::string_view executablePath) {
  // For "/opt/dravik/dravik" the program folder is "/opt/dravik" and the result "/opt/"; a path
  // with fewer than two separators gives an empty folder.
  const size_t last = LastPathSeparator(executablePath);
  if (last == std::string_view::npos) return {};
  const std::string_view programFolder = executablePath.substr(0, last);
  const size_t parent = LastPathSeparator(programFolder);
  if (parent == std::string_view::npos) return {};
  return std::string(programFolder.substr(0, parent + 1));
}
}  // namespace

int GetLanguageIndex(Profile& profile) {
  // An absent entry reads as "English"; an empty string or an unlisted name gives -1.
  const std::string name = profile.GetString("Language", "Language", "English");
  if (name.empty()) return -1;
  for (size_t i = 0; i < std::size(kLanguages); ++i) {
    if (EqualsIgnoreCase(name, kLanguages[i])) return static_cast<int>(i);
  }
  return -1;
}

std::string LocateHelpFile(Registry& registry, std::string_view executablePath, int language) {
  std::string folder;
  if (auto install = ReadText(registry, kKelvaneKey, "InstallLocation", kPathRoom)) {
    // The install location is stored without a trailing separator, so one is added: "/srv/kelvane"
    // becomes "/srv/kelvane/".
    folder = *install + kPathSeparator;
  } else {
    folder = ParentOfProgramFolder(executablePath);
  }
  const bool known = language >= 0 && static_cast<size_t>(language) < std::size(kLanguages);
  const std::string_view valueName = known ? kLanguages[language] : std::string_view();
  // With no help-file value the result is the folder alone.
  return folder + ReadText(registry, kHelpFileKey, valueName, kPathRoom).value_or("");
}

OsVersionInfo CurrentOsVersion() {
  return {VER_PLATFORM_WIN32_NT, 0};
}

bool IsHelpViewerUsable(const OsVersionInfo& os, Registry& registry) {
  // Only platform WIN32_WINDOWS with minor version 0 is checked further; CurrentOsVersion reports
  // NT, so there this returns true at once.
  if (os.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS || os.dwMinorVersion != 0) return true;
  if (!registry.KeyExists(kBrowserKey)) return false;
  const auto version = ReadText(registry, kBrowserKey, "Version", kVersionRoom);
  if (!version || version->empty()) return false;
  // The major version is the text before the first dot, or all of it when there is none: "4.72"
  // gives 4 and passes, "3.02" gives 3 and fails.
  const std::string major = version->substr(0, version->find('.'));
  return std::atoi(major.c_str()) >= 4;
}

void ShowHelp(HelpServices& help, const std::string& helpPath) {
  if (!IsHelpViewerUsable(help.os, help.registry)) return;
  if (!help.viewer.DisplayTopic(helpPath)) return;
  help.clock.Sleep(1000);
}

}  // namespace dravik
