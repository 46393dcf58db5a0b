#pragma once
// The registry seam over the platform's registry functions, on keys under
// HKEY_LOCAL_MACHINE.

#include "downloader/platform/registry.h"

namespace dravik {

class Win32Registry final : public Registry {
 public:
  bool KeyExists(std::string_view key) override;
  std::optional<RegValue> EnumValue(std::string_view key, uint32_t index) override;
  std::optional<RegValue> QueryValue(std::string_view key, std::string_view name) override;
  bool SetValue(std::string_view key, const RegValue& value) override;
  bool DeleteValue(std::string_view key, std::string_view name) override;
};

}  // namespace dravik
