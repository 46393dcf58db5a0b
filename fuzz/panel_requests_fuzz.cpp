// The panel simulator's request parser on any byte stream from the host, split
// anywhere and with pauses anywhere (beyond the gap time at the top). Every byte
// ends up in exactly one place: a frame, a record (with its carriage return), or
// noise, except for a message still in progress at the end; every frame is whole by
// its length field; every record holds record characters only.
//
// Input: segments, each a head byte (low 6 bits: 1 + that many bytes follow; high 2
// bits: the pause before them in units of 40 ms, with a 100 ms gap time) and the
// bytes.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/panel-sim/protocol.h"
#include "tools/panel-sim/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kGapMs = 100;
  panelsim::RequestParser parser(kGapMs);
  std::vector<panelsim::HostMessage> messages;
  int64_t now = 0;
  uint64_t fed = 0;
  for (size_t at = 0; at < size;) {
    const uint8_t head = data[at++];
    const size_t count = std::min<size_t>(1 + (head & 0x3F), size - at);
    now += (head >> 6) * 40;
    parser.Feed(std::span<const uint8_t>(data + at, count), now, messages);
    at += count;
    fed += count;
  }
  uint64_t accounted = parser.NoiseBytes();
  for (const panelsim::HostMessage& m : messages) {
    if (m.kind == panelsim::HostMessage::Kind::Frame) {
      FUZZ_CHECK(m.frame.size() >= 4 && m.frame[0] == panelsim::kStartByte &&
                 m.frame[1] == panelsim::kSecondByte);
      FUZZ_CHECK(m.frame.size() == (m.frame[2] << 8 | m.frame[3]) + 5u);
      accounted += m.frame.size();
    } else {
      FUZZ_CHECK(m.record.size() <= panelsim::RequestParser::kMaxRecordLength);
      FUZZ_CHECK(!m.record.empty());
      for (const char c : m.record) {
        FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7E);
      }
      accounted += m.record.size() + 1;  // its carriage return
    }
  }
  // Overlong records count their cut characters as noise; a message in progress
  // at the end is not yet counted anywhere.
  FUZZ_CHECK(accounted <= fed);
  return 0;
}
