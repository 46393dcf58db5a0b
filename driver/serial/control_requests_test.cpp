/*
 * Exercises the serial port's handling of control requests through the OpenPortTest fixture. Each
 * test sends requests with Control, then checks the reply's status, information and boost, the
 * settings read back, and fields of the device extension. kCodes lists every public control code
 * with its smallest buffers. It drives the table tests for short buffers, closed ports and error
 * abort. Snapshot captures the settings a refused request must leave alone, and a before/after
 * comparison is how "changes nothing" is checked. Tests that write extension fields directly to
 * set up a case put them back before they end.
 */
#include <gtest/gtest.h>

#include "driver/serial/port_state.h"
#include "driver/serial/testing/open_port.h"
#include "kernel/testing/kernel_model.h"

namespace {

using serial_test::As;
using serial_test::Bytes;
using serial_test::Reply;
using serial_test::SentBytes;

// Every code the port answers, with the smallest buffers it takes.
struct CodeRow {
  const char* name;
  ULONG code;
  // Smallest input length the code accepts; 0 means the code takes no input, so the short-buffer
  // test cannot undercut it.
  ULONG inMin;
  // Smallest output length the code accepts; 0 means nothing is returned.
  ULONG outMin;
};
// One row per public code. A code that has no row here is skipped by the short-buffer, closed-port
// and error-abort tests.
const CodeRow kCodes[] = {
    {"SET_BAUD_RATE", IOCTL_SERIAL_SET_BAUD_RATE, 4, 0},
    {"SET_QUEUE_SIZE", IOCTL_SERIAL_SET_QUEUE_SIZE, 8, 0},
    {"SET_LINE_CONTROL", IOCTL_SERIAL_SET_LINE_CONTROL, 3, 0},
    {"SET_BREAK_ON", IOCTL_SERIAL_SET_BREAK_ON, 0, 0},
    {"SET_BREAK_OFF", IOCTL_SERIAL_SET_BREAK_OFF, 0, 0},
    {"SET_TIMEOUTS", IOCTL_SERIAL_SET_TIMEOUTS, 20, 0},
    {"GET_TIMEOUTS", IOCTL_SERIAL_GET_TIMEOUTS, 0, 20},
    {"SET_DTR", IOCTL_SERIAL_SET_DTR, 0, 0},
    {"CLR_DTR", IOCTL_SERIAL_CLR_DTR, 0, 0},
    {"RESET_DEVICE", IOCTL_SERIAL_RESET_DEVICE, 0, 0},
    {"SET_RTS", IOCTL_SERIAL_SET_RTS, 0, 0},
    {"CLR_RTS", IOCTL_SERIAL_CLR_RTS, 0, 0},
    {"SET_XOFF", IOCTL_SERIAL_SET_XOFF, 0, 0},
    {"SET_XON", IOCTL_SERIAL_SET_XON, 0, 0},
    {"GET_WAIT_MASK", IOCTL_SERIAL_GET_WAIT_MASK, 0, 4},
    {"SET_WAIT_MASK", IOCTL_SERIAL_SET_WAIT_MASK, 4, 0},
    {"WAIT_ON_MASK", IOCTL_SERIAL_WAIT_ON_MASK, 0, 4},
    {"PURGE", IOCTL_SERIAL_PURGE, 4, 0},
    {"GET_BAUD_RATE", IOCTL_SERIAL_GET_BAUD_RATE, 0, 4},
    {"GET_LINE_CONTROL", IOCTL_SERIAL_GET_LINE_CONTROL, 0, 3},
    {"GET_CHARS", IOCTL_SERIAL_GET_CHARS, 0, 6},
    {"SET_CHARS", IOCTL_SERIAL_SET_CHARS, 6, 0},
    {"GET_HANDFLOW", IOCTL_SERIAL_GET_HANDFLOW, 0, 16},
    {"SET_HANDFLOW", IOCTL_SERIAL_SET_HANDFLOW, 16, 0},
    {"GET_MODEMSTATUS", IOCTL_SERIAL_GET_MODEMSTATUS, 0, 4},
    {"GET_COMMSTATUS", IOCTL_SERIAL_GET_COMMSTATUS, 0, 20},
    {"GET_PROPERTIES", IOCTL_SERIAL_GET_PROPERTIES, 0, 64},
    {"GET_DTRRTS", IOCTL_SERIAL_GET_DTRRTS, 0, 4},
    {"LSRMST_INSERT", IOCTL_SERIAL_LSRMST_INSERT, 1, 0},
    {"CONFIG_SIZE", IOCTL_SERIAL_CONFIG_SIZE, 0, 4},
    {"GET_STATS", IOCTL_SERIAL_GET_STATS, 0, 24},
    {"CLEAR_STATS", IOCTL_SERIAL_CLEAR_STATS, 0, 0},
    {"GET_MODEM_CONTROL", IOCTL_SERIAL_GET_MODEM_CONTROL, 0, 4},
    {"SET_MODEM_CONTROL", IOCTL_SERIAL_SET_MODEM_CONTROL, 4, 0},
};

// The settings a refused request must leave alone.
struct Settings {
  SERIAL_HANDFLOW flow;
  SERIAL_TIMEOUTS timeouts;
  SERIAL_CHARS chars;
  ULONG baud;
  UCHAR lineControl, escape, modemControl;
  ULONG txHold, rxHold;

