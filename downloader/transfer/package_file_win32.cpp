// The package file on Windows, through the C run-time's descriptors: the same
// checks as elsewhere (a regular file, its size when opened), binary reads.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "downloader/transfer/package_file.h"

namespace dravik {

FileOpenError ReadOnlyFile::Open(const std::string& path) {
  Close();
  struct _stat64 status {};
  if (_stat64(path.c_str(), &status) != 0) return FileOpenError::NotFound;
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return FileOpenError::CannotOpen;
  if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return FileOpenError::CannotOpen;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(status.st_size);
  return FileOpenError::None;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* destination, size_t count) const {
  if (fd_ < 0) return false;
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return false;
  auto* out = static_cast<unsigned char*>(destination);
  while (count > 0) {
    const unsigned chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
    const int got = _read(fd_, out, chunk);
    if (got <= 0) return false;
    out += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace dravik
