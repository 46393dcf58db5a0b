/*
 * Tests for the dvx sample generator. MakeSRecord's output is checked character by character.
 * SampleBlocks must give two text blocks the downloader's own checks accept, followed by binary
 * blocks of the configured sizes, with the same bytes for the same options. A packed image of
 * those blocks must open as a TransferPackage that reports the chosen model and block count.
 */
#include "tools/dvx/sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "downloader/platform/scratch_dir.h"
#include "downloader/transfer/package.h"
#include "downloader/transfer/package_text.h"
#include "tools/dvx/package_image.h"
#include "tools/dvx/text_faults.h"

namespace dvx {
namespace {

using dravik::TextBlockKind;

TEST(MakeSRecord, CountAddressDataChecksum) {
  // Count 06 is 2 address bytes, 3 data bytes and 1 checksum. The bytes 06 00 00 48 44 52 sum to
  // E4, and its ones' complement is 1B.
  EXPECT_EQ(MakeSRecord(0, 0, 2, {'H', 'D', 'R'}), "S00600004844521B");
  // Here the 4-byte address gives count 05; the bytes 05 00 01 00 00 sum to 06, so the checksum is
  // F9.
  EXPECT_EQ(MakeSRecord(7, 0x00010000, 4, {}), "S70500010000F9");
}

TEST(Sample, TextsPassAndEndAsTheDownloaderExpects) {
  SampleOptions options;
  std::vector<std::vector<uint8_t>> blocks = SampleBlocks(options);
  // Two text blocks first, then one binary block per entry of the default binarySizes.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_TRUE(FindTextFaults(blocks[0], TextBlockKind::Block1).empty());
  EXPECT_TRUE(FindTextFaults(blocks[1], TextBlockKind::Block2).empty());

  auto records1 = dravik::SplitTextBlock(blocks[0], TextBlockKind::Block1).Records();
  // Each text block holds two records more than its configured count, and block 1 ends with a type
  // 7 record.
  ASSERT_EQ(records1.size(), options.text1Records + 2);
  EXPECT_EQ(dravik::TextRecordType(records1.back()), 7);

  dravik::TextBlockPlan plan2 = dravik::SplitTextBlock(blocks[1], TextBlockKind::Block2);
  EXPECT_EQ(plan2.Records().size(), options.text2Records + 2);
  EXPECT_EQ(plan2.lines.back().action, dravik::LineAction::End);

  bool over6000 = false;
  for (size_t i = 2; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].size(), options.binarySizes[i - 2]);
    // At least one default binary block must exceed 6000 bytes.
    over6000 = over6000 || blocks[i].size() > 6000;
  }
  EXPECT_TRUE(over6000);
}

TEST(Sample, SameOptionsSameBytesAndSizesConfigurable) {
  SampleOptions options;
  // Two 128 KiB binary blocks, so together they reach the 256 KiB checked below.
  options.binarySizes = {128 * 1024, 128 * 1024};
  EXPECT_EQ(SampleBlocks(options), SampleBlocks(options));
  std::vector<std::vector<uint8_t>> blocks = SampleBlocks(options);
  EXPECT_GE(blocks[2].size() + blocks[3].size(), 256u * 1024);
  EXPECT_NE(blocks[2], blocks[3]);

  SampleOptions other = options;
  other.seed = 2;
  // The seed alone changes the binary content.
  EXPECT_NE(SampleBlocks(other)[2], blocks[2]);
}

TEST(Sample, ImageIsAPackageTheDownloaderAccepts) {
  SampleOptions options;
  options.machineType = 0x60;
  const dravik::ScratchDir dir;
  const std::string path = dir.File("data.dvx");
  std::string error;
  ASSERT_TRUE(
      WriteFileAtomically(path, PackageImage(options.machineType, SampleBlocks(options)), error))
      << error;
  dravik::TransferPackage package;
  EXPECT_TRUE(package.OpenPackage(path).ok());
  EXPECT_EQ(package.PackageModel(), 0x60);
  EXPECT_EQ(package.BlockCount(), 5u);
}

}  // namespace
}  // namespace dvx