  // The three structures are compared bytewise and the scalars by value; any single differing
  // field makes two snapshots unequal.
  bool operator==(const Settings& other) const {
    return std::memcmp(&flow, &other.flow, sizeof flow) == 0 &&
           std::memcmp(&timeouts, &other.timeouts, sizeof timeouts) == 0 &&
           std::memcmp(&chars, &other.chars, sizeof chars) == 0 && baud == other.baud &&
           lineControl == other.lineControl && escape == other.escape &&
           modemControl == other.modemControl && txHold == other.txHold && rxHold == other.rxHold;
  }
};

class ControlRequestsTest : public serial_test::OpenPortTest {
 protected:
  // Aggregate initialisation fills members in declaration order, so this list must stay in the
  // same order as the fields of Settings.
  Settings Snapshot() {
    return {extension_->PortHandFlow, extension_->PortTimeouts, extension_->PortChars,
            extension_->BaudSetting,  extension_->LineControlImage, extension_->InsertEscape,
            extension_->ModemControl, extension_->TxHold,           extension_->RxHold};
  }
  // Sends no input and offers length bytes of output.
  Reply Get(ULONG code, ULONG length) { return Control(code, {}, length); }
  // Reads a four-byte result and reinterprets it as a ULONG.
  ULONG GetUlong(ULONG code) { return As<ULONG>(Get(code, 4)); }
  // Packs the four values into a SERIAL_HANDFLOW, sends it as SET_HANDFLOW and keeps only the
  // status.
  NTSTATUS SetHandFlow(ULONG controlHandShake, ULONG flowReplace, LONG xonLimit, LONG xoffLimit) {
    return Control(IOCTL_SERIAL_SET_HANDFLOW,
                   Bytes(SERIAL_HANDFLOW{controlHandShake, flowReplace, xonLimit, xoffLimit}))
        .status;
  }
};

// For each code with a minimum, the test offers one byte less than that minimum on each side that
// has one. It expects a refusal with no data returned and no priority boost.
TEST_F(ControlRequestsTest, ShortBuffersAreRefusedAndChangeNothing) {
  for (const CodeRow& row : kCodes) {
    // A code that needs no buffer cannot be given a short one.
    if (row.inMin == 0 && row.outMin == 0) continue;
    const Settings before = Snapshot();
    // For example, SET_TIMEOUTS (inMin 20) gets 19 bytes of 0x5A and no output, and GET_TIMEOUTS
    // (outMin 20) gets no input and 19 bytes of output.
    std::vector<UCHAR> input(row.inMin ? row.inMin - 1 : 0, 0x5A);
    Reply reply = Control(row.code, input, row.outMin ? row.outMin - 1 : 0);
    EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL) << row.name;
    EXPECT_EQ(reply.information, 0u) << row.name;
    EXPECT_EQ(reply.boost, IO_NO_INCREMENT) << row.name;
    EXPECT_TRUE(Snapshot() == before) << row.name;
  }
}

// With PortOpen cleared, every public code is refused even with full-sized buffers. The internal
// basic-settings request, sent as IRP_MJ_INTERNAL_DEVICE_CONTROL, is still served.
TEST_F(ControlRequestsTest, AClosedPortRefusesEveryControlButServesInternalOnes) {
  extension_->PortOpen = FALSE;
  for (const CodeRow& row : kCodes) {
    Reply reply = Control(row.code, std::vector<UCHAR>(row.inMin, 0), row.outMin);
    EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST) << row.name;
    EXPECT_EQ(reply.information, 0u) << row.name;
  }
  Reply basic = Control(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, {}, sizeof(SERIAL_BASIC_SETTINGS),
                        IRP_MJ_INTERNAL_DEVICE_CONTROL);
  EXPECT_EQ(basic.status, STATUS_SUCCESS);
  EXPECT_EQ(basic.information, sizeof(SERIAL_BASIC_SETTINGS));
  // Reopens the port so the fixture's teardown sees the normal state.
  extension_->PortOpen = TRUE;
}

