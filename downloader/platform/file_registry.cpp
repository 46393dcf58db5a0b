/*
 * Stores registry-style keys and values in a text file under a prefix, and every read parses the
 * whole file again. Writes go through Modify, which takes an exclusive lock file across processes,
 * rereads and parses the current file, and applies the change. It then replaces the file
 * atomically with its old mode, so two writers cannot interleave their read and their replace.
 * Reads take no lock and treat a missing or unparsable file as an empty document.
 */
#include "downloader/platform/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "downloader/platform/ascii.h"
#include "downloader/platform/atomic_file.h"
#include "downloader/platform/prefix.h"
#include "downloader/platform/settings_file.h"

namespace dravik {

namespace {

// The replacement keeps the old file's permission bits; a file that cannot be stat'ed, such as one
// not yet created, gets 0644.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0644;
  return info.st_mode & 07777;
}

// Serialises writers of one prefix across processes; released on destruction.
class PrefixLock {
 public:
  explicit PrefixLock(const std::string& prefix)
      : fd_(open((prefix + "/.system.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // flock is retried while a signal interrupts it.
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~PrefixLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) close(fd_);
  }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Rejects every control character below 0x20, which covers CR, LF and tab.
bool IsStorableName(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

RegDocument FileRegistry::Load() const {
  const SettingsFileText file = ReadSettingsFile(RegistryFileOf(prefix_));
  // A missing or unreadable file, or one that fails to parse, reads as an empty document.
  if (file.status != SettingsFileText::Read) return {};
  return ParseRegDocument(file.text).value_or(RegDocument{});
}

template <typename Change>
bool FileRegistry::Modify(Change change) {
  // The folder must exist before the lock file can be created in it.
  if (!EnsureFolder(prefix_)) return false;
  const PrefixLock lock(prefix_);
  if (!lock.held()) return false;
  const std::string path = RegistryFileOf(prefix_);
  const SettingsFileText file = ReadSettingsFile(path);
  // Something that is not our file (a FIFO, a device, a huge file): never replace it.
  if (file.status == SettingsFileText::Unusable) return false;
  std::optional<RegDocument> doc = ParseRegDocument(file.text);
  if (!doc) return false;  // someone else's file, or damaged: never overwrite it
  if (!change(*doc)) return false;
  const std::string text = SerializeRegDocument(*doc);
  // The write is skipped when the change left the text identical, e.g. when a value is set to what
  // it already holds.
  if (file.status == SettingsFileText::Read && text == file.text) return true;
  // A file absent before the change is written here too, with mode 0644 from ModeOf.
  return ReplaceFileAtomically(path, text, ModeOf(path));
}

bool FileRegistry::KeyExists(std::string_view key) {
  return RegKeyExists(Load(), key);
}

std::optional<RegValue> FileRegistry::EnumValue(std::string_view key, uint32_t index) {
  std::vector<RegValue> values = RegValuesOf(Load(), key);
  // An index past the end ends an enumeration with nullopt; the file is reread on every call, so
  // an index loop sees its current state at each step.
  if (index >= values.size()) return std::nullopt;
  return std::move(values[index]);
}

std::optional<RegValue> FileRegistry::QueryValue(std::string_view key, std::string_view name) {
  for (RegValue& value : RegValuesOf(Load(), key)) {
    // Names compare without regard to case, and the first match wins.
    if (EqualsIgnoreCase(value.name, name)) return std::move(value);
  }
  return std::nullopt;
}

bool FileRegistry::SetValue(std::string_view key, const RegValue& value) {
  // A line break in a name would split the line and damage the file for everyone.
  if (!IsStorableName(key) || !IsStorableName(value.name)) return false;
  return Modify([&](RegDocument& doc) {
    SetRegValue(doc, key, value);
    return true;
  });
}

bool FileRegistry::DeleteValue(std::string_view key, std::string_view name) {
  // DeleteRegValue's result decides whether anything is written; false leaves the file untouched
  // and is returned as is.
  return Modify([&](RegDocument& doc) { return DeleteRegValue(doc, key, name); });
}

}  // namespace dravik
