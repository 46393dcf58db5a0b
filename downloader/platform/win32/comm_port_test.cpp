// The byte port over the platform's serial functions, against a recording
// implementation of those functions: each operation is one call with the serial
// channel's arguments, and open failures keep their cause.
#include "downloader/platform/win32/comm_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravik {
namespace {

// Stands in for the platform calls. It records each call with its arguments as one string and
// answers from the public fields below. Every successful open returns handle 7.
class RecordingComm final : public CommApi {
 public:
  CommHandle CreateFileA(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                         uint32_t creationDisposition, uint32_t flagsAndAttributes) override {
    calls.push_back("CreateFileA " + std::string(name) + " " + std::to_string(desiredAccess) +
                    " " + std::to_string(shareMode) + " " + std::to_string(creationDisposition) +
                    " " + std::to_string(flagsAndAttributes));
    // openError drives both this result and GetLastError, so a failed open reports exactly that
    // code.
    return openError == 0 ? CommHandle{7} : kInvalidCommHandle;
  }
  bool SetupComm(CommHandle handle, uint32_t in, uint32_t out) override {
    calls.push_back("SetupComm " + std::to_string(handle) + " " + std::to_string(in) + " " +
                    std::to_string(out));
    return true;
  }
  bool SetCommTimeouts(CommHandle handle, const PortTimeouts& t) override {
    calls.push_back("SetCommTimeouts " + std::to_string(handle) + " " +
                    std::to_string(t.ReadIntervalTimeout) + " " +
                    std::to_string(t.ReadTotalTimeoutMultiplier));
    return true;
  }
  bool GetCommState(CommHandle handle, LineState& state) override {
    calls.push_back("GetCommState " + std::to_string(handle));
    state = device;
    return true;
  }
  bool SetCommState(CommHandle handle, const LineState& state) override {
    calls.push_back("SetCommState " + std::to_string(handle));
    // The state is stored even when acceptState refuses it, so a refused set still changes device.
    device = state;
    return acceptState;
  }
  bool WriteFile(CommHandle handle, const uint8_t*, uint32_t count, uint32_t& written) override {
    calls.push_back("WriteFile " + std::to_string(handle) + " " + std::to_string(count));
    // Capped at 10 bytes so that larger writes come back short.
    written = count > 10 ? 10 : count;
    return true;
  }
  bool ReadFile(CommHandle handle, uint8_t* data, uint32_t count, uint32_t& read) override {
    calls.push_back("ReadFile " + std::to_string(handle) + " " + std::to_string(count));
    // Nothing pending reads as a time-out with no data: success with zero bytes, unless failRead
    // turns it into a failure.
    if (pending.empty()) {
      read = 0;
      return !failRead;
    }
    *data = pending.front();
    pending.erase(pending.begin());
    read = 1;
    return true;
  }
  bool CloseHandle(CommHandle handle) override {
    calls.push_back("CloseHandle " + std::to_string(handle));
    return true;
  }
  uint32_t GetLastError() override { return openError; }

  std::vector<std::string> calls;
  uint32_t openError = 0;
  LineState device;
  bool acceptState = true;
  bool failRead = false;
  std::vector<uint8_t> pending;
};

TEST(CommBytePort, EachOperationIsOneCallWithTheChannelsArguments) {
  RecordingComm comm;
  CommPortOpener opener(comm);
  PortStatus error;
  {
    auto port = opener.Open("\\\\.\\COM12", &error);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(error.ok());
    EXPECT_TRUE(port->SetQueueSizes(4096, 4096));
    // Brace order follows PortTimeouts; only the first two values are recorded below.
    EXPECT_TRUE(port->SetTimeouts({5000, 5000, 0, 0, 0}));
    LineState state;
    comm.device.BaudRate = 38400;
    comm.device.fOutX = true;
    ASSERT_TRUE(port->GetLineState(state));
    EXPECT_EQ(state, comm.device);
    state.BaudRate = 19200;
    EXPECT_TRUE(port->SetLineState(state));
    EXPECT_EQ(comm.device.BaudRate, 19200u);
    // SetLineState sends the whole state read back, so fields left untouched such as fOutX survive
    // the change of baud rate.
    EXPECT_TRUE(comm.device.fOutX);
    const uint8_t data[14] = {};
    uint32_t written = 99;
    EXPECT_TRUE(port->Write(data, 14, written));
    EXPECT_EQ(written, 10u);  // a short write is passed up as it came
    comm.pending = {0x7E};
    uint8_t byte = 0;
    uint32_t got = 9;
    EXPECT_TRUE(port->ReadByte(byte, got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0x7E);
    EXPECT_TRUE(port->ReadByte(byte, got));
    EXPECT_EQ(got, 0u);  // the read time-out passed without data
    comm.failRead = true;
    EXPECT_FALSE(port->ReadByte(byte, got));
    comm.acceptState = false;
    // A refused SetCommState surfaces as a failed PortStatus and still appears among the recorded
    // calls.
    EXPECT_FALSE(port->SetLineState(state));
  }
  const std::vector<std::string> expected = {
      "CreateFileA \\\\.\\COM12 3221225472 0 3 128",
      "SetupComm 7 4096 4096",
      "SetCommTimeouts 7 5000 5000",
      "GetCommState 7",
      "SetCommState 7",
      "WriteFile 7 14",
      "ReadFile 7 1",
      "ReadFile 7 1",
      "ReadFile 7 1",
      "SetCommState 7",
      "CloseHandle 7",
  };
  EXPECT_EQ(comm.calls, expected);
}

TEST(CommBytePort, AFailedOpenKeepsItsCause) {
  struct Case {
    uint32_t win32;
    PortError expected;
  };
  const Case cases[] = {
      {kCommErrorFileNotFound, PortError::NotFound},
      {kCommErrorAccessDenied, PortError::InUse},  // what a COM port held elsewhere answers
      {kCommErrorSharingViolation, PortError::InUse},
      {kCommErrorInvalidFunction, PortError::NotASerialPort},
      {1234, PortError::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.win32);
    RecordingComm comm;
    comm.openError = c.win32;
    CommPortOpener opener(comm);
    PortStatus error;
    EXPECT_EQ(opener.Open("\\\\.\\COM1", &error), nullptr);
    EXPECT_EQ(error.error, c.expected);
    // The raw platform code is kept alongside the mapped kind.
    EXPECT_EQ(error.systemError, static_cast<int>(c.win32));
    // Only the CreateFileA call: no port was made, so no CloseHandle follows.
    EXPECT_EQ(comm.calls.size(), 1u);  // nothing to close
  }
}

}  // namespace
}  // namespace dravik