// The device-state check runs before the request is looked at. A well-formed GET_BAUD_RATE with a
// four-byte buffer still gets the state's error, under both major functions.
TEST_F(ControlRequestsTest, DeviceStateChecksComeBeforeTheRequest) {
  // Not started or a pending removal gives STATUS_UNSUCCESSFUL; a completed removal gives
  // STATUS_DELETE_PENDING.
  struct Row {
    BOOLEAN started, removePending, removed;
    NTSTATUS expected;
  } rows[] = {{FALSE, FALSE, FALSE, STATUS_UNSUCCESSFUL},
              {TRUE, TRUE, FALSE, STATUS_UNSUCCESSFUL},
              {TRUE, FALSE, TRUE, STATUS_DELETE_PENDING}};
  for (const Row& row : rows) {
    extension_->Started = row.started;
    extension_->RemovePending = row.removePending;
    extension_->Removed = row.removed;
    for (UCHAR major : {UCHAR{IRP_MJ_DEVICE_CONTROL}, UCHAR{IRP_MJ_INTERNAL_DEVICE_CONTROL}}) {
      Reply reply = Control(IOCTL_SERIAL_GET_BAUD_RATE, {}, 4, major);
      EXPECT_EQ(reply.status, row.expected);
      EXPECT_EQ(reply.information, 0u);
    }
  }
  // Puts back a started, present device for the rest of the fixture.
  extension_->Started = TRUE;
  extension_->RemovePending = FALSE;
  extension_->Removed = FALSE;
}

// With SERIAL_ERROR_ABORT in the handshake and an error flag pending, every other code is
// cancelled with full-sized buffers. After the status has been read, GET_BAUD_RATE succeeds again.
TEST_F(ControlRequestsTest, ErrorAbortCancelsEveryRequestUntilTheStatusIsRead) {
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL | SERIAL_ERROR_ABORT, SERIAL_RTS_CONTROL, 8192, 2048),
            STATUS_SUCCESS);
  extension_->ErrorFlags = SERIAL_ERROR_QUEUEOVERRUN;
  for (const CodeRow& row : kCodes) {
    // GET_COMMSTATUS is the request that reports the pending error, so it is left out of the
    // cancelled set.
    if (row.code == IOCTL_SERIAL_GET_COMMSTATUS) continue;
    Reply reply = Control(row.code, std::vector<UCHAR>(row.inMin, 0), row.outMin);
    EXPECT_EQ(reply.status, STATUS_CANCELLED) << row.name;
    EXPECT_EQ(reply.information, 0u) << row.name;
  }
  Reply status = Get(IOCTL_SERIAL_GET_COMMSTATUS, sizeof(SERIAL_STATUS));
  EXPECT_EQ(As<SERIAL_STATUS>(status).Errors, SERIAL_ERROR_QUEUEOVERRUN);
  EXPECT_EQ(Get(IOCTL_SERIAL_GET_BAUD_RATE, 4).status, STATUS_SUCCESS);
}

