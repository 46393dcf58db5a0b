// The reply-frame reader and the reply validation on any byte stream from the
// panel, split anywhere and paused anywhere, in virtual time. Each frame read must
// be complete by its length field and within the buffer; validation must accept
// only a frame that is well formed for the request it answers.
//
// Input: a request to answer (command, packet number, reply capacity), then
// segments: a head byte (low 6 bits: 1 + that many bytes follow; high 2 bits: the
// pause before them, 0 to 6 s, past the 5 s TimeOut at the top), then the bytes.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "downloader/link/download_link.h"
#include "downloader/link/result_codes.h"
#include "downloader/platform/testing/recorder_window.h"
#include "downloader/platform/testing/scripted_port.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kTimeOutMs = 5000;

// Whether frame is a well-formed reply to command with packet: the conditions
// spelled out afresh, independently of the code under test.
bool WellFormedReply(const uint8_t* frame, int count, uint8_t command, uint16_t packet) {
  if (count < 9) return false;
  const int announced = (frame[2] << 8 | frame[3]) + 5;
  uint8_t check = 0;
  for (int i = 0; i < count - 1; ++i) check ^= frame[i];
  return announced == count && frame[4] == command && frame[5] == 0 &&
         (frame[6] << 8 | frame[7]) == packet && check == frame[count - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t command = data[0];
  const auto packet = static_cast<uint16_t>(data[1] << 8 | data[2]);
  const auto capacity = static_cast<int16_t>(6 + data[3] % 64);
  dravik::VirtualClock clock(1'000'000);
  dravik::ScriptedPort port(clock);
  dravik::RecorderWindow window;
  dravik::DownloadLink link(port, clock, window);
  link.m_env.PortNumber = 1;
  link.m_env.TimeOut = kTimeOutMs;
  FUZZ_CHECK(link.OpenPort() == 0);

  size_t total = 0;
  for (size_t at = 4; at < size;) {
    const uint8_t head = data[at++];
    const size_t count = std::min<size_t>(1 + (head & 0x3F), size - at);
    port.Feed(dravik::Bytes(data + at, data + at + count), (head >> 6) * 2000u);
    at += count;
    total += count;
  }

  std::vector<uint8_t> buffer(static_cast<size_t>(capacity) + 16, 0xA5);
  size_t consumed = 0;
  for (int reads = 0; reads <= static_cast<int>(total); ++reads) {
    const int result = link.ReadFrame(buffer.data(), capacity);
    // The guard bytes past the capacity are never written.
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
      FUZZ_CHECK(buffer[i] == 0xA5);
    }
    if (result == dravik::RESULT_TIMEOUT) {
      if (port.PendingInput() == 0) break;
      continue;
    }
    FUZZ_CHECK(result == dravik::RESULT_BAD_REPLY || (result >= 6 && result <= capacity));
    if (result < 0) continue;
    consumed += static_cast<size_t>(result);
    FUZZ_CHECK(consumed <= total);
    const int length = buffer[2] << 8 | buffer[3];
    FUZZ_CHECK(result == std::max(length + 5, 6));
    uint32_t status = 0;
    const int verdict =
        dravik::DownloadLink::ValidateReply(buffer.data(), result, command, packet, status);
    if (verdict == 0) FUZZ_CHECK(WellFormedReply(buffer.data(), result, command, packet));
    if (verdict == dravik::RESULT_PANEL_STATUS) FUZZ_CHECK(status == buffer[5] && status != 0);
  }
  FUZZ_CHECK(port.Problems().empty());
  link.ClosePort();
  return 0;
}
