#include "downloader/ui/tty/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace dravik {
namespace {

using Handler = void (*)(int);

Handler HandlerOf(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

// The test changes process-wide signal dispositions and the pty; whatever way it
// ends, the next test finds them as they were.
class RawTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &hangUp_), 0);
    ASSERT_EQ(sigaction(SIGINT, nullptr, &interrupt_), 0);
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    sigaction(SIGHUP, &hangUp_, nullptr);
    sigaction(SIGINT, &interrupt_, nullptr);
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1;
  int slave = -1;

 private:
  struct sigaction hangUp_ {};
  struct sigaction interrupt_ {};
};

TEST_F(RawTerminalTest, TakesOverOnlyTheSignalsNotIgnoredAndPutsEverythingBack) {
  // As under nohup: a hang-up is meant to leave the program running.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_DFL);
  {
    RawTerminal terminal(slave, slave);
    ASSERT_TRUE(terminal.active());
    EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
    EXPECT_NE(HandlerOf(SIGINT), SIG_DFL) << "Ctrl-C puts the terminal back first";
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(raw.c_iflag & IXON, 0u) << "Ctrl-S must not stop the output";
  }
  EXPECT_EQ(HandlerOf(SIGHUP), SIG_IGN);
  EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
  termios back{};
  tcgetattr(slave, &back);
  EXPECT_EQ(back.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(back.c_iflag & IXON, static_cast<tcflag_t>(IXON));
}

}  // namespace
}  // namespace dravik