TEST_F(ControlRequestsTest, InvalidValuesAreRefusedAndChangeNothing) {
  // A nonzero escape makes three rows meaningful: the XON-equals-escape row, the
  // escape-equals-XOFF row and the error-char-while-escaping row.
  extension_->InsertEscape = 0x7E;
  struct Row {
    const char* name;
    ULONG code;
    std::vector<UCHAR> input;
  };
  // Copies the current characters and changes only XON, so the escape clash is the sole fault.
  SERIAL_CHARS escapeAsXon = extension_->PortChars;
  escapeAsXon.XonChar = 0x7E;
  // Line-control rows reject word lengths 4 and 9, parity 5, stop-bit code 3, 1.5 stop bits with 8
  // data bits and 2 stop bits with 5. The limit rows use 16385, one past the 16384-byte ring. The
  // last five codes are refused whatever they carry.
  const Row rows[] = {
      {"word length 4", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 4}},
      {"word length 9", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, NO_PARITY, 9}},
      {"parity 5", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, 5, 8}},
      {"1.5 stop bits with 8 data bits", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BITS_1_5, 0, 8}},
      {"2 stop bits with 5 data bits", IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BITS_2, 0, 5}},
      {"stop bits 3", IOCTL_SERIAL_SET_LINE_CONTROL, {3, 0, 8}},
      {"all three read time-outs MAXULONG", IOCTL_SERIAL_SET_TIMEOUTS,
       Bytes(SERIAL_TIMEOUTS{MAXULONG, MAXULONG, MAXULONG, 0, 0})},
      {"handshake bits out of range", IOCTL_SERIAL_SET_HANDFLOW,
       Bytes(SERIAL_HANDFLOW{0x4, 0, 0, 0})},
      {"flow bits out of range", IOCTL_SERIAL_SET_HANDFLOW, Bytes(SERIAL_HANDFLOW{0, 0x20, 0, 0})},
      {"DTR mode 3", IOCTL_SERIAL_SET_HANDFLOW, Bytes(SERIAL_HANDFLOW{3, 0, 0, 0})},
      {"XON limit past the ring", IOCTL_SERIAL_SET_HANDFLOW,
       Bytes(SERIAL_HANDFLOW{0, 0, 16385, 0})},
      {"negative XON limit", IOCTL_SERIAL_SET_HANDFLOW,
       Bytes(SERIAL_HANDFLOW{0, 0, static_cast<LONG>(0x80000000), 0})},
      {"XOFF limit past the ring", IOCTL_SERIAL_SET_HANDFLOW,
       Bytes(SERIAL_HANDFLOW{0, 0, 0, 16385})},
      {"error char while escaping", IOCTL_SERIAL_SET_HANDFLOW,
       Bytes(SERIAL_HANDFLOW{0, SERIAL_ERROR_CHAR, 0, 0})},
      {"wait mask bit 13", IOCTL_SERIAL_SET_WAIT_MASK, Bytes(ULONG{0x2000})},
      {"purge nothing", IOCTL_SERIAL_PURGE, Bytes(ULONG{0})},
      {"purge bit 4", IOCTL_SERIAL_PURGE, Bytes(ULONG{0x10})},
      {"XON equal to the escape", IOCTL_SERIAL_SET_CHARS, Bytes(escapeAsXon)},
      {"escape equal to XOFF", IOCTL_SERIAL_LSRMST_INSERT, {0x13}},
      {"immediate char", IOCTL_SERIAL_IMMEDIATE_CHAR, {0x41}},
      {"XOFF counter", IOCTL_SERIAL_XOFF_COUNTER, Bytes(SERIAL_XOFF_COUNTER{100, 1, 0x13})},
      {"FIFO control", IOCTL_SERIAL_SET_FIFO_CONTROL, Bytes(ULONG{1})},
      {"get comm config", IOCTL_SERIAL_GET_COMMCONFIG, {}},
      {"set comm config", IOCTL_SERIAL_SET_COMMCONFIG, {}},
  };
  for (const Row& row : rows) {
    const Settings before = Snapshot();
    // 64 output bytes is enough for every row, so only the value itself can cause the refusal.
    Reply reply = Control(row.code, row.input, 64);
    EXPECT_EQ(reply.status, STATUS_INVALID_PARAMETER) << row.name;
    EXPECT_EQ(reply.information, 0u) << row.name;
    EXPECT_TRUE(Snapshot() == before) << row.name;
  }
  // DTR and RTS cannot be set by hand while they do the handshake.
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_HANDSHAKE, SERIAL_RTS_HANDSHAKE, 8192, 2048), STATUS_SUCCESS);
  // Read after DTR/RTS handshake was set with an empty ring, so the DTR state bit is expected on.
  const ULONG lines = GetUlong(IOCTL_SERIAL_GET_DTRRTS);
  for (ULONG code : {IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_CLR_DTR, IOCTL_SERIAL_SET_RTS,
                     IOCTL_SERIAL_CLR_RTS}) {
    // Setting or clearing DTR or RTS by hand is refused while the line is in handshake mode.
    EXPECT_EQ(Control(code).status, STATUS_INVALID_PARAMETER) << std::hex << code;
  }
  // A ControlHandShake of 0 selects no DTR mode, so ApplyHandFlow's default branch lowers DTR. RTS
  // is then in transmit-toggle mode, where setting it by hand is also refused.
  ASSERT_EQ(SetHandFlow(0, SERIAL_TRANSMIT_TOGGLE, 8192, 2048), STATUS_SUCCESS);
  EXPECT_EQ(Control(IOCTL_SERIAL_SET_RTS).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS) & SERIAL_DTR_STATE, 0u);
  EXPECT_EQ(lines & SERIAL_DTR_STATE, SERIAL_DTR_STATE);
}

