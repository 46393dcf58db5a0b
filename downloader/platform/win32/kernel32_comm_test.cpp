// kernel32's serial functions under the byte port: the DCB and COMMTIMEOUTS
// translations field by field, and, when the test is given a COM port with the
// panel simulator behind it (DRAVIK_TEST_COM_PORT, e.g. COM1), a real exchange and
// the read time-out. (Wine does not refuse a second open of a COM port, so the
// exclusive open is not tested here; the simulator's line has no parity, which a
// pseudo-terminal cannot carry under Wine.)
#include "downloader/platform/win32/kernel32_comm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "downloader/platform/win32/comm_port.h"
#include "downloader/platform/win32/dcb_translation.h"

namespace dravik {
namespace {

TEST(Kernel32Comm, LineStateRoundTripsThroughTheDcb) {
  LineState state;
  state.BaudRate = 115200;
  state.ByteSize = 7;
  state.StopBits = 2;
  state.Parity = 2;
  state.fBinary = true;
  state.fParity = true;
  state.fOutxCtsFlow = true;
  state.fOutxDsrFlow = true;
  state.fDtrControl = 2;
  state.fDsrSensitivity = true;
  state.fTXContinueOnXoff = true;
  state.fOutX = true;
  state.fInX = true;
  state.fErrorChar = true;
  state.fNull = true;
  state.fRtsControl = 3;
  state.fAbortOnError = true;
  state.XonLim = 100;
  state.XoffLim = 200;
  state.XonChar = 0x21;
  state.XoffChar = 0x23;
  state.ErrorChar = '?';
  state.EofChar = 0x1A;
  state.EvtChar = 0x0D;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ApplyLineState(state, dcb);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.fDtrControl, 2u);
  EXPECT_EQ(dcb.fRtsControl, 3u);
  EXPECT_EQ(dcb.DCBlength, sizeof dcb);
  EXPECT_EQ(LineStateFromDcb(dcb), state);

  // Every flag off comes back off too.
  const LineState cleared{0, 8, 0, 0, false, false, false, false, 0, false, false, false,
                          false, false, false, 0, false, 0, 0, 0, 0, 0, 0, 0};
  ApplyLineState(cleared, dcb);
  EXPECT_EQ(LineStateFromDcb(dcb), cleared);
}

TEST(Kernel32Comm, TimeoutsKeepEveryField) {
  const COMMTIMEOUTS native = CommTimeoutsFrom({1, 2, 3, 4, 5});
  EXPECT_EQ(native.ReadIntervalTimeout, 1u);
  EXPECT_EQ(native.ReadTotalTimeoutMultiplier, 2u);
  EXPECT_EQ(native.ReadTotalTimeoutConstant, 3u);
  EXPECT_EQ(native.WriteTotalTimeoutMultiplier, 4u);
  EXPECT_EQ(native.WriteTotalTimeoutConstant, 5u);
}

TEST(Kernel32Comm, AMissingPortIsNotFound) {
  Kernel32Comm comm;
  CommPortOpener opener(comm);
  PortStatus error;
  EXPECT_EQ(opener.Open("\\\\.\\COM250", &error), nullptr);
  EXPECT_EQ(error.error, PortError::NotFound);
}

// The COM port the test may use, with the panel simulator at its other end.
const char* TestPort() {
  const char* port = std::getenv("DRAVIK_TEST_COM_PORT");
  return port != nullptr && *port != '\0' ? port : nullptr;
}

TEST(Kernel32Comm, TalksToThePanelOverAComPort) {
  if (TestPort() == nullptr) GTEST_SKIP() << "DRAVIK_TEST_COM_PORT is not set";
  Kernel32Comm comm;
  CommPortOpener opener(comm);
  const std::string name = std::string("\\\\.\\") + TestPort();
  PortStatus error;
  auto port = opener.Open(name, &error);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(error.ok());

  EXPECT_TRUE(port->SetQueueSizes(4096, 4096));
  ASSERT_TRUE(port->SetTimeouts({300, 300, 0, 0, 0}));
  LineState state;
  ASSERT_TRUE(port->GetLineState(state));
  state.BaudRate = 19200;
  state.ByteSize = 8;
  state.StopBits = 0;
  state.Parity = 0;
  state.fParity = true;
  ASSERT_TRUE(port->SetLineState(state));
  LineState now;
  ASSERT_TRUE(port->GetLineState(now));
  EXPECT_EQ(now.BaudRate, 19200u);
  EXPECT_EQ(now.ByteSize, 8);
  EXPECT_FALSE(now.fOutX);  // the pseudo-terminal was raw: no XON/XOFF to swallow bytes

  // The identification request; the panel answers with one frame.
  const std::vector<uint8_t> request = {0x7E, 0x01, 0x00, 0x03, 0x12, 0x00, 0x01, 0x6F};
  uint32_t written = 0;
  ASSERT_TRUE(port->Write(request.data(), static_cast<uint32_t>(request.size()), written));
  EXPECT_EQ(written, request.size());
  std::vector<uint8_t> reply;
  for (int reads = 0; reads < 200; ++reads) {
    uint8_t byte = 0;
    uint32_t got = 0;
    ASSERT_TRUE(port->ReadByte(byte, got));
    if (got == 0) break;
    reply.push_back(byte);
    if (reply.size() >= 6 && reply.size() >= size_t{reply[2]} * 256 + reply[3] + 5u) break;
  }
  ASSERT_GE(reply.size(), 6u);
  EXPECT_EQ(reply[0], 0x7E);
  EXPECT_EQ(reply[4], 0x12);  // the answer to the request sent

  // Nothing more comes: a one-byte read returns empty after the read time-out.
  const DWORD before = GetTickCount();
  uint8_t byte = 0;
  uint32_t got = 9;
  ASSERT_TRUE(port->ReadByte(byte, got));
  EXPECT_EQ(got, 0u);
  EXPECT_GE(GetTickCount() - before, 250u);
}

}  // namespace
}  // namespace dravik
