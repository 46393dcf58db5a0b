// The transfer package reader on any file: the header and block chain checks, the
// block reads, and for the two text blocks the line rules and the record test.
// The input is the whole file; it lies in an in-memory file opened by path, as the
// downloader opens data.dvx.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "downloader/transfer/package.h"
#include "downloader/transfer/package_text.h"
#include "fuzz/fuzz_check.h"

namespace {

int PackageFile() {
  static const int fd = memfd_create("data.dvx", MFD_CLOEXEC);
  return fd;
}

void WalkTextBlock(const std::vector<uint8_t>& block, dravik::TextBlockKind kind) {
  const dravik::TextBlockPlan plan = dravik::SplitTextBlock(block, kind);
  const std::string_view text = dravik::TextOfBlock(block);
  for (const dravik::TextLine& line : plan.lines) {
    // Every line lies inside the block's text, and holds no line end.
    FUZZ_CHECK(line.offset + line.text.size() <= text.size());
    FUZZ_CHECK(line.text.find_first_of("\r\n") == std::string_view::npos);
    const dravik::TextRecordCheck check = dravik::DiagnoseTextRecord(line.text);
    FUZZ_CHECK(check.ok() == dravik::CheckTextRecord(line.text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = PackageFile();
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  dravik::TransferPackage package;
  if (!package.OpenPackage("/proc/self/fd/" + std::to_string(fd)).ok()) return 0;
  static_cast<void>(package.CheckSendable());
  std::vector<uint8_t> block;
  uint32_t length = 0;
  uint64_t total = 0;
  for (uint32_t n = 1; package.ReadNextBlock(block, length).ok() && length != 0; ++n) {
    FUZZ_CHECK(block.size() == length);
    total += length;
    FUZZ_CHECK(total <= size);  // no block is read from beyond the file
    if (n <= 2)
      WalkTextBlock(block, n == 1 ? dravik::TextBlockKind::Block1 : dravik::TextBlockKind::Block2);
  }
  return 0;
}