TEST_F(ControlRequestsTest, TheValuesOfANewDeviceAndAFreshOpen) {
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_BAUD_RATE), 115200u);
  const auto line = As<SERIAL_LINE_CONTROL>(Get(IOCTL_SERIAL_GET_LINE_CONTROL, 3));
  EXPECT_EQ(line.WordLength, 8);
  EXPECT_EQ(line.Parity, NO_PARITY);
  EXPECT_EQ(line.StopBits, STOP_BIT_1);
  const auto chars = As<SERIAL_CHARS>(Get(IOCTL_SERIAL_GET_CHARS, 6));
  EXPECT_EQ(chars.XonChar, 0x11);
  EXPECT_EQ(chars.XoffChar, 0x13);
  EXPECT_EQ(chars.EofChar | chars.ErrorChar | chars.BreakChar | chars.EventChar, 0);
  const auto flow = As<SERIAL_HANDFLOW>(Get(IOCTL_SERIAL_GET_HANDFLOW, 16));
  EXPECT_EQ(flow.ControlHandShake, SERIAL_DTR_CONTROL);
  EXPECT_EQ(flow.FlowReplace, SERIAL_RTS_CONTROL);
  EXPECT_EQ(flow.XonLimit, 8192);
  EXPECT_EQ(flow.XoffLimit, 2048);
  const auto timeouts = As<SERIAL_TIMEOUTS>(Get(IOCTL_SERIAL_GET_TIMEOUTS, 20));
  EXPECT_EQ(timeouts.ReadIntervalTimeout | timeouts.ReadTotalTimeoutMultiplier |
                timeouts.ReadTotalTimeoutConstant | timeouts.WriteTotalTimeoutMultiplier |
                timeouts.WriteTotalTimeoutConstant,
            0u);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS), SERIAL_DTR_STATE);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_MODEM_CONTROL), 1u);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_MODEMSTATUS), 0x20u);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_WAIT_MASK), 0u);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_CONFIG_SIZE), 0u);

  Reply properties = Get(IOCTL_SERIAL_GET_PROPERTIES, 64);
  EXPECT_EQ(properties.information, 64u);
  const auto props = As<SERIAL_COMMPROP>(properties);
  EXPECT_EQ(props.PacketLength, 64);
  EXPECT_EQ(props.PacketVersion, 2);
  EXPECT_EQ(props.ServiceMask, SERIAL_SP_SERIALCOMM);
  EXPECT_EQ(props.MaxBaud, SERIAL_BAUD_USER);
  EXPECT_EQ(props.ProvSubType, SERIAL_SP_RS232);
  EXPECT_EQ(props.ProvCapabilities, 0xFFu);
  EXPECT_EQ(props.SettableParams, 0x7Fu);
  EXPECT_EQ(props.SettableBaud, 0x1007FFFFu);
  EXPECT_EQ(props.SettableData, 0x000F);
  EXPECT_EQ(props.SettableStopParity, 0x1F07);
  EXPECT_EQ(props.CurrentRxQueue, 16384u);
  EXPECT_EQ(props.MaxTxQueue | props.MaxRxQueue | props.CurrentTxQueue, 0u);

  const auto stats = As<SERIALPERF_STATS>(Get(IOCTL_SERIAL_GET_STATS, 24));
  EXPECT_EQ(stats.ReceivedCount | stats.TransmittedCount | stats.BufferOverrunErrorCount, 0u);
  const auto status = As<SERIAL_STATUS>(Get(IOCTL_SERIAL_GET_COMMSTATUS, 20));
  EXPECT_EQ(status.Errors | status.HoldReasons | status.AmountInInQueue | status.AmountInOutQueue,
            0u);
}

