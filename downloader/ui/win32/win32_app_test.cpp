// The program's logic over the Win32 backends: the profile beside a program in a
// Windows folder, the settings through the private-profile functions, the port list
// from the platform's serial key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "downloader/platform/win32/private_profile.h"
#include "downloader/platform/win32/win32_registry.h"
#include "downloader/settings/profile_path.h"
#include "downloader/settings/trans_environment.h"
#include "downloader/ui/com_ports.h"

#include <windows.h>  // last: its macros would rename the program's names

namespace dravik {
namespace {

TEST(Win32App, TheProfileIsBesideTheProgramInAWindowsFolder) {
  EXPECT_EQ(ProfilePathFor("C:\\Tools\\Panel\\Dravik.exe"), "C:\\Tools\\Panel\\Dravik.ini");
  EXPECT_EQ(ProfilePathFor("C:/Tools/Dravik.exe"), "C:/Tools/Dravik.ini");
}

TEST(Win32App, SettingsComeThroughThePrivateProfileFunctions) {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "dravik-settings-test.ini";
  std::ofstream(path) << "[TransEnvironment]\r\nBaudRate=115200\r\nParity=258\r\n"
                         "RetryCount=10\r\nTimeOut=20000\r\n";
  PrivateProfile profile(path);
  TransEnvironment env;
  env.PortNumber = 3;
  LoadTransEnvironment(env, profile);
  EXPECT_EQ(env.PortNumber, 3);
  EXPECT_EQ(env.BaudRate, 115200u);
  EXPECT_EQ(env.Parity, 2);
  EXPECT_EQ(env.RetryCount, 3);
  EXPECT_EQ(env.TimeOut, 5000u);
  DeleteFileA(path.c_str());
}

TEST(Win32App, PortsAreListedFromTheSerialKeyInPortOrder) {
  // The real key, as the platform's serial drivers fill it; its values are put back.
  Win32Registry registry;
  constexpr char kKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  std::vector<RegValue> saved;
  for (uint32_t i = 0; auto value = registry.EnumValue(kKey, i); ++i) saved.push_back(*value);
  for (const RegValue& value : saved) registry.DeleteValue(kKey, value.name);

  const char* names[] = {"Test10", "Test3", "Test1", "Test300"};
  ASSERT_TRUE(registry.SetValue(kKey, RegValue::String(names[0], "COM10")));
  ASSERT_TRUE(registry.SetValue(kKey, RegValue::String(names[1], "COM3")));
  ASSERT_TRUE(registry.SetValue(kKey, RegValue::String(names[2], "com1")));
  ASSERT_TRUE(registry.SetValue(kKey, RegValue::String(names[3], "COM300")));
  std::vector<std::string> ports;
  EXPECT_EQ(EnumerateComPorts(registry, ports), 4);
  EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "COM3", "COM10"}));

  for (const char* name : names) registry.DeleteValue(kKey, name);
  for (const RegValue& value : saved) registry.SetValue(kKey, value);
}

}  // namespace
}  // namespace dravik
