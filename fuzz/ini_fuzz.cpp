// The INI reader on any text: the keys the program reads, and names taken from the
// input itself, each value found must lie within the text, and a number parsed from
// it must print back as the same number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/platform/ini_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

void Look(std::string_view text, std::string_view section, std::string_view key) {
  const std::optional<std::string> value = dravik::FindIniValue(text, section, key);
  if (!value) return;
  FUZZ_CHECK(value->size() <= text.size());
  FUZZ_CHECK(value->find('\n') == std::string::npos);  // one line's value, never more
  if (const std::optional<uint32_t> number = dravik::ParseIniInteger(*value)) {
    // A number reads back the same from its own decimal form, either sign.
    FUZZ_CHECK(dravik::ParseIniInteger(std::to_string(*number)) == number);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line names a section and a key to look for ("section/key"), so the
  // fuzzer can reach names the program never asks for.
  const size_t end = input.find('\n');
  const std::string_view names = input.substr(0, end);
  const std::string_view text = end == std::string_view::npos ? input : input.substr(end + 1);
  const size_t slash = names.find('/');
  if (slash != std::string_view::npos) Look(text, names.substr(0, slash), names.substr(slash + 1));
  for (const std::string_view key :
       {"BaudRate", "DataLength", "StopBit", "Parity", "RetryCount", "TimeOut"}) {
    Look(text, "TransEnvironment", key);
  }
  Look(text, "Language", "Language");
  return 0;
}
