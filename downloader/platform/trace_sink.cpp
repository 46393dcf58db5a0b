/*
 * Writes the wire trace to a file opened by OpenTraceFile. The sink owns the descriptor, closes it
 * when destroyed, and issues each line as its own unbuffered write, so nothing is lost in a buffer
 * when the process dies.
 */
#include "downloader/platform/trace_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dravik {

namespace {

class FileTraceSink final : public TraceSink {
 public:
  explicit FileTraceSink(int fd) : fd_(fd) {}
  ~FileTraceSink() override { ::close(fd_); }
  FileTraceSink(const FileTraceSink&) = delete;
  FileTraceSink& operator=(const FileTraceSink&) = delete;

  void WriteLine(std::string_view line) override {
    // One write per line, unbuffered: the trace is for the runs that go wrong.
    std::string text(line);
    // Appending the break before writing keeps the line and its break in one write call.
    text += '\n';
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, at, left);
      // A signal that interrupts the write retries it; any other error or a zero-byte write drops
      // the rest of the line without reporting anything.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TraceSink> OpenTraceFile(const std::string& path) {
  // O_CLOEXEC keeps child processes from inheriting the descriptor; O_TRUNC starts each run with
  // an empty trace.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<FileTraceSink>(fd);
}

}  // namespace dravik
