#include "downloader/platform/win32/win32_registry.h"

#include <windows.h>

#include <string>

namespace dravik {

namespace {

// An open key, closed on every path.
class OpenKey {
 public:
  OpenKey(std::string_view path, REGSAM access) {
    const std::string name(path);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, access, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool Win32Registry::KeyExists(std::string_view key) {
  return static_cast<bool>(OpenKey(key, KEY_READ));
}

std::optional<RegValue> Win32Registry::EnumValue(std::string_view key, uint32_t index) {
  OpenKey open(key, KEY_QUERY_VALUE);
  if (!open) return std::nullopt;
  // Room for the longest name and data in the key; the callers apply their own
  // limits to what comes back.
  DWORD maxName = 0;
  DWORD maxData = 0;
  if (RegQueryInfoKeyA(open.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::string name(maxName + 1, '\0');
  std::vector<uint8_t> data(maxData + 1);
  DWORD nameLength = maxName + 1;
  DWORD dataLength = maxData + 1;
  DWORD type = REG_NONE;
  if (RegEnumValueA(open.get(), index, name.data(), &nameLength, nullptr, &type, data.data(),
                    &dataLength) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  name.resize(nameLength);
  data.resize(dataLength);
  return RegValue{std::move(name), type, std::move(data)};
}

std::optional<RegValue> Win32Registry::QueryValue(std::string_view key, std::string_view name) {
  OpenKey open(key, KEY_QUERY_VALUE);
  if (!open) return std::nullopt;
  const std::string valueName(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(open.get(), valueName.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<uint8_t> data(size);
  if (RegQueryValueExA(open.get(), valueName.c_str(), nullptr, &type, data.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size);
  return RegValue{valueName, type, std::move(data)};
}

bool Win32Registry::SetValue(std::string_view key, const RegValue& value) {
  const std::string path(key);
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool written = RegSetValueExA(handle, value.name.c_str(), 0, value.type,
                                      value.data.data(),
                                      static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return written;
}

bool Win32Registry::DeleteValue(std::string_view key, std::string_view name) {
  OpenKey open(key, KEY_SET_VALUE);
  if (!open) return false;
  const std::string valueName(name);
  return RegDeleteValueA(open.get(), valueName.c_str()) == ERROR_SUCCESS;
}

}  // namespace dravik
