#pragma once
// Where the wire trace goes: one line at a time, each complete when written, so a
// trace read after a crash or a kill still ends on a whole line.

#include <memory>
#include <string>
#include <string_view>

namespace dravik {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // One line, without its line break. Never fails visibly: a trace that cannot be
  // written must not change what the program does.
  virtual void WriteLine(std::string_view line) = 0;
};

// A file, created or truncated; null when it cannot be opened for writing.
std::unique_ptr<TraceSink> OpenTraceFile(const std::string& path);

}  // namespace dravik
