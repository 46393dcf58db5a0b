/*
 * Tests the scripted test port against a virtual clock. Each test scripts expected requests and
 * their replies, drives the port through the BytePort calls, and checks the bytes read, the
 * virtual time spent and the problems recorded. One area is covered per test: matching,
 * mismatches, repeats and faults, read time-outs, split replies, write plans and opens. Nothing
 * here waits in real time; all time is read from the clock.
 */
#include "downloader/platform/testing/scripted_port.h"

#include <gtest/gtest.h>

#include <limits>

namespace dravik {
namespace {

// Interval and multiplier both set to ms with a zero constant, so a one-byte read with nothing
// arriving costs ms of virtual time.
PortTimeouts ReadTimeout(uint32_t ms) {
  PortTimeouts t;
  t.ReadIntervalTimeout = ms;
  t.ReadTotalTimeoutMultiplier = ms;
  return t;
}

// True only when the call succeeds and takes every byte; a short write counts as a failure.
bool WriteAll(BytePort& port, const Bytes& bytes) {
  uint32_t written = 0;
  return port.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written) &&
         written == bytes.size();
}

// Reads whatever arrives until a read comes back empty.
Bytes Drain(BytePort& port) {
  // A failing read also ends the loop, so a FailRead step shows up as a short result rather than
  // an error.
  Bytes bytes;
  for (;;) {
    uint8_t byte = 0;
    uint32_t got = 0;
    if (!port.ReadByte(byte, got) || got == 0) return bytes;
    bytes.push_back(byte);
  }
}

TEST(ScriptedPort, RepliesOnlyOnceTheWholeRequestIsIn) {
  VirtualClock clock;
  ScriptedPort port(clock);
  ASSERT_TRUE(port.SetTimeouts(ReadTimeout(100)));
  // The reply is held back until the last byte of the expected request has been written.
  port.Expect(Hex("01 02 03")).Reply(Hex("AA BB"));
  uint32_t written = 0;
  ASSERT_TRUE(port.Write(Hex("01 02").data(), 2, written));
  // Two of three request bytes are in, so nothing may be queued for reading yet.
  EXPECT_EQ(port.PendingInput(), 0u);
  ASSERT_TRUE(WriteAll(port, Hex("03")));
  EXPECT_EQ(Drain(port), Hex("AA BB"));
  EXPECT_TRUE(port.ScriptDone());
  EXPECT_TRUE(port.Problems().empty());
}

TEST(ScriptedPort, TheFirstMismatchIsRecordedAndThePanelFallsSilent) {
  VirtualClock clock;
  ScriptedPort port(clock);
  ASSERT_TRUE(port.SetTimeouts(ReadTimeout(100)));
  port.Expect(Hex("01 02 03")).Reply(Hex("AA"));
  port.Expect(Hex("04")).Reply(Hex("BB"));
  // The first step's mismatch stops matching for good, so the trailing 04 that would match step 1
  // gets no reply either.
  ASSERT_TRUE(WriteAll(port, Hex("01 09 03 04")));
  ASSERT_EQ(port.Problems().size(), 1u);
  // The received bytes are shown up to the first differing one, then cut off with an ellipsis.
  EXPECT_EQ(port.Problems()[0], "step 0: expected 01 02 03, got 01 09...");
  EXPECT_EQ(Drain(port), Bytes{});
  // Written keeps every byte, matched or not.
  EXPECT_EQ(port.Written(), Hex("01 09 03 04"));
  EXPECT_FALSE(port.ScriptDone());

  // With no steps scripted at all, any write is recorded as a problem.
  ScriptedPort unscripted(clock);
  ASSERT_TRUE(WriteAll(unscripted, Hex("7E")));
  EXPECT_EQ(unscripted.Problems().size(), 1u);
}

TEST(ScriptedPort, RepeatedStepsAndFaults) {
  VirtualClock clock;
  ScriptedPort port(clock);
  ASSERT_TRUE(port.SetTimeouts(ReadTimeout(100)));
  // Times(2) lets one step match two requests; FailWrite makes each of those writes return
  // failure.
  port.Expect(Hex("01")).FailWrite().Times(2);
  // Here the write succeeds and the following read fails instead.
  port.Expect(Hex("01")).FailRead();
  port.Expect(Hex("01")).Reply(Hex("AA")).Times(ScriptStep::kForever);
  EXPECT_FALSE(WriteAll(port, Hex("01")));
  EXPECT_FALSE(WriteAll(port, Hex("01")));
  EXPECT_TRUE(WriteAll(port, Hex("01")));
  uint8_t byte = 0;
  uint32_t got = 0;
  EXPECT_FALSE(port.ReadByte(byte, got));
  // The forever step has not matched yet, so the script is not done.
  EXPECT_FALSE(port.ScriptDone());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteAll(port, Hex("01")));
    EXPECT_EQ(Drain(port), Hex("AA"));
  }
  EXPECT_TRUE(port.ScriptDone());
  // 2 failed writes + 1 failed read + 3 replies = 6 requests.
  EXPECT_EQ(port.RequestCount(), 6u);
}

