// The real dravik program, copied beside a sample package made by dvx, in a
// throw-away prefix whose COM1 is the pseudo-terminal of a panel-sim child: driven
// through a pipe (line mode) and through a pseudo-terminal of its own (keys). Real
// time: the panel's restart pauses make each download last some twenty seconds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "downloader/platform/scratch_dir.h"
#include "downloader/platform/testing/child_process.h"
#include "tools/panel-sim/record_check.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kRunLimit = 120s;

class Dravik : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir.File("app");
    prefix = dir.File("prefix");
    fs::create_directories(app);
    fs::create_directories(prefix + "/dosdevices");
    ASSERT_EQ(
        std::system(
            ("'" DVX_PROGRAM "' sample '" + app + "' -m 5 --binary 300,2000 >/dev/null").c_str()),
        0);
    fs::copy_file(DRAVIK_PROGRAM, app + "/dravik");

    const int null = open("/dev/null", O_RDWR);
    simulator = std::make_unique<Child>(
        std::vector<std::string>{PANEL_SIM_PROGRAM, "--type", "05", "--baud", "19200", "--parity",
                                 "odd", "--record", dir.File("received"), "--path-file",
                                 dir.File("pts"), "--exit-after-download", "--idle-exit", "120"},
        std::vector<std::string>{}, null, null);
    close(null);
    ASSERT_TRUE(simulator->started());
    for (int i = 0; i < 200 && !fs::exists(dir.File("pts")); ++i) std::this_thread::sleep_for(25ms);
    std::string pts = dir.Read("pts");
    while (!pts.empty() && pts.back() == '\n') pts.pop_back();
    ASSERT_FALSE(pts.empty());
    fs::create_symlink(pts, prefix + "/dosdevices/com1");
    dir.Write("prefix/system.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
              "\"panel-sim\"=\"COM1\"\n");
  }
  void TearDown() override {
    if (simulator) {
      simulator->Terminate();
      simulator->Wait(5s);
    }
  }

  std::vector<std::string> Environment() const {
    return {"DRAVIK_PREFIX=" + prefix, "DRAVIK_UI=tty"};
  }

  // Every block of the package arrived as it stands in the package.
  void ExpectReceivedPackage() {
    ASSERT_EQ(simulator->Wait(30s), 0);
    EXPECT_EQ(panelsim::RecordDifferences(app + "/data.dvx", dir.File("received")),
              std::vector<std::string>{});
  }

  ScratchDir dir;
  std::string app;
  std::string prefix;
  std::unique_ptr<Child> simulator;
};

// The lines of a wire trace, each checked for its form: milliseconds since the start,
// never going back, then the event.
std::vector<std::string> TraceEvents(const std::string& text) {
  static const std::regex kLine(R"( *(\d+) (.+))");
  std::vector<std::string> events;
  unsigned long last = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    if (m.empty()) continue;
    EXPECT_GE(std::stoul(m[1]), last) << line;
    last = std::stoul(m[1]);
    events.push_back(m[2]);
  }
  return events;
}

TEST_F(Dravik, DownloadsThroughAPipeOfAnswersWithAWireTrace) {
  int in[2];
  int out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "\n\n", 2), 2);  // OK in the port dialog, OK on "Transfer complete."
  close(in[1]);
  std::vector<std::string> env = Environment();
  env.push_back("DRAVIK_TRACE=" + dir.File("trace.txt"));
  Child dravik({app + "/dravik"}, env, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  ASSERT_TRUE(dravik.started());
  const std::string output = Collect(out[0], kRunLimit);
  close(out[0]);
  EXPECT_EQ(dravik.Wait(5s), 0) << output;
  EXPECT_NE(output.find("ports: *COM1"), std::string::npos) << output;
  EXPECT_NE(output.find("overall: 50%"), std::string::npos) << output;
  EXPECT_NE(output.find("box information: Transfer complete. [OK]\nanswer: ok\nend download: ok"),
            std::string::npos)
      << output;
  ExpectReceivedPackage();
  EXPECT_NE(dir.Read("prefix/system.reg").find("\"TransPort\"=dword:00000001"), std::string::npos);

  const std::vector<std::string> events = TraceEvents(dir.Read("trace.txt"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "open \\\\.\\COM1");
  EXPECT_EQ(events.back(), "close \\\\.\\COM1");
  const auto seen = [&](const std::string& start) {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& e) { return e.starts_with(start); });
  };
  EXPECT_TRUE(seen("line 19200 bit/s, 8 data bits, parity 1 (odd), stop bits 0 (one)"));
  EXPECT_TRUE(seen("request 7e 01 00 03 12 00 01 6f"));  // identification
  EXPECT_TRUE(seen("reply 7e 01 00 "));
  EXPECT_TRUE(seen("record 53 "));  // an S record line, as bytes
  EXPECT_TRUE(seen("request 7e 01 01 31 00 00 01 00 01 "));  // the 300-byte block
}

TEST_F(Dravik, DownloadsDrivenByKeysOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  Child dravik({app + "/dravik"}, Environment(), slave, slave);
  close(slave);
  ASSERT_TRUE(dravik.started());

  // Enter on the port dialog; Escape once the block bar moves, and No to the
  // question; Enter on "Transfer complete.".
  enum { kPort, kTransfer, kQuestion, kComplete, kDone } step = kPort;
  const auto keys = [&](const std::string& screen) {
    const auto press = [&](const char* bytes) {
      ASSERT_EQ(write(master, bytes, strlen(bytes)), static_cast<ssize_t>(strlen(bytes)));
    };
    if (step == kPort && screen.find("Execute Download?") != std::string::npos) {
      press("\r");
      step = kTransfer;
    } else if (step == kTransfer && screen.find("Transferring") != std::string::npos &&
               screen.find("  5%") != std::string::npos) {
      press("\x1b");
      step = kQuestion;
    } else if (step == kQuestion && screen.find("Quit transfer?") != std::string::npos) {
      press("n");
      step = kComplete;
    } else if (step == kComplete && screen.find("Transfer complete.") != std::string::npos) {
      press("\r");
      step = kDone;
    }
  };
  const std::string screen = Collect(master, kRunLimit, keys);
  close(master);
  EXPECT_EQ(dravik.Wait(5s), 0);
  EXPECT_EQ(step, kDone) << screen;
  ExpectReceivedPackage();
}

}  // namespace
}  // namespace dravik
