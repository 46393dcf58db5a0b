// The termios port against real pseudo-terminals: the test holds the master side,
// where a panel would be.

#include "downloader/platform/termios_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "downloader/platform/linux_port_opener.h"
#include "downloader/platform/scratch_dir.h"

namespace dravik {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A fresh pseudo-terminal per test; the test keeps only the master descriptor and the port under
// test opens the slave by its path.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    char name[256] = {};
    // openpty writes the slave's path into name, which the port needs to open the slave itself.
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    close(slave);  // our port opens it again by name
    slavePath_ = name;
  }
  // master_ is -1 when a test has already closed the master to hang up the line, so it is not
  // closed twice.
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }

  // Every test port gets the same time-outs; the empty-read test shows they bound a one-byte read
  // at about 200 ms.
  std::unique_ptr<BytePort> Open(PortStatus* error = nullptr) {
    std::unique_ptr<BytePort> port = OpenTermiosPort(slavePath_, error);
    if (port) {
      EXPECT_TRUE(port->SetTimeouts({200, 200, 0, 0, 0}));
    }
    return port;
  }

  // Reads exactly count bytes from the master side, waiting at most a second.
  std::vector<uint8_t> ReadMaster(size_t count) {
    // May return fewer than count bytes when the deadline passes; callers compare the whole
    // vector, so a short read shows up as a mismatch.
    std::vector<uint8_t> bytes;
    const Steady::time_point end = Steady::now() + milliseconds(1000);
    while (bytes.size() < count && Steady::now() < end) {
      pollfd entry{master_, POLLIN, 0};
      // Short 50 ms polls keep the loop checking the one-second deadline instead of blocking on a
      // silent master.
      if (poll(&entry, 1, 50) <= 0) continue;
      uint8_t buffer[256];
      // Reads no more than the bytes still missing, so data beyond count stays in the pty for a
      // later read.
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  int master_ = -1;
  std::string slavePath_;
};

TEST_F(PseudoTerminal, OpensRawAndTheLineSettingsReachTheOtherSide) {
  std::unique_ptr<BytePort> port = Open();
  ASSERT_NE(port, nullptr);
  // The sizes are accepted and ignored on a tty; only the Ok status is checked.
  EXPECT_TRUE(port->SetQueueSizes(4096, 4096));
  LineState state;
  ASSERT_TRUE(port->GetLineState(state));
  state.BaudRate = 19200;
  state.ByteSize = 8;
  state.StopBits = 2;
  state.Parity = 1;
  state.fParity = true;
  ASSERT_TRUE(port->SetLineState(state));
  // The same settings again change nothing, which glibc reports as EINVAL on a pty.
  ASSERT_TRUE(port->SetLineState(state));

  termios seen{};
  // Reading the settings from the master checks what the device holds, not the port's own shadow
  // copy.
  ASSERT_EQ(tcgetattr(master_, &seen), 0);  // a pty master reports its slave's settings
  EXPECT_EQ(cfgetospeed(&seen), B19200);
  EXPECT_TRUE(seen.c_cflag & CSTOPB);
  EXPECT_TRUE(seen.c_cflag & PARODD);
  // The raw-mode flags come from MakeRaw at open, so this also checks that the open left the line
  // raw.
  EXPECT_EQ(seen.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(seen.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(seen.c_oflag & OPOST, 0u);

  state.BaudRate = 12345;  // no such speed: a failed set, not a silent fallback
  EXPECT_FALSE(port->SetLineState(state));
}

// GetLineState starts from the last state that was set and overlays what the tty reports, so
// fields that termios does not hold must come back exactly as asked.
TEST_F(PseudoTerminal, FieldsTheChannelDoesNotSetRoundTrip) {
  std::unique_ptr<BytePort> port = Open();
  ASSERT_NE(port, nullptr);
  LineState asked;
  ASSERT_TRUE(port->GetLineState(asked));
  asked.BaudRate = 115200;
  asked.Parity = 0;
  asked.fOutX = true;
  asked.fInX = true;
  asked.XonChar = 0x05;
  asked.XoffChar = 0x06;
  asked.fOutxCtsFlow = true;
  asked.fTXContinueOnXoff = true;
  // A pty has no modem lines; the DTR request is not carried out, yet the value still comes back
  // equal.
  asked.fDtrControl = 0;
  asked.XonLim = 100;
  asked.XoffLim = 200;
  asked.EofChar = 0x1A;
  asked.EvtChar = 0x7E;
  ASSERT_TRUE(port->SetLineState(asked));
  LineState back;
  ASSERT_TRUE(port->GetLineState(back));
  EXPECT_EQ(back, asked);
}

// The same device is reached twice, through a COM-style name that resolves via a symlink and
// through its real path.
TEST_F(PseudoTerminal, ASecondOpenFailsEvenThroughALink) {
  ScratchDir prefix;
  std::filesystem::create_directories(prefix.File("dosdevices"));
  std::filesystem::create_symlink(slavePath_, prefix.File("dosdevices/com4"));
  LinuxPortOpener opener(prefix.path());

  std::unique_ptr<BytePort> first = opener.Open("\\\\.\\COM4", nullptr);
  ASSERT_NE(first, nullptr);
  // The first port is still open, so a second open by either name must be refused as InUse with
  // the system's error kept.
  for (const std::string& name : {std::string("\\\\.\\COM4"), slavePath_}) {
    PortStatus error;
    EXPECT_EQ(opener.Open(name, &error), nullptr) << name;
    EXPECT_EQ(error.error, PortError::InUse) << name;
    EXPECT_NE(error.systemError, 0) << name;
  }
  first.reset();
  EXPECT_NE(opener.Open("\\\\.\\COM4", nullptr), nullptr);  // closing frees it
}

// Another descriptor sets the exclusive flag; Open must still refuse, as the TIOCGEXCL check
// reports the flag even when root's open goes through.
TEST_F(PseudoTerminal, ALineAnotherProgramHoldsExclusivelyIsInUseEvenForRoot) {
  const int other = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  PortStatus error;
  EXPECT_EQ(Open(&error), nullptr);
  EXPECT_EQ(error.error, PortError::InUse);
  // The flag is cleared and the descriptor closed before the last open, which must then succeed.
  ioctl(other, TIOCNXCL);
  close(other);
  EXPECT_NE(Open(), nullptr);
}

TEST_F(PseudoTerminal, AReadWithNothingToReadReturnsWithinItsTimeOut) {
  std::unique_ptr<BytePort> port = Open();
  ASSERT_NE(port, nullptr);
  const Steady::time_point start = Steady::now();
  uint8_t byte = 0;
  // Starting at 99 shows that ReadByte itself sets got to 0 on a time-out.
  uint32_t got = 99;
  ASSERT_TRUE(port->ReadByte(byte, got));
  const auto elapsed = Steady::now() - start;
  EXPECT_EQ(got, 0u);
  // At least about the 200 ms time-out, with up to a second of slack for a busy machine.
  EXPECT_GE(elapsed, milliseconds(190));
  EXPECT_LT(elapsed, milliseconds(200 + 1000));
}

TEST_F(PseudoTerminal, BytesPassBothWaysUnaltered) {
  std::unique_ptr<BytePort> port = Open();
  ASSERT_NE(port, nullptr);
  const std::vector<uint8_t> bytes = {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x7E, 0xFF,
                                      0x03, 0x04, 0x1A, 0x7F, 0x08, 0x15, 0x0D};
  uint32_t written = 0;
  ASSERT_TRUE(port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), written));
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(ReadMaster(bytes.size()), bytes);

  // The reverse direction: the master writes and the port reads the bytes back one ReadByte at a
  // time.
  ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::vector<uint8_t> received;
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t byte = 0;
    uint32_t got = 0;
    ASSERT_TRUE(port->ReadByte(byte, got));
    ASSERT_EQ(got, 1u) << "byte " << i;
    received.push_back(byte);
  }
  EXPECT_EQ(received, bytes);
}

