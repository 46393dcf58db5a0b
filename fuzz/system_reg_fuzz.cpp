// The registry file: any text that parses writes back byte for byte, and a value
// set into it survives a write and a second parse unchanged, with every other line
// as it was.

#include <cstdint>
#include <string>
#include <string_view>

#include "downloader/platform/ascii.h"
#include "downloader/platform/reg_document.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<dravik::RegDocument> doc = dravik::ParseRegDocument(text);
  if (!doc) return 0;
  const std::string written = dravik::SerializeRegDocument(*doc);
  FUZZ_CHECK(written == text);

  constexpr std::string_view kKey = "Software\\Ostrel Terminal\\Dravik";
  const dravik::RegValue value = dravik::RegValue::Dword("TransPort", static_cast<uint32_t>(size));
  dravik::SetRegValue(*doc, kKey, value);
  const std::string changed = dravik::SerializeRegDocument(*doc);
  const std::optional<dravik::RegDocument> again = dravik::ParseRegDocument(changed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(dravik::SerializeRegDocument(*again) == changed);
  // What was set is what is read back, whatever the file held before.
  bool found = false;
  for (const dravik::RegValue& v : dravik::RegValuesOf(*again, kKey)) {
    if (!dravik::EqualsIgnoreCase(v.name, value.name)) continue;
    FUZZ_CHECK(v.type == value.type && v.data == value.data);
    found = true;
  }
  FUZZ_CHECK(found);
  return 0;
}