// Each set is read back unchanged. The baud values include 0 and 3,000,000, so the stored rate is
// not range-checked on the way in.
TEST_F(ControlRequestsTest, AGetReturnsWhatTheSetStored) {
  for (ULONG baud : {0u, 300u, 115200u, 3'000'000u}) {
    EXPECT_EQ(Control(IOCTL_SERIAL_SET_BAUD_RATE, Bytes(baud)).status, STATUS_SUCCESS);
    EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_BAUD_RATE), baud);
  }
  struct LineRow {
    UCHAR stop, parity, word;
  } lines[] = {{STOP_BITS_1_5, NO_PARITY, 5}, {STOP_BITS_2, EVEN_PARITY, 8},
               {STOP_BIT_1, ODD_PARITY, 7},   {STOP_BITS_2, MARK_PARITY, 6},
               {STOP_BIT_1, SPACE_PARITY, 8}};
  // Between them, the rows cover every stop-bit code, all five parities and word lengths 5 through
  // 8.
  for (const LineRow& row : lines) {
    ASSERT_EQ(Control(IOCTL_SERIAL_SET_LINE_CONTROL, {row.stop, row.parity, row.word}).status,
              STATUS_SUCCESS);
    const auto line = As<SERIAL_LINE_CONTROL>(Get(IOCTL_SERIAL_GET_LINE_CONTROL, 3));
    EXPECT_EQ(line.StopBits, row.stop);
    EXPECT_EQ(line.Parity, row.parity);
    EXPECT_EQ(line.WordLength, row.word);
  }
  // Two of the three read fields at MAXULONG is a valid combination.
  const SERIAL_TIMEOUTS timeouts{MAXULONG, MAXULONG, 500, 7, 9};
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_TIMEOUTS, Bytes(timeouts)).status, STATUS_SUCCESS);
  const auto readBack = As<SERIAL_TIMEOUTS>(Get(IOCTL_SERIAL_GET_TIMEOUTS, 20));
  EXPECT_EQ(std::memcmp(&readBack, &timeouts, sizeof timeouts), 0);

  // XON may equal XOFF; an escape of 0 is always accepted.
  const SERIAL_CHARS chars{0x1A, 0x3F, 0x00, 0x0D, 0x21, 0x21};
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_CHARS, Bytes(chars)).status, STATUS_SUCCESS);
  const auto charsBack = As<SERIAL_CHARS>(Get(IOCTL_SERIAL_GET_CHARS, 6));
  EXPECT_EQ(std::memcmp(&charsBack, &chars, sizeof chars), 0);
  EXPECT_EQ(Control(IOCTL_SERIAL_LSRMST_INSERT, {0}).status, STATUS_SUCCESS);

  // An XON limit equal to the ring size (16384) is accepted, while 16385 is refused.
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE, SERIAL_RTS_CONTROL, 16384, 100),
            STATUS_SUCCESS);
  const auto flow = As<SERIAL_HANDFLOW>(Get(IOCTL_SERIAL_GET_HANDFLOW, 16));
  EXPECT_EQ(flow.ControlHandShake, SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE);
  EXPECT_EQ(flow.XonLimit, 16384);
  EXPECT_EQ(flow.XoffLimit, 100);
  // The panel never raises CTS: the hold shows, and the modem status stays as it is.
  EXPECT_EQ(As<SERIAL_STATUS>(Get(IOCTL_SERIAL_GET_COMMSTATUS, 20)).HoldReasons,
            SERIAL_TX_WAITING_FOR_CTS);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_MODEMSTATUS), 0x20u);

  // Each row flips one line, so the expected mask follows from the previous one. Starting from DTR
  // alone, the sequence is 0, then RTS (0x2), then both (0x3), then DTR (0x1).
  struct LineState {
    ULONG code;
    ULONG lines;
  } states[] = {{IOCTL_SERIAL_CLR_DTR, 0x0},
                {IOCTL_SERIAL_SET_RTS, 0x2},
                {IOCTL_SERIAL_SET_DTR, 0x3},
                {IOCTL_SERIAL_CLR_RTS, 0x1}};
  for (const LineState& state : states) {
    ASSERT_EQ(Control(state.code).status, STATUS_SUCCESS);
    EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS), state.lines) << std::hex << state.code;
  }
  // 0x1F1 is read back as 0xF1, so only the low byte of the value is stored.
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_MODEM_CONTROL, Bytes(ULONG{0x1F1})).status, STATUS_SUCCESS);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_MODEM_CONTROL), 0xF1u);
  EXPECT_TRUE(SentBytes().empty()) << "settings never reach the panel";
}

// Break set before a line-control change stays set in the line-control image. It also shows as a
// transmit hold until SET_BREAK_OFF clears both.
TEST_F(ControlRequestsTest, BreakSurvivesALineControlChangeAndShowsInTheStatus) {
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_BREAK_ON).status, STATUS_SUCCESS);
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_LINE_CONTROL, {STOP_BIT_1, EVEN_PARITY, 7}).status,
            STATUS_SUCCESS);
  EXPECT_EQ(extension_->LineControlImage, LINE_CONTROL_BREAK | 0x18 | 2);
  EXPECT_EQ(As<SERIAL_STATUS>(Get(IOCTL_SERIAL_GET_COMMSTATUS, 20)).HoldReasons,
            SERIAL_TX_WAITING_ON_BREAK);
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_BREAK_OFF).status, STATUS_SUCCESS);
  EXPECT_EQ(extension_->LineControlImage, 0x18 | 2);
  EXPECT_EQ(As<SERIAL_STATUS>(Get(IOCTL_SERIAL_GET_COMMSTATUS, 20)).HoldReasons, 0u);
}

// Errors are reported once: the first read returns the flag and the second returns 0. The queue
// amounts come from RxCount and TxQueuedBytes.
TEST_F(ControlRequestsTest, CommStatusReportsErrorsOnceAndTheQueues) {
  InterlockedOr(reinterpret_cast<volatile LONG*>(&extension_->ErrorFlags),
                SERIAL_ERROR_QUEUEOVERRUN);
  extension_->RxCount = 42;
  extension_->TxQueuedBytes = 600;
  extension_->RxHold = RXHOLD_XOFF | RXHOLD_DTR | RXHOLD_RTS;
  extension_->TxHold = TXHOLD_XOFF;
  Reply first = Get(IOCTL_SERIAL_GET_COMMSTATUS, 20);
  EXPECT_EQ(first.information, 20u);
  const auto status = As<SERIAL_STATUS>(first);
  EXPECT_EQ(status.Errors, SERIAL_ERROR_QUEUEOVERRUN);
  // The receive XOFF hold reports as XOFF-sent and the transmit XOFF hold as waiting-for-XON; the
  // DTR and RTS receive holds do not appear in HoldReasons.
  EXPECT_EQ(status.HoldReasons, SERIAL_TX_WAITING_FOR_XON | SERIAL_TX_WAITING_XOFF_SENT);
  EXPECT_EQ(status.AmountInInQueue, 42u);
  EXPECT_EQ(status.AmountInOutQueue, 600u);
  EXPECT_EQ(As<SERIAL_STATUS>(Get(IOCTL_SERIAL_GET_COMMSTATUS, 20)).Errors, 0u);
  extension_->RxCount = 0;
  extension_->TxQueuedBytes = 0;
}