TEST_F(PseudoTerminal, AWriteNobodyReadsReportsWhatWasTaken) {
  std::unique_ptr<BytePort> port = Open();
  ASSERT_NE(port, nullptr);
  const std::vector<uint8_t> block(4096, 0x55);
  uint64_t total = 0;
  // Starts at 1 so the loop runs; it stops once a write takes nothing, or after 1000 blocks.
  uint32_t written = 1;
  // The pty's buffer fills; then each write waits a short slice and takes nothing.
  for (int i = 0; i < 1000 && written > 0; ++i) {
    ASSERT_TRUE(port->Write(block.data(), static_cast<uint32_t>(block.size()), written));
    total += written;
  }
  // The last write took nothing, and earlier ones took something before the buffer filled.
  EXPECT_EQ(written, 0u);
  EXPECT_GT(total, 0u);
}

TEST_F(PseudoTerminal, AHungUpLineFailsTheRead) {
  std::unique_ptr<BytePort> port = Open();
  ASSERT_NE(port, nullptr);
  // Closing the master hangs up the slave; ReadByte must then fail as Gone with a non-zero errno.
  close(master_);
  master_ = -1;
  uint8_t byte = 0;
  uint32_t got = 0;
  const PortStatus status = port->ReadByte(byte, got);
  EXPECT_EQ(status.error, PortError::Gone);
  EXPECT_NE(status.systemError, 0);
}

TEST(TermiosPort, AFailedOpenKeepsTheSystemsError) {
  ScratchDir dir;
  // Each case pairs a path with the PortError and errno that a failed open must report.
  const struct {
    std::string path;
    PortStatus expected;
  } cases[] = {
      {dir.Write("plain", "x"), {PortError::NotASerialPort, ENOTTY}},
      {dir.File("missing"), {PortError::NotFound, ENOENT}},
      {dir.path(), {PortError::NotASerialPort, EISDIR}},
  };
  for (const auto& c : cases) {
    PortStatus status;
    EXPECT_EQ(OpenTermiosPort(c.path, &status), nullptr) << c.path;
    EXPECT_EQ(status.error, c.expected.error) << c.path;
    EXPECT_EQ(status.systemError, c.expected.systemError) << c.path;
  }
}

}  // namespace
}  // namespace dravik
