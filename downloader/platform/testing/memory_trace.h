#pragma once
// A trace sink that keeps its lines, for tests that read the wire trace.

#include <string>
#include <string_view>
#include <vector>

#include "downloader/platform/trace_sink.h"

namespace dravik {

class MemoryTrace final : public TraceSink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace dravik
