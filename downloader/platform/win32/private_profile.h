#pragma once
// The profile seam over the platform's private-profile functions, so Dravik.ini is
// read exactly as the platform reads any INI file.

#include <string>

#include "downloader/platform/profile.h"

namespace dravik {

class PrivateProfile final : public Profile {
 public:
  explicit PrivateProfile(std::string path) : path_(std::move(path)) {}
  uint32_t GetInt(std::string_view section, std::string_view key, uint32_t def) override;
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view def) override;

 private:
  std::string path_;
};

}  // namespace dravik
