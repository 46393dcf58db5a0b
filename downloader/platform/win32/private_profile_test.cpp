// The profile through the platform's private-profile functions, on real files.
#include "downloader/platform/win32/private_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>


#include <windows.h>  // last: its macros would rename the program's names

namespace dravik {
namespace {

std::string TempFile(const char* name) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + name;
}

TEST(PrivateProfile, ReadsKeysAsThePlatformDoes) {
  const std::string path = TempFile("dravik-profile-test.ini");
  std::ofstream(path) << "[transenvironment]\r\nBAUDRATE=115200\r\nParity=258\r\n"
                         "TimeOut=abc\r\nRetryCount=-1\r\n[Language]\r\nLanguage=German\r\n"
                         "Empty=\r\n";
  PrivateProfile profile(path);
  // Sections and keys without regard to case; 258 is read whole, the field keeps 2.
  EXPECT_EQ(profile.GetInt("TransEnvironment", "BaudRate", 19200), 115200u);
  EXPECT_EQ(profile.GetInt("TransEnvironment", "Parity", 1), 258u);
  EXPECT_EQ(profile.GetInt("TransEnvironment", "TimeOut", 5000), 0u);  // not a number
  EXPECT_EQ(profile.GetInt("TransEnvironment", "RetryCount", 3), 0xFFFFFFFFu);
  EXPECT_EQ(profile.GetInt("TransEnvironment", "DataLength", 8), 8u);  // missing key
  EXPECT_EQ(profile.GetString("Language", "Language", "English"), "German");
  EXPECT_EQ(profile.GetString("Language", "Empty", "English"), "");
  EXPECT_EQ(profile.GetString("Nowhere", "Language", "English"), "English");

  DeleteFileA(path.c_str());
}

TEST(PrivateProfile, AMissingFileGivesTheDefaults) {
  PrivateProfile profile(TempFile("dravik-no-such-profile.ini"));
  EXPECT_EQ(profile.GetInt("TransEnvironment", "BaudRate", 19200), 19200u);
  EXPECT_EQ(profile.GetString("Language", "Language", "English"), "English");
}

TEST(PrivateProfile, ALongValueIsReadWhole) {
  const std::string path = TempFile("dravik-long-profile.ini");
  const std::string value(1000, 'x');
  std::ofstream(path) << "[Language]\nLanguage=" << value << "\n";
  EXPECT_EQ(PrivateProfile(path).GetString("Language", "Language", ""), value);
  DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace dravik
