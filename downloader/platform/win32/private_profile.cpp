#include "downloader/platform/win32/private_profile.h"

#include <windows.h>

namespace dravik {

uint32_t PrivateProfile::GetInt(std::string_view section, std::string_view key, uint32_t def) {
  const std::string s(section);
  const std::string k(key);
  return GetPrivateProfileIntA(s.c_str(), k.c_str(), static_cast<INT>(def), path_.c_str());
}

std::string PrivateProfile::GetString(std::string_view section, std::string_view key,
                                      std::string_view def) {
  const std::string s(section);
  const std::string k(key);
  const std::string d(def);
  // The call cuts a value that does not fit and then returns the room less one;
  // grow until it fits.
  for (DWORD room = 256;; room *= 2) {
    std::string text(room, '\0');
    const DWORD length =
        GetPrivateProfileStringA(s.c_str(), k.c_str(), d.c_str(), text.data(), room, path_.c_str());
    if (length + 1 < room || room >= (1u << 20)) {
      text.resize(length);
      return text;
    }
  }
}

}  // namespace dravik