TEST_F(ControlRequestsTest, AutoReceiveNearAFullRingSendsOneXoffAndOffAgainOneXon) {
  // 16384 - 2048 = 14336 is exactly the stop mark. Fullness is tested with >=, so turning auto
  // receive on sends the XOFF character 0x13.
  extension_->RxCount = 16384 - 2048;
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_RECEIVE, 8192, 2048),
            STATUS_SUCCESS);
  EXPECT_EQ(SentBytes(), std::vector<UCHAR>{0x13});
  EXPECT_EQ(extension_->RxHold, RXHOLD_XOFF);
  EXPECT_TRUE(extension_->XoffOutstanding);
  // Unchanged flow bits send nothing more.
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_RECEIVE, 8000, 2048),
            STATUS_SUCCESS);
  EXPECT_EQ(SentBytes().size(), 1u);
  // Turning auto receive off while the XOFF hold is set clears the hold and sends the XON
  // character 0x11.
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  EXPECT_EQ(SentBytes(), (std::vector<UCHAR>{0x13, 0x11}));
  EXPECT_EQ(extension_->RxHold, 0u);
  EXPECT_TRUE(extension_->XonOutstanding);
  EXPECT_FALSE(extension_->XoffOutstanding);

  // Below the stop mark nothing is sent.
  extension_->RxCount = 16384 - 2048 - 1;
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_RECEIVE, 8192, 2048),
            STATUS_SUCCESS);
  EXPECT_EQ(SentBytes().size(), 2u);
  extension_->RxCount = 0;
}

TEST_F(ControlRequestsTest, AFlowCharacterThatCannotBeSentLeavesNothingBehind) {
  // 16000 is past the 14336 stop mark, so turning auto receive on counts as full.
  extension_->RxCount = 16000;
  // The transport refuses: the private request is freed by the sender (the end-of-test
  // leak check would report it).
  serial_test::StartBulkWriteFailure() = STATUS_INSUFFICIENT_RESOURCES;
  // The hold is recorded under the locks before the send is tried, so it stays set even though the
  // transport refused the byte.
  ASSERT_EQ(SetHandFlow(0, SERIAL_AUTO_RECEIVE, 8192, 2048), STATUS_SUCCESS);
  serial_test::StartBulkWriteFailure() = STATUS_SUCCESS;
  EXPECT_TRUE(SentBytes().empty());
  EXPECT_EQ(extension_->RxHold, RXHOLD_XOFF);
  // No request to be had: nothing is sent, the flags stay as set.
  ASSERT_EQ(SetHandFlow(0, 0, 8192, 2048), STATUS_SUCCESS);
  EXPECT_EQ(SentBytes(), std::vector<UCHAR>{0x11});
  SentBytes().clear();
  // With every request allocation failing, SendFlowChar still sets its outstanding flags, because
  // that happens before the allocation.
  Kernel().Faults().FailEvery(kmodel::AllocationKind::Irp);
  ASSERT_EQ(SetHandFlow(0, SERIAL_AUTO_RECEIVE, 8192, 2048), STATUS_SUCCESS);
  Kernel().Faults().FailEvery(kmodel::AllocationKind::Irp, false);
  EXPECT_TRUE(SentBytes().empty());
  EXPECT_TRUE(extension_->XoffOutstanding);
  extension_->RxCount = 0;
}

TEST_F(ControlRequestsTest, DtrHandshakeKeepsItsHoldUntilTheRingDrainsToTheXonLimit) {
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_HANDSHAKE, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  // Simulates a DTR handshake that is holding the peer off: the hold bit is set and the DTR image
  // bit is cleared.
  extension_->RxHold = RXHOLD_DTR;
  extension_->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_DTR);
  // Above the new XON limit, below the stop mark: DTR stays off.
  extension_->RxCount = 9000;
  // Passing through DTR control clears the hold and raises DTR. The return to handshake below then
  // finds no hold, and DTR stays up.
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_HANDSHAKE, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS) & SERIAL_DTR_STATE, SERIAL_DTR_STATE)
      << "DTR control lifted the hold first";
  extension_->RxHold = RXHOLD_DTR;
  extension_->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_DTR);
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  extension_->RxHold = RXHOLD_DTR;
  extension_->ModemControl &= static_cast<UCHAR>(~MODEM_CONTROL_DTR);
  // Zeroing the stored mode makes the next call see a DTR mode change without passing through DTR
  // control. HandshakeLine then finds the hold still set with 9000 > 8192 and leaves DTR down.
  extension_->PortHandFlow.ControlHandShake = 0;
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_HANDSHAKE, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS) & SERIAL_DTR_STATE, 0u);
  EXPECT_EQ(extension_->RxHold, RXHOLD_DTR);
  // At the XON limit the hold comes off.
  extension_->RxCount = 8192;
  extension_->PortHandFlow.ControlHandShake = 0;
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_HANDSHAKE, SERIAL_RTS_CONTROL, 8192, 2048), STATUS_SUCCESS);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS) & SERIAL_DTR_STATE, SERIAL_DTR_STATE);
  EXPECT_EQ(extension_->RxHold, 0u);
  extension_->RxCount = 0;
}

