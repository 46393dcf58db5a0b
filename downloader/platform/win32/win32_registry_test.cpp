// The registry seam over the platform's registry functions, on a scratch key under
// HKEY_LOCAL_MACHINE (the Wine prefix of the test run).
#include "downloader/platform/win32/win32_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


#include <windows.h>  // last: its macros would rename the program's names

namespace dravik {
namespace {

constexpr char kScratch[] = "Software\\Dravik Tests\\Registry";

class Win32RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Dravik Tests"); }
  void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Dravik Tests"); }
  Win32Registry registry;
};

TEST_F(Win32RegistryTest, WritesReadsEnumeratesAndDeletesValues) {
  EXPECT_FALSE(registry.KeyExists(kScratch));
  EXPECT_FALSE(registry.QueryValue(kScratch, "TransPort").has_value());
  EXPECT_FALSE(registry.EnumValue(kScratch, 0).has_value());

  ASSERT_TRUE(registry.SetValue(kScratch, RegValue::Dword("TransPort", 65535)));
  ASSERT_TRUE(registry.SetValue(kScratch, RegValue::String("\\Device\\Serial0", "COM1")));
  EXPECT_TRUE(registry.KeyExists(kScratch));
  EXPECT_TRUE(registry.KeyExists("software\\dravik tests\\REGISTRY"));  // case folds

  const auto port = registry.QueryValue(kScratch, "transport");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->type, REG_DWORD);
  EXPECT_EQ(port->data, RegValue::Dword("TransPort", 65535).data);
  const auto text = registry.QueryValue(kScratch, "\\Device\\Serial0");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->type, REG_SZ);
  EXPECT_EQ(text->Text(), "COM1");
  EXPECT_EQ(text->data.size(), 5u);  // with its NUL, as the platform returns it

  std::vector<std::string> names;
  for (uint32_t i = 0; auto value = registry.EnumValue(kScratch, i); ++i) {
    names.push_back(value->name);
  }
  EXPECT_EQ(names.size(), 2u);

  EXPECT_TRUE(registry.DeleteValue(kScratch, "TransPort"));
  EXPECT_FALSE(registry.DeleteValue(kScratch, "TransPort"));
  EXPECT_FALSE(registry.QueryValue(kScratch, "TransPort").has_value());
}

}  // namespace
}  // namespace dravik
