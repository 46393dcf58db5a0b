/*
 * Drives DownloadLink::Transact through a ScriptedPort with a virtual clock and a recording
 * window. Each test checks the number of tries, the result, the message boxes shown and the
 * virtual-time gaps between tries. An Answer describes how the panel treats one try, and Script
 * turns a list of them into port expectations in order. kRetryCases covers retry limits and pauses
 * per panel status. The PanelWait tests follow the state that status 0x50 starts: later time-outs
 * are retried without counting, within a time bound, count again once m_bAbort is set, carry into
 * the next command and end at any other outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/link/download_link.h"
#include "downloader/link/last_outcome.h"
#include "downloader/link/result_codes.h"
#include "downloader/link/testing/link_rig.h"

namespace dravik {
namespace {

constexpr uint8_t kCommand = 0x20;
// Every case sends this one request and expects replies for the same command byte.
const Bytes kRequest = RequestBytes(kCommand);
// TimeOut 5000 and the same read time-out: a silent try costs two empty reads.
constexpr uint64_t kSilentTryMs = 10000;

// What the panel does with one try of the request.
struct Answer {
  enum Kind { Silent, Good, BadBcc, FailWrite, FailRead, Status } kind;
  // Read only for the Status kind, as the status byte of the reply.
  uint8_t status = 0;
  // How many consecutive tries this answer covers; Script hands it to ScriptStep::Times.
  int times = 1;
};

// Silent scripts no reply at all, so the link reads until its time-out.
Answer Silent(int times = 1) {
  return {Answer::Silent, 0, times};
}
Answer Good() {
  return {Answer::Good};
}
Answer BadBcc() {
  return {Answer::BadBcc};
}
Answer WriteFails(int times = 1) {
  return {Answer::FailWrite, 0, times};
}
Answer ReadFails() {
  return {Answer::FailRead};
}
Answer Status(uint8_t status, int times = 1) {
  return {Answer::Status, status, times};
}

void Script(ScriptedPort& port, const Bytes& request, uint8_t command,
            const std::vector<Answer>& answers) {
  // Each Answer adds one expectation for the request, so the list order is the order in which the
  // tries meet them.
  for (const Answer& a : answers) {
    ScriptStep& step = port.Expect(request);
    step.Times(a.times);
    // Built for every step but used only by the BadBcc case.
    Bytes bad = ReplyBytes(command);
    switch (a.kind) {
      case Answer::Silent:
        break;
      case Answer::Good:
        step.Reply(ReplyBytes(command));
        break;
      case Answer::BadBcc:
        // Flipping the lowest bit of the last byte keeps the reply's length but makes that byte no
        // longer match.
        bad.back() ^= 0x01;
        step.Reply(bad);
        break;
      case Answer::FailWrite:
        step.FailWrite();
        break;
      case Answer::FailRead:
        step.FailRead();
        break;
      case Answer::Status:
        step.Reply(ReplyBytes(command, a.status));
        break;
    }
  }
}

// status receives the panel's status byte when the result is RESULT_PANEL_STATUS; in the success
// and time-out cases here it stays 0.
int Transact(LinkRig<>& rig, uint32_t& status) {
  uint8_t reply[22];
  return rig.link.Transact(kRequest.data(), static_cast<int16_t>(kRequest.size()), reply,
                           sizeof reply, kCommand, kSinglePacket, status);
}

// Differences between consecutive request times: n times give n-1 gaps, and zero or one time gives
// none.
std::vector<uint64_t> Gaps(const std::vector<uint64_t>& times) {
  std::vector<uint64_t> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  return gaps;
}

std::vector<uint64_t> Repeat(uint64_t gap, int count) {
  return std::vector<uint64_t>(static_cast<size_t>(count), gap);
}

// The busy pauses attempt x 100 ms for the attempts first..last.
std::vector<uint64_t> BusyPauses(int first, int last) {
  std::vector<uint64_t> gaps;
  // BusyPauses(0, 29) gives 0, 100, ..., 2900, which sum to 43500 ms, the 43.5 s in the busy
  // case's name.
  for (int attempt = first; attempt <= last; ++attempt) gaps.push_back(attempt * 100u);
  return gaps;
}

std::vector<uint64_t> Join(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RetryCase {
  const char* name;
  // Copied into m_env.RetryCount before the call.
  uint8_t retryCount;
  uint8_t machineType;
  std::vector<Answer> answers;
  // How many requests the port must have seen.
  size_t tries;
  int result;
  uint32_t status;
  // Texts of the message boxes shown, in order; empty when the outcome is left to the caller, as
  // with time-outs.
  std::vector<std::string> boxes;
  std::vector<uint64_t> gaps;  // between the tries
  uint64_t tail;               // from the last try to the return
};

// With RetryCount 3, a silent panel gets four tries 10000 ms apart and ends in RESULT_TIMEOUT with
// no box. Write failures and statuses 0x01, 0x02 and 0x40 are retried at once, while 0x17, 0x20,
// 0x30 and the unknown 0x42 end after one try. Status 0x11 allows 31 tries whose pauses grow by
// attempt number, earlier silent tries included. Status 0x50 pauses 20000 ms for type 0x05 and
// 30000 ms for an unknown type, twice per gap.
const RetryCase kRetryCases[] = {
    {"a panel that never answers",
     3,
     kMachineTypeUnknown,
     {Silent(4)},
     4,
     RESULT_TIMEOUT,
     0,
     {},
     Repeat(kSilentTryMs, 3),
     kSilentTryMs},
    {"probing: RetryCount 0 tries once",
     0,
     kMachineTypeUnknown,
     {Silent()},
     1,
     RESULT_TIMEOUT,
     0,
     {},
     {},
     kSilentTryMs},
    {"bad BCC, then good", 3, kMachineTypeUnknown, {BadBcc(), Good()}, 2, 0, 0, {}, {0}, 0},
    {"read fails, then good", 3, kMachineTypeUnknown, {ReadFails(), Good()}, 2, 0, 0, {}, {0}, 0},
    {"write fails every time",
     3,
     kMachineTypeUnknown,
     {WriteFails(4)},
     4,
     RESULT_WRITE_FAILED,
     0,
     {"Communication Error"},
     Repeat(0, 3),
     0},
    {"status 0x01 every time",
     3,
     kMachineTypeUnknown,
     {Status(0x01, 4)},
     4,
     RESULT_PANEL_STATUS,
     0x01,
     {"BCC Error"},
     Repeat(0, 3),
     0},
    {"status 0x02 every time",
     3,
     kMachineTypeUnknown,
     {Status(0x02, 4)},
     4,
     RESULT_PANEL_STATUS,
     0x02,
     {"Parity Error"},
     Repeat(0, 3),
     0},
    {"status 0x40 every time",
     3,
     kMachineTypeUnknown,
     {Status(0x40, 4)},
     4,
     RESULT_PANEL_STATUS,
     0x40,
     {"Data Error"},
     Repeat(0, 3),
     0},
    {"status 0x17 gives up at once",
     3,
     kMachineTypeUnknown,
     {Status(0x17)},
     1,
     RESULT_PANEL_STATUS,
     0x17,
     {"Full of memory"},
     {},
     0},
    {"status 0x20 gives up at once",
     3,
     kMachineTypeUnknown,
     {Status(0x20)},
     1,
     RESULT_PANEL_STATUS,
     0x20,
     {"Writing Error of Flash ROM"},
     {},
     0},
    {"status 0x30 gives up at once",
     3,
     kMachineTypeUnknown,
     {Status(0x30)},
     1,
     RESULT_PANEL_STATUS,
     0x30,
     {"Update request of firmware from VQ."},
     {},
     0},
    {"status 0x42 is not known",
     3,
     kMachineTypeUnknown,
     {Status(0x42)},
     1,
     RESULT_PANEL_STATUS,
     0x42,
     {"Communication Error"},
     {},
     0},
    {"status 0x11 every time: 31 tries, 43.5 s of pauses",
     3,
     kMachineTypeUnknown,
     {Status(0x11, 31)},
     31,
     RESULT_PANEL_STATUS,
     0x11,
     {"Busy Error"},
     BusyPauses(0, 29),
     0},
    {"status 0x11 twice, then good",
     3,
     kMachineTypeUnknown,
     {Status(0x11, 2), Good()},
     3,
     0,
     0,
     {},
     {0, 100},
     0},
    {"earlier retries count against the busy limit",
     3,
     kMachineTypeUnknown,
     {Silent(2), Status(0x11, 29)},
     31,
     RESULT_PANEL_STATUS,
     0x11,
     {"Busy Error"},
     Join(Repeat(kSilentTryMs, 2), BusyPauses(2, 29)),
     0},
    // Status 0x50 pauses P at once and P again before each retry; at the limit it
    // gives up after the first pause and says so in words of its own.
    {"status 0x50 to the limit, series 0",
     3,
     0x05,
     {Status(0x50, 4)},
     4,
     RESULT_PANEL_STATUS,
     0x50,
     {"Communication Error"},
     Repeat(40000, 3),
     20000},
    {"status 0x50 to the limit, type not yet known",
     3,
     kMachineTypeUnknown,
     {Status(0x50, 4)},
     4,
     RESULT_PANEL_STATUS,
     0x50,
     {"Communication Error"},
     Repeat(60000, 3),
     30000},
};

TEST(Transact, RetriesPausesAndReportsByTheTable) {
  for (const RetryCase& c : kRetryCases) {
    SCOPED_TRACE(c.name);
    LinkRig<> rig;
    rig.link.m_env.RetryCount = c.retryCount;
    rig.link.m_nMachineType = c.machineType;
    // The stale text checks that each box shows words set by this call, since box texts are
    // compared exactly.
    rig.link.m_strError = "stale text";
    ASSERT_EQ(rig.Open(), 0);
    Script(rig.port, kRequest, kCommand, c.answers);

    uint32_t status = 0;
    EXPECT_EQ(Transact(rig, status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rig.port.RequestCount(), c.tries);
    EXPECT_EQ(rig.window.PumpCount(), static_cast<int>(c.tries));  // one pump per try
    EXPECT_EQ(rig.window.BoxTexts(), c.boxes);
    for (const BoxRecord& box : rig.window.Boxes()) {
      EXPECT_EQ(box.buttons, BoxButtons::Ok);
      EXPECT_EQ(box.icon, BoxIcon::Exclamation);
    }
    EXPECT_EQ(Gaps(rig.port.RequestTimes()), c.gaps);
    // Guards the back() on the next line; every case makes at least one try.
    ASSERT_FALSE(rig.port.RequestTimes().empty());
    // The tail is the time after the last request: 10000 for a silent last try, or the single 0x50
    // pause at the limit.
    EXPECT_EQ(rig.clock.NowMs() - rig.port.RequestTimes().back(), c.tail);
    // Every scripted step must have been used and nothing unexpected sent.
    EXPECT_TRUE(rig.port.ScriptDone());
    EXPECT_TRUE(rig.port.Problems().empty());
  }
}

// After a status 0x50 the time-outs are retried at once, beyond RetryCount, until
// the panel answers.
TEST(PanelWait, TimeoutsAfterItAreRetriedAtOnceWithoutCounting) {
  struct Case {
    uint8_t machineType;
    uint64_t pauseMs;
  };
  // The 0x50 pause depends on machine type: 20000 ms for 0x05 and 0x8F, 30000 ms for 0x10 and the
  // unknown type.
  for (const Case& c : {Case{kMachineTypeUnknown, 30000}, Case{0x05, 20000}, Case{0x8F, 20000},
                        Case{0x10, 30000}}) {
    SCOPED_TRACE(int{c.machineType});
    LinkRig<> rig;
    rig.link.m_nMachineType = c.machineType;
    ASSERT_EQ(rig.Open(), 0);
    // One 0x50, six silent tries, then a good reply, so eight requests in all.
    Script(rig.port, kRequest, kCommand, {Status(0x50), Silent(6), Good()});

    uint32_t status = 0;
    EXPECT_EQ(Transact(rig, status), 0);
    EXPECT_EQ(rig.port.RequestCount(), 8u);
    // The first gap holds two pauses, one at once and one before the retry; after that each silent
    // try costs 10000 ms.
    EXPECT_EQ(Gaps(rig.port.RequestTimes()), Join({2 * c.pauseMs}, Repeat(kSilentTryMs, 6)));
    EXPECT_TRUE(rig.window.Boxes().empty());
    // LastOutcome ends at success, so the uncounted time-outs leave nothing there.
    EXPECT_EQ(LastOutcome.result, 0);
  }
}

TEST(PanelWait, UncountedTimeoutsEndWithinTheirTimeBound) {
  LinkRig<> rig;
  ASSERT_EQ(rig.Open(), 0);
  Script(rig.port, kRequest, kCommand, {Status(0x50), Silent(ScriptStep::kForever)});

  uint32_t status = 0;
  EXPECT_EQ(Transact(rig, status), RESULT_TIMEOUT);
  EXPECT_TRUE(rig.window.Boxes().empty());  // time-outs are the caller's to report
  ASSERT_GE(rig.port.RequestCount(), 2u);
  // Time is measured from the second request, the first retry after the 0x50, not from the start.
  const uint64_t retryBegan = rig.port.RequestTimes()[1];
  const uint64_t waited = rig.clock.NowMs() - retryBegan;
  // Two minutes from the retry after the 0x50: the longest any reply is granted.
  constexpr uint64_t kWindowMs = 120000;
  EXPECT_GT(waited, kWindowMs);
  EXPECT_LE(waited, kWindowMs + kSilentTryMs);
  // 2 + 120000 / 10000 gives 14 requests: the 0x50 try and thirteen silent tries spanning 130000
  // ms from the first retry, just past the window.
  EXPECT_EQ(rig.port.RequestCount(), 2 + kWindowMs / kSilentTryMs);
}

TEST(PanelWait, CancelMakesTheTimeoutsCountAgain) {
  LinkRig<> rig;
  ASSERT_EQ(rig.Open(), 0);
  Script(rig.port, kRequest, kCommand, {Status(0x50), Silent(ScriptStep::kForever)});
  rig.window.OnPump([&](int pump) {
    // Setting m_bAbort from the pump callback changes it while Transact is still running.
    if (pump == 5) rig.link.m_bAbort = true;
  });

  uint32_t status = 0;
  EXPECT_EQ(Transact(rig, status), RESULT_TIMEOUT);
  // Attempt 4 is the first time-out seen with the abort set, and 4 > RetryCount.
  EXPECT_EQ(rig.port.RequestCount(), 5u);
  // A time-out, even one ended by the abort, shows no box.
  EXPECT_TRUE(rig.window.Boxes().empty());
}

TEST(PanelWait, TheStateCarriesOverToTheNextCommand) {
  LinkRig<> rig;
  rig.link.m_env.RetryCount = 1;
  ASSERT_EQ(rig.Open(), 0);
  // RetryCount 1 with two 0x50 replies ends the first Transact at the limit, with
  // RESULT_PANEL_STATUS and its box.
  Script(rig.port, kRequest, kCommand, {Status(0x50, 2)});
  const Bytes endBlock = RequestBytes(0x62);
  // The end-block command then meets five time-outs retried without counting before a good reply,
  // which shows the 0x50 state outlived the failed call.
  Script(rig.port, endBlock, 0x62, {Silent(5), Good()});

  uint32_t status = 0;
  EXPECT_EQ(Transact(rig, status), RESULT_PANEL_STATUS);
  EXPECT_EQ(rig.link.EndTextBlock(), 0);
  // Two requests for the first command, six for EndTextBlock.
  EXPECT_EQ(rig.port.RequestCount(), 2u + 6u);
  EXPECT_EQ(rig.window.BoxTexts(), std::vector<std::string>{"Communication Error"});
}

TEST(PanelWait, AnyOtherOutcomeEndsTheState) {
  LinkRig<> rig;
  ASSERT_EQ(rig.Open(), 0);
  // The bad reply to the retry ends the wait state, so the two later silences count and the call
  // stops at the limit instead of waiting on.
  Script(rig.port, kRequest, kCommand, {Status(0x50), BadBcc(), Silent(2)});

  uint32_t status = 0;
  EXPECT_EQ(Transact(rig, status), RESULT_TIMEOUT);
  EXPECT_EQ(rig.port.RequestCount(), 4u);  // attempts 0 to 3, all counted
  EXPECT_EQ(LastOutcome.result, RESULT_TIMEOUT);
}

// A clock whose sleeps end early, as real sleeps may.
class EarlyWakeClock final : public Clock {
 public:
  uint32_t TickCount() override { return static_cast<uint32_t>(now_); }
  int64_t ProcessClock() override { return now_; }
  // One sleep here reaches only half the asked time plus 1: Pause(1000) would stop at 501. The
  // test's sleeps > 1 therefore shows that Pause checks the clock again and keeps sleeping.
  void Sleep(uint32_t ms) override {
    ++sleeps_;
    now_ += ms / 2 + 1;
  }
  // Public so that the test can read the virtual time and the count of sleeps directly.
  int64_t now_ = 0;
  int sleeps_ = 0;
};

TEST(Pause, WaitsOnTheProcessClockWithoutPumping) {
  VirtualClock clock;
  ScriptedPort port(clock);
  RecorderWindow window;
  DownloadLink link(port, clock, window);
  link.Pause(30000);
  EXPECT_EQ(clock.NowMs(), 30000u);
  // Zero and negative pauses return without sleeping, leaving the clock at 30000.
  link.Pause(0);
  link.Pause(-5);
  EXPECT_EQ(clock.NowMs(), 30000u);
  // Pause never pumps the window, unlike a try of Transact.
  EXPECT_EQ(window.PumpCount(), 0);

  EarlyWakeClock early;
  DownloadLink restless(port, early, window);
  restless.Pause(1000);
  EXPECT_GE(early.now_, 1000);
  EXPECT_GT(early.sleeps_, 1);
}

}  // namespace
}  // namespace dravik
