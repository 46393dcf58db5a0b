/*
 * Checks the wire trace in two ways. First, the pure text functions of trace_text are compared
 * with fixed strings. Second, a whole exchange runs on a LinkRig whose MemoryTrace collects every
 * line. The rig's virtual clock stamps each line, so time-outs and pauses show as exact
 * millisecond counts instead of real waits. The second test scripts three replies for one
 * Transact, then a failed write, a close and a failed reopen, and compares the whole list of lines
 * at the end.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "downloader/link/result_codes.h"
#include "downloader/link/testing/link_rig.h"
#include "downloader/link/trace_text.h"
#include "downloader/platform/testing/memory_trace.h"

namespace dravik {
namespace {

TEST(TraceText, SaysWhatHappenedInFixedWords) {
  EXPECT_EQ(TraceHex(Hex("7E 01 00 03 12 00 01 6F")), "7e 01 00 03 12 00 01 6f");
  EXPECT_EQ(TraceHex(Bytes{}), "");
  const struct {
    PortStatus status;
    const char* text;
  } statuses[] = {
      {{PortError::InUse, EBUSY}, "in use (system error 16)"},
      {{PortError::AccessDenied, EACCES}, "access denied (system error 13)"},
      {{PortError::NotKept, 0}, "not kept"},
      {{static_cast<PortError>(99), 5}, "failed (system error 5)"},
  };
  // The cast to 99 lies past the end of TracePortStatus's word table, so it falls back to
  // "failed". NotKept with system error 0 gets no parenthesis at all.
  for (const auto& c : statuses) EXPECT_EQ(TracePortStatus(c.status), c.text);
  // The arguments go baud, data bits, stop bits, parity, but the text names parity before stop
  // bits, so 0 and 1 appear in swapped places.
  EXPECT_EQ(TraceLineSettings(19200, 8, 0, 1),
            "19200 bit/s, 8 data bits, parity 1 (odd), stop bits 0 (one)");
  // Codes past the tables, parity 5 and up or stop bits 3 and up, read "unknown" while the raw
  // number is still printed.
  EXPECT_EQ(TraceLineSettings(9600, 7, 9, 9),
            "9600 bit/s, 7 data bits, parity 9 (unknown), stop bits 9 (unknown)");
  EXPECT_EQ(TraceOutcome(RESULT_PANEL_STATUS, 0x11), "panel status 0x11");
  EXPECT_EQ(TraceOutcome(RESULT_TIMEOUT, 0), "time-out");
  // A result with no words of its own falls to the default case and shows its number.
  EXPECT_EQ(TraceOutcome(-4242, 0), "result -4242");
}

TEST(WireTrace, RecordsAnExchangeLineByLineInVirtualTime) {
  LinkRig<> rig;
  MemoryTrace trace;
  rig.link.SetTrace(&trace);
  ASSERT_EQ(rig.Open(), 0);
  ASSERT_EQ(rig.link.ConfigurePort(19200, 8, 0, 1), 0);
  const Bytes identify = RequestBytes(0x12);
  rig.port.Expect(identify).Reply(Hex("7E 01 00"));  // then silence: a time-out
  rig.port.Expect(identify).Reply(ReplyBytes(0x12, 0x11));
  rig.port.Expect(identify).Reply(ReplyBytes(0x12));
  uint8_t reply[16];
  uint32_t status = 0;
  // The first try gets three bytes, then silence, which costs 10000 ms of virtual time. The second
  // gets status 0x11 and a 100 ms pause. The third succeeds, so Transact returns 0 at 10100.
  EXPECT_EQ(rig.link.Transact(identify.data(), static_cast<int16_t>(identify.size()), reply,
                              sizeof reply, 0x12, kSinglePacket, status),
            0);
  // Only the next write is armed to fail, so this raw WriteBytes fails while the requests before
  // it went out.
  rig.port.FailNextWrite({PortError::Gone, EIO});
  EXPECT_EQ(rig.link.WriteBytes(identify.data(), static_cast<int16_t>(identify.size())),
            RESULT_WRITE_FAILED);
  rig.link.ClosePort();
  rig.port.FailOpen(PortError::AccessDenied, EACCES);
  EXPECT_EQ(rig.Open(), RESULT_PORT_FAILED);

  // The time column is right-aligned to eight characters. The doubled backslashes are C escapes
  // for the device name \\.\COM3.
  const std::vector<std::string> expected = {
      "       0 open \\\\.\\COM3",
      "       0 line 19200 bit/s, 8 data bits, parity 1 (odd), stop bits 0 (one)",
      "       0 request 7e 01 00 03 12 00 01 6f",
      "   10000 time-out: nothing for 10000 ms after 7e 01 00",
      "   10000 retry: time-out, attempt 1 of 3",
      "   10000 request 7e 01 00 03 12 00 01 6f",
      "   10000 reply 7e 01 00 04 12 11 00 01 79",
      "   10000 retry: panel status 0x11, attempt 2 of 30, after 100 ms",
      "   10100 request 7e 01 00 03 12 00 01 6f",
      "   10100 reply 7e 01 00 04 12 00 00 01 68",
      "   10100 write failed: gone (system error 5)",
      "   10100 close \\\\.\\COM3",
      "   10100 open \\\\.\\COM3 failed: access denied (system error 13)",
  };
  EXPECT_EQ(trace.lines, expected);
}

}  // namespace
}  // namespace dravik
