/*
 * Table tests for OneByteReadLimit, which turns serial timeout settings into the wait for a single
 * byte, and for the errno mapping. A nullopt limit means the read waits with no bound.
 */
#include "downloader/platform/port_timeouts.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "downloader/platform/port_error.h"

namespace dravik {
namespace {

using std::chrono::milliseconds;
// An all-ones 32-bit field is used to hit the special-value cases and to check for overflow.
constexpr uint32_t kMax = 0xFFFFFFFF;

TEST(PortTimeouts, BoundOneByteReads) {
  struct Case {
    PortTimeouts timeouts;
    std::optional<milliseconds> limit;
  };
  // Worked cases: {0, 10, 250} expects 10 for the one byte plus 250, giving 260. {0, kMax, kMax}
  // expects about 8.6 billion ms, so the sum must be computed in 64 bits to avoid wrapping.
  const Case cases[] = {
      {{5000, 5000, 0, 0, 0}, milliseconds(5000)},  // what the serial channel sets
      {{0, 0, 0, 0, 0}, std::nullopt},
      {{100, 0, 0, 0, 0}, std::nullopt},  // the interval starts after a first byte
      {{0, 10, 250, 0, 0}, milliseconds(260)},
      {{kMax, 0, 0, 0, 0}, milliseconds(0)},
      {{kMax, kMax, 300, 0, 0}, milliseconds(300)},
      {{kMax, kMax, kMax, 0, 0}, std::nullopt},
      {{0, kMax, kMax, 0, 0}, milliseconds(uint64_t{kMax} * 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneByteReadLimit(c.timeouts), c.limit)
        << c.timeouts.ReadIntervalTimeout << " " << c.timeouts.ReadTotalTimeoutMultiplier;
  }
}

TEST(PortError, MapsErrnoOnce) {
  struct Case {
    int error;
    PortError port;
  };
  const Case cases[] = {
      {ENOENT, PortError::NotFound},    {ENXIO, PortError::NotFound},
      {ENODEV, PortError::NotFound},    {EBUSY, PortError::InUse},
      {EWOULDBLOCK, PortError::InUse},  {EACCES, PortError::AccessDenied},
      {EPERM, PortError::AccessDenied}, {ENOTTY, PortError::NotASerialPort},
      {EIO, PortError::Gone},           {0, PortError::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(PortErrorFromErrno(c.error), c.port) << c.error;
}

}  // namespace
}  // namespace dravik
