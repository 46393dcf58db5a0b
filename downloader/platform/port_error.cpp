/*
 * Translates an errno value into the coarser PortError categories through a fixed table. Several
 * errno values map to the same category, so callers only need to handle a handful of outcomes.
 */
#include "downloader/platform/port_error.h"

#include <cerrno>

namespace dravik {

namespace {
struct ErrnoEntry {
  int error;
  PortError port;
};

constexpr ErrnoEntry kErrnoTable[] = {
    {ENOENT, PortError::NotFound},       {ENODEV, PortError::NotFound},
    {ENXIO, PortError::NotFound},        {ENOTDIR, PortError::NotFound},
    {ELOOP, PortError::NotFound},        {ENAMETOOLONG, PortError::NotFound},
    {EBUSY, PortError::InUse},           {EWOULDBLOCK, PortError::InUse},
    {EACCES, PortError::AccessDenied},   {EPERM, PortError::AccessDenied},
    {EROFS, PortError::AccessDenied},    {ENOTTY, PortError::NotASerialPort},
    {EISDIR, PortError::NotASerialPort}, {EINVAL, PortError::NotASerialPort},
    {EIO, PortError::Gone},              {EBADF, PortError::Gone},
};
}  // namespace

PortError PortErrorFromErrno(int error) {
  for (const ErrnoEntry& e : kErrnoTable) {
    if (e.error == error) return e.port;
  }
  // Any errno not in the table, 0 included, comes back as Other.
  return PortError::Other;
}

}  // namespace dravik