TEST(ScriptedPort, ReadsCostVirtualTimeByTheReadTimeout) {
  VirtualClock clock(1000);
  ScriptedPort port(clock);
  // From 1000 ms, each empty read moves the clock by 500.
  ASSERT_TRUE(port.SetTimeouts(ReadTimeout(500)));
  uint8_t byte = 0;
  uint32_t got = 1;
  ASSERT_TRUE(port.ReadByte(byte, got));  // nothing to read: one time-out
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(clock.NowMs(), 1500u);

  port.Feed(Hex("11"), 300);  // within the time-out: the read returns when it comes
  ASSERT_TRUE(port.ReadByte(byte, got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(clock.NowMs(), 1800u);

  // Fed 501 ms after 1800, the byte is due at 2301; the first read waits its 500 ms and gets
  // nothing at 2300, and the second picks it up 1 ms later.
  port.Feed(Hex("22"), 501);  // later than the time-out: not this read
  ASSERT_TRUE(port.ReadByte(byte, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(clock.NowMs(), 2300u);
  ASSERT_TRUE(port.ReadByte(byte, got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(clock.NowMs(), 2301u);

  PortTimeouts immediate;
  // An interval time-out of the largest uint32_t value with zero multiplier and constant makes a
  // read return at once, so the clock does not move.
  immediate.ReadIntervalTimeout = std::numeric_limits<uint32_t>::max();
  ASSERT_TRUE(port.SetTimeouts(immediate));
  ASSERT_TRUE(port.ReadByte(byte, got));
  EXPECT_EQ(clock.NowMs(), 2301u);

  ASSERT_TRUE(port.SetTimeouts(PortTimeouts{}));  // no time-outs and nothing to come: a hang
  // With no time-outs the read would block forever; the port fails it and records a problem
  // instead of hanging.
  EXPECT_FALSE(port.ReadByte(byte, got));
  EXPECT_EQ(port.Problems().size(), 1u);
}

TEST(ScriptedPort, SplitRepliesArriveInPiecesApart) {
  VirtualClock clock;
  ScriptedPort port(clock);
  ASSERT_TRUE(port.SetTimeouts(ReadTimeout(1000)));
  // Five bytes in pieces of 2, 2 and the remaining 1, 50 ms apart, then B1 at no extra delay after
  // the last piece.
  port.Expect(Hex("01")).ReplySplit(Hex("A1 A2 A3 A4 A5"), {2, 2}, 50).Then(0, Hex("B1"));
  ASSERT_TRUE(WriteAll(port, Hex("01")));
  EXPECT_EQ(Drain(port), Hex("A1 A2 A3 A4 A5 B1"));
  EXPECT_EQ(clock.NowMs(), 100u + 1000u);  // the last piece 100 ms in, then one time-out
}

TEST(ScriptedPort, WritePlanLimitsEachCall) {
  VirtualClock clock;
  ScriptedPort port(clock);
  port.Expect(Hex("01 02 03 04 05"));
  // The calls follow the entries in order: 2 bytes costing 10 ms, then 0 bytes costing 20 ms; the
  // third call takes 1 byte and 5 ms from {1, 5}, so the clock ends at 10 + 20 + 5 = 35.
  port.SetWritePlan({{2, 10}, {0, 20}}, {1, 5});
  const Bytes data = Hex("01 02 03 04 05");
  uint32_t written = 0;
  ASSERT_TRUE(port.Write(data.data(), 5, written));
  EXPECT_EQ(written, 2u);
  ASSERT_TRUE(port.Write(data.data() + 2, 3, written));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(port.Write(data.data() + 2, 3, written));
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(clock.NowMs(), 35u);
  port.FailNextWrite();
  EXPECT_EQ(port.Write(data.data() + 3, 2, written), ScriptedPort::kLineGone);
}

TEST(ScriptedPort, OpensAreExclusiveAndRecorded) {
  VirtualClock clock;
  ScriptedPort port(clock);
  PortStatus error;
  auto first = port.Open("\\\\.\\COM3", &error);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(error.ok());
  // The first handle is still alive, so the second open of the same name is refused as InUse.
  EXPECT_EQ(port.Open("\\\\.\\COM3", &error), nullptr);
  EXPECT_EQ(error.error, PortError::InUse);
  first.reset();
  EXPECT_EQ(port.CloseCount(), 1);
  port.FailOpen(PortError::NotFound);
  EXPECT_EQ(port.Open("\\\\.\\COM4", &error), nullptr);
  EXPECT_EQ(error.error, PortError::NotFound);
  // Refused opens are recorded too: three names for three attempts.
  EXPECT_EQ(port.OpenedNames(),
            (std::vector<std::string>{"\\\\.\\COM3", "\\\\.\\COM3", "\\\\.\\COM4"}));

  port.FailOpen(PortError::None);
  auto handle = port.Open("\\\\.\\COM3", nullptr);
  LineState state;
  state.BaudRate = 115200;
  port.RefuseLineState(true);
  // The refused SetLineState still counts in LineStatesSet, which is why two are recorded below.
  EXPECT_FALSE(handle->SetLineState(state));
  port.RefuseLineState(false);
  EXPECT_TRUE(handle->SetLineState(state));
  LineState read;
  EXPECT_TRUE(handle->GetLineState(read));
  EXPECT_EQ(read, state);
  EXPECT_EQ(port.LineStatesSet().size(), 2u);
}

}  // namespace
}  // namespace dravik