TEST_F(ControlRequestsTest, AQueueSizeNoLargerThanTheRingCompletesAtOnce) {
  // 16384 equals the current ring size, so the request completes at once whatever output size is
  // asked for.
  Reply same = Control(IOCTL_SERIAL_SET_QUEUE_SIZE, Bytes(SERIAL_QUEUE_SIZE{16384, 99999}));
  EXPECT_TRUE(same.completed);
  EXPECT_EQ(same.status, STATUS_SUCCESS);
  EXPECT_EQ(As<SERIAL_COMMPROP>(Get(IOCTL_SERIAL_GET_PROPERTIES, 64)).CurrentRxQueue, 16384u);
  // Without memory for a larger ring the request still succeeds and nothing changes.
  Kernel().Faults().FailEvery(kmodel::AllocationKind::NonPagedPool);
  Reply starved = Control(IOCTL_SERIAL_SET_QUEUE_SIZE, Bytes(SERIAL_QUEUE_SIZE{65536, 0}));
  Kernel().Faults().FailEvery(kmodel::AllocationKind::NonPagedPool, false);
  EXPECT_EQ(starved.status, STATUS_SUCCESS);
  EXPECT_EQ(extension_->RxRingSize, 16384u);
}

TEST_F(ControlRequestsTest, InternalSettingsAreHandedOutClearedAndRestored) {
  const SERIAL_TIMEOUTS timeouts{10, 20, 30, 40, 50};
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_TIMEOUTS, Bytes(timeouts)).status, STATUS_SUCCESS);
  ASSERT_EQ(SetHandFlow(SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT, 100, 200),
            STATUS_SUCCESS);
  // 44 bytes is the smallest accepted output buffer; the table below shows 43 refused.
  Reply basic = Control(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, {}, 44,
                        IRP_MJ_INTERNAL_DEVICE_CONTROL);
  ASSERT_EQ(basic.status, STATUS_SUCCESS);
  EXPECT_EQ(basic.information, 44u);
  const auto saved = As<SERIAL_BASIC_SETTINGS>(basic);
  EXPECT_EQ(std::memcmp(&saved.Timeouts, &timeouts, sizeof timeouts), 0);
  EXPECT_EQ(saved.HandFlow.FlowReplace, SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT);
  EXPECT_EQ(saved.RxFifo | saved.TxFifo, 0u);
  // Handing out the settings also clears the port's timeouts and flow replace and lowers both
  // lines.
  EXPECT_EQ(extension_->PortTimeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(extension_->PortHandFlow.FlowReplace, 0u);
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS), 0u);

  // The restore request takes the saved block as input and gives back no output.
  Reply restored = Control(IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, Bytes(saved), 0,
                           IRP_MJ_INTERNAL_DEVICE_CONTROL);
  EXPECT_EQ(restored.status, STATUS_SUCCESS);
  EXPECT_EQ(extension_->PortTimeouts.WriteTotalTimeoutConstant, 50u);
  EXPECT_EQ(extension_->PortHandFlow.XoffLimit, 200);
  // The restored flow is DTR control with RTS control, so both lines come back up.
  EXPECT_EQ(GetUlong(IOCTL_SERIAL_GET_DTRRTS), SERIAL_DTR_STATE | SERIAL_RTS_STATE);

  struct Row {
    ULONG code;
    ULONG inLength, outLength;
    NTSTATUS expected;
  } rows[] = {{IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE, 0, 0, STATUS_NOT_SUPPORTED},
              {IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE, 0, 0, STATUS_SUCCESS},
              {IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, 0, 43, STATUS_BUFFER_TOO_SMALL},
              {IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, 43, 0, STATUS_BUFFER_TOO_SMALL},
              {SerialControlCode(5), 0, 0, STATUS_INVALID_PARAMETER}};
  for (const Row& row : rows) {
    Reply reply = Control(row.code, std::vector<UCHAR>(row.inLength, 0), row.outLength,
                          IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(reply.status, row.expected) << std::hex << row.code;
    EXPECT_EQ(reply.information, 0u);
  }
}

}  // namespace
