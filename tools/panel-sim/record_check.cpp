#include "tools/panel-sim/record_check.h"

#include <fstream>
#include <sstream>

#include "downloader/transfer/package.h"
#include "downloader/transfer/package_text.h"

namespace panelsim {

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}
}  // namespace

std::vector<std::string> RecordDifferences(const std::string& packagePath,
                                           const std::string& recordFolder) {
  std::vector<std::string> differences;
  dravik::TransferPackage package;
  if (!package.OpenPackage(packagePath).ok()) return {"the package does not open"};
  std::vector<uint8_t> block;
  uint32_t length = 0;
  int blocks = 0;
  for (int n = 1; package.ReadNextBlock(block, length).ok() && length != 0; ++n) {
    ++blocks;
    std::string expected;
    std::string file = recordFolder + "/block-" + std::to_string(n);
    if (n <= 2) {
      const auto kind = n == 1 ? dravik::TextBlockKind::Block1 : dravik::TextBlockKind::Block2;
      for (std::string_view record : dravik::SplitTextBlock(block, kind).Records()) {
        expected += std::string(record) + "\n";
      }
      file += ".srec";
    } else {
      expected.assign(block.begin(), block.end());
      file += ".bin";
    }
    if (ReadFile(file) != expected) differences.push_back("block " + std::to_string(n) + " differs");
  }
  if (blocks == 0) differences.push_back("the package has no blocks");
  return differences;
}

}  // namespace panelsim
