/*
 * Tests ReadSettingsFile, and the profile and registry readers built on it, against entries that
 * are not plain settings files. Each such entry must read as Unusable at once, and the callers
 * fall back to defaults without replacing the entry.
 */
#include "downloader/platform/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "downloader/platform/file_registry.h"
#include "downloader/platform/ini_reader.h"
#include "downloader/platform/scratch_dir.h"

namespace dravik {
namespace {

// What a settings file can be that is not a settings file; each must read as
// unusable at once (a FIFO or /dev/zero would otherwise hang the reader).
std::string MakeHostile(ScratchDir& dir, const std::string& name, const std::string& kind) {
  const std::string path = dir.File(name);
  if (kind == "fifo") {
    // Without O_NONBLOCK in the reader, opening this FIFO would wait for a writer.
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
  } else if (kind == "device") {
    // The open follows the link, and fstat reports a character device rather than a regular file,
    // so nothing is read.
    std::filesystem::create_symlink("/dev/zero", path);
  } else if (kind == "folder") {
    std::filesystem::create_directories(path);
  } else if (kind == "oversized") {
    // One byte over the limit fails the size check before any read.
    dir.Write(name, std::string(kMaxSettingsFileBytes + 1, ';'));
  }
  return path;
}

TEST(ReadSettingsFile, ReadsOnlyRegularFilesOfASaneSize) {
  ScratchDir dir;
  const SettingsFileText plain = ReadSettingsFile(dir.Write("plain.ini", "[a]\nb=1\n"));
  EXPECT_EQ(plain.status, SettingsFileText::Read);
  EXPECT_EQ(plain.text, "[a]\nb=1\n");
  EXPECT_EQ(ReadSettingsFile(dir.File("absent.ini")).status, SettingsFileText::Missing);
  // The bound is inclusive, so a 10-byte file with a limit of 9 is Unusable.
  EXPECT_EQ(ReadSettingsFile(dir.Write("ten", "0123456789"), 9).status, SettingsFileText::Unusable);
  // Each hostile entry is named after its kind.
  for (const std::string kind : {"fifo", "device", "folder", "oversized"}) {
    EXPECT_EQ(ReadSettingsFile(MakeHostile(dir, kind, kind)).status, SettingsFileText::Unusable)
        << kind;
  }
}

TEST(ReadSettingsFile, TheProfileAndTheRegistryFallBackToDefaultsAndKeepTheFile) {
  for (const std::string kind : {"fifo", "device", "folder"}) {
    SCOPED_TRACE(kind);
    ScratchDir dir;
    const std::string ini = MakeHostile(dir, "Dravik.ini", kind);
    // The profile readers return the given defaults when the file reads as Unusable.
    EXPECT_EQ(GetPrivateProfileInt("TransEnvironment", "BaudRate", 19200, ini), 19200u);
    EXPECT_EQ(GetPrivateProfileString("Language", "Language", "English", ini), "English");

    const std::string reg = MakeHostile(dir, "system.reg", kind);
    FileRegistry registry(dir.path());
    EXPECT_FALSE(registry.KeyExists("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
    // Setting a value must fail rather than overwrite the hostile entry.
    EXPECT_FALSE(
        registry.SetValue("Software\\Ostrel Terminal\\Dravik", RegValue::Dword("TransPort", 2)));
    struct stat info {};
    // lstat looks at the entry itself, confirming it is still a FIFO, a symlink or a folder
    // afterwards.
    ASSERT_EQ(lstat(reg.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode)) << "replaced by a regular file";
  }
}

}  // namespace
}  // namespace dravik
