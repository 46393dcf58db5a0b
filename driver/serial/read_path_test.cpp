/*
 * Tests of the receive path on an open port in the model kernel, with virtual time. Reads go in as
 * IRP_MJ_READ requests and bytes arrive through DeliverReceivedBytes at DISPATCH_LEVEL. The tests
 * check each read's status, byte count and data, and also the ring count, the flow-control bytes
 * sent, events, statistics and comm status. The ReadPathTest fixture wraps these steps. The table
 * test resets the port between rows with an RXCLEAR purge and checks OutstandingIo after each row.
 */
#include "driver/serial/read_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "driver/serial/port_state.h"
#include "driver/serial/testing/open_port.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

using kmodel::IoRequest;
using kmodel::Milliseconds;
using serial_test::As;
using serial_test::Bytes;
using serial_test::SentBytes;

// Gives start, start+1, and so on, repeating every 64 bytes. For example, Pattern(10) is
// 0x30..0x39, and Pattern(4) followed by Pattern(6, 0x34) equals Pattern(10), so a split delivery
// can be compared with one whole pattern.
std::vector<UCHAR> Pattern(size_t count, UCHAR start = 0x30) {
  std::vector<UCHAR> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<UCHAR>(start + i % 64);
  return bytes;
}

class ReadPathTest : public serial_test::OpenPortTest {
 protected:
  // The status that Send returns is kept in lastSent_, so a test can tell a read left pending from
  // one completed at once. The request is returned either way, so its completion can be checked
  // later.
  std::unique_ptr<IoRequest> Read(ULONG length) {
    auto request = std::make_unique<IoRequest>(device_, IRP_MJ_READ);
    request->Stack().Parameters.Read.Length = length;
    request->SetSystemBuffer({}, length);
    lastSent_ = request->Send();
    return request;
  }
  // Raises to DISPATCH_LEVEL for the call only, because DeliverReceivedBytes is declared to run at
  // that level. An empty vector delivers a length of 0.
  void Deliver(std::vector<UCHAR> bytes) {
    kmodel::ScopedIrql dispatch(DISPATCH_LEVEL);
    DeliverReceivedBytes(extension_, bytes.data(), static_cast<ULONG>(bytes.size()));
  }
  // Sets the read interval, the total multiplier and the total constant, and leaves both write
  // time-outs at 0.
  void SetTimeouts(ULONG interval, ULONG multiplier, ULONG constant) {
    ASSERT_EQ(Control(IOCTL_SERIAL_SET_TIMEOUTS,
                      Bytes(SERIAL_TIMEOUTS{interval, multiplier, constant, 0, 0}))
                  .status,
              STATUS_SUCCESS);
  }
  // Trims the system buffer to Information, so only the bytes the read reports are compared.
  static std::vector<UCHAR> Data(const IoRequest& request) {
    std::vector<UCHAR> data = request.SystemBuffer();
    data.resize(request.Information());
    return data;
  }
  // Reading comm status clears its error bits: the overrun test sees SERIAL_ERROR_QUEUEOVERRUN
  // once and then 0.
  SERIAL_STATUS CommStatus() { return As<SERIAL_STATUS>(Control(IOCTL_SERIAL_GET_COMMSTATUS, {}, 20)); }

  // Status of the latest Read's Send.
  NTSTATUS lastSent_ = STATUS_SUCCESS;
};

// After 4 of 10 bytes, even 60 s of virtual time does not complete the read. The 6 later bytes
// finish it. RxCount of 0 shows that all 10 bytes went into the read's buffer and none into the
// ring.
TEST_F(ReadPathTest, WithoutTimeOutsAReadWaitsForAllItsBytesHoweverTheyAreSplit) {
  auto read = Read(10);
  EXPECT_EQ(lastSent_, STATUS_PENDING);
  Deliver(Pattern(4));
  Kernel().AdvanceBy(kmodel::Seconds(60));
  EXPECT_FALSE(read->Completed());
  Deliver(Pattern(6, 0x34));
  ASSERT_TRUE(read->Completed());
  EXPECT_EQ(read->Status(), STATUS_SUCCESS);
  EXPECT_EQ(Data(*read), Pattern(10));
  EXPECT_EQ(read->Boost(), IO_SERIAL_INCREMENT);
  EXPECT_EQ(extension_->RxCount, 0u);
}

// Each row starts one read under one set of time-outs and checks whether it has completed by
// waitMs, and with what status and count.
TEST_F(ReadPathTest, TheTimeOutRulesInVirtualTime) {
  struct Row {
    const char* name;
    ULONG interval, multiplier, constant;
    ULONG length;
    size_t buffered;         // bytes in the ring before the read
    int64_t deliverAfterMs;  // -1: none
    size_t delivered;
    int64_t waitMs;          // time moved on after the read starts
    bool completed;
    NTSTATUS status;
    size_t bytes;
  };
  // Worked cases: for the total time-out, 20 bytes × 10 + 100 gives 300 ms, so 7 bytes delivered
  // at 100 ms time out at 300 ms but are still pending at 299. For the interval, the first byte at
  // 20 ms plus 50 ms gives 70 ms, so the read completes by 72 ms but not at 60 ms. With
  // MAXULONG/MAXULONG/500, bytes delivered while the read waits end it after the first byte, which
  // is why the 4 delivered bytes report only 1.
  const Row rows[] = {
      {"return at once with what is buffered", MAXULONG, 0, 0, 10, 3, -1, 0, 0, true,
       STATUS_SUCCESS, 3},
      {"return at once with nothing", MAXULONG, 0, 0, 10, 0, -1, 0, 0, true, STATUS_SUCCESS, 0},
      {"early return with buffered bytes", MAXULONG, MAXULONG, 500, 10, 3, -1, 0, 0, true,
       STATUS_SUCCESS, 3},
      {"early return shortened to one byte", MAXULONG, MAXULONG, 500, 10, 0, 100, 4, 100, true,
       STATUS_SUCCESS, 1},
      {"early return times out with nothing", MAXULONG, MAXULONG, 500, 10, 0, -1, 0, 500, true,
       STATUS_TIMEOUT, 0},
      {"early return not before its time", MAXULONG, MAXULONG, 500, 10, 0, -1, 0, 499, false, 0, 0},
      {"wait for all, no time limit", MAXULONG, 0, MAXULONG, 10, 0, 10, 9, 3'600'000, false, 0, 0},
      {"interval never starts without a byte", 50, 0, 0, 10, 0, -1, 0, 10'000, false, 0, 0},
      {"interval after a first delivery", 50, 0, 0, 10, 0, 20, 4, 20 + 50 + 2, true,
       STATUS_TIMEOUT, 4},
      {"interval not yet", 50, 0, 0, 10, 0, 20, 4, 20 + 40, false, 0, 0},
      {"total time-out N*M+C", 0, 10, 100, 20, 0, 100, 7, 300, true, STATUS_TIMEOUT, 7},
      {"total time-out not yet", 0, 10, 100, 20, 0, 100, 7, 299, false, 0, 0},
      {"huge multiplier saturates", 0, MAXULONG, MAXULONG - 1, 0xFFFF, 0, -1, 0, 1000, false, 0,
       0},
  };
  // Timeouts are set again on every row because each row leaves the port reset by the purge, not
  // back at the defaults.
  for (const Row& row : rows) {
    SetTimeouts(row.interval, row.multiplier, row.constant);
    if (row.buffered) Deliver(Pattern(row.buffered));
    const int64_t start = Kernel().Now();
    auto read = Read(row.length);
    if (row.deliverAfterMs >= 0) {
      Kernel().AdvanceTo(start + Milliseconds(row.deliverAfterMs));
      Deliver(Pattern(row.delivered));
    }
    // The max keeps time from moving backward when the delivery offset lies past waitMs.
    // RunUntilIdle then lets the timer DPCs that fell due run before the checks.
    Kernel().AdvanceTo(std::max(Kernel().Now(), start + Milliseconds(row.waitMs)));
    Kernel().RunUntilIdle();
    EXPECT_EQ(read->Completed(), row.completed) << row.name;
    // Status and count are checked only when both the row and the read say completed, so a
    // completion mismatch is reported once, at the line above.
    if (row.completed && read->Completed()) {
      EXPECT_EQ(read->Status(), row.status) << row.name;
      EXPECT_EQ(read->Information(), row.bytes) << row.name;
    }
    // A read still pending is cancelled, so the next row starts with no read queued. A cancelled
    // read reports 0 bytes.
    if (!read->Completed()) {
      read->Cancel();
      EXPECT_EQ(read->Status(), STATUS_CANCELLED) << row.name;
      EXPECT_EQ(read->Information(), 0u) << row.name << ": a cancelled read reports nothing";
    }
    // RXCLEAR empties the ring for the next row. OutstandingIo must be back at 1, so no request's
    // reference is left over from the row.
    ASSERT_EQ(Control(IOCTL_SERIAL_PURGE, Bytes(ULONG{SERIAL_PURGE_RXCLEAR})).status,
              STATUS_SUCCESS);
    EXPECT_EQ(extension_->OutstandingIo, 1) << row.name;
  }
}

// 300 ms is -3,000,000 in 100-ns units. The all-MAXULONG product is too large, so it is clamped to
// the most negative finite value. The last check only asks that the result stays negative, which
// keeps it a relative time.
TEST_F(ReadPathTest, TheTotalTimeOutSaturatesInsteadOfWrapping) {
  EXPECT_EQ(TotalTimeoutDueTime(20, 10, 100), -Milliseconds(300));
  EXPECT_EQ(TotalTimeoutDueTime(MAXULONG, MAXULONG, MAXULONG), -0x7FFFFFFFFFFFFFFF);
  EXPECT_LT(TotalTimeoutDueTime(0x10000, MAXULONG, 0), 0);
}

// The waiting read takes the first 5 of the 8 bytes. The other 3 stay in the ring, and a read of 3
// then completes at once with bytes 6 to 8.
TEST_F(ReadPathTest, ADeliveryLargerThanTheWaitingReadLeavesTheRestInTheRing) {
  auto read = Read(5);
  Deliver(Pattern(8));
  ASSERT_TRUE(read->Completed());
  EXPECT_EQ(Data(*read), Pattern(5));
  EXPECT_EQ(extension_->RxCount, 3u);
  auto next = Read(3);
  ASSERT_TRUE(next->Completed());
  const std::vector<UCHAR> delivered = Pattern(8);
  EXPECT_EQ(Data(*next), std::vector<UCHAR>(delivered.begin() + 5, delivered.end()));
}

// The ring stores 16383 bytes. One more byte overruns it, and that delivery is dropped entirely.
// The overrun shows once in comm status and once in the statistics. Reading 16000 bytes leaves
// 383, so the next 1000 bytes wrap around the ring end. The read of 1383 must return the 383
// followed by the 1000.
TEST_F(ReadPathTest, TheRingHoldsOneByteLessThanItsSizeAndAnOverrunIsReportedOnce) {
  Deliver(Pattern(16383));
  EXPECT_EQ(extension_->RxCount, 16383u);
  Deliver({0x55});
  EXPECT_EQ(extension_->RxCount, 16383u) << "the delivery is dropped whole";
  EXPECT_EQ(CommStatus().Errors, SERIAL_ERROR_QUEUEOVERRUN);
  EXPECT_EQ(CommStatus().Errors, 0u);
  EXPECT_EQ(As<SERIALPERF_STATS>(Control(IOCTL_SERIAL_GET_STATS, {}, 24)).BufferOverrunErrorCount,
            1u);
  // The bytes come out in order across the wrap.
  auto first = Read(16000);
  ASSERT_TRUE(first->Completed());
  Deliver(Pattern(1000, 0x40));
  auto rest = Read(1383);
  ASSERT_TRUE(rest->Completed());
  const std::vector<UCHAR> stored = Pattern(16383);
  std::vector<UCHAR> expected(stored.begin() + 16000, stored.end());
  std::vector<UCHAR> more = Pattern(1000, 0x40);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(Data(*rest), expected);
}

// XonLimit is 8192 and XoffLimit is 2048. XOFF (0x13) goes out once 14336 bytes are buffered,
// which is 2048 short of 16384; at 14335 nothing is sent yet. Reading 6143 bytes leaves 8193,
// still above XonLimit, so nothing more is sent. One more byte read leaves 8192 and sends XON
// (0x11).
TEST_F(ReadPathTest, InputFlowControlSendsXoffNearFullAndXonOnceDrained) {
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_HANDFLOW,
                    Bytes(SERIAL_HANDFLOW{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_RECEIVE,
                                          8192, 2048}))
                .status,
            STATUS_SUCCESS);
  Deliver(Pattern(14335));
  EXPECT_TRUE(SentBytes().empty());
  Deliver(Pattern(1));
  EXPECT_EQ(SentBytes(), std::vector<UCHAR>{0x13});
  EXPECT_EQ(extension_->RxHold, RXHOLD_XOFF);
  auto partial = Read(14336 - 8193);
  EXPECT_EQ(SentBytes().size(), 1u) << "above the XON limit";
  auto drain = Read(1);
  EXPECT_EQ(SentBytes(), (std::vector<UCHAR>{0x13, 0x11}));
}

// The near-full event fires when the ring reaches 13312 bytes and not at 13311. The pending wait
// then completes, carrying the event bit in its buffer.
TEST_F(ReadPathTest, NearFullRaisesItsEventForAWait) {
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_WAIT_MASK, Bytes(ULONG{SERIAL_EV_RX80FULL})).status,
            STATUS_SUCCESS);
  auto wait = std::make_unique<IoRequest>(device_, IRP_MJ_DEVICE_CONTROL);
  wait->Stack().Parameters.DeviceIoControl.IoControlCode = IOCTL_SERIAL_WAIT_ON_MASK;
  wait->Stack().Parameters.DeviceIoControl.OutputBufferLength = 4;
  wait->SetSystemBuffer({}, 4);
  wait->Send();
  Deliver(Pattern(13311));
  EXPECT_FALSE(wait->Completed());
  Deliver(Pattern(1));
  ASSERT_TRUE(wait->Completed());
  EXPECT_EQ(As<ULONG>(serial_test::Reply{0, 0, wait->SystemBuffer(), 0, true}), SERIAL_EV_RX80FULL);
}

// With SERIAL_AUTO_TRANSMIT, received XON and XOFF set or clear TxHold, and they also stay in the
// data the read returns. Here the XOFF comes after the XON, and the hold stays set until a later
// XON alone clears it.
TEST_F(ReadPathTest, ReceivedXonAndXoffHoldOutputAndStayInTheData) {
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_HANDFLOW,
                    Bytes(SERIAL_HANDFLOW{SERIAL_DTR_CONTROL,
                                          SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT, 8192, 2048}))
                .status,
            STATUS_SUCCESS);
  Deliver({0x41, 0x11, 0x13, 0x42});
  EXPECT_EQ(extension_->TxHold, TXHOLD_XOFF) << "an XOFF wins over an XON in the same delivery";
  auto read = Read(4);
  EXPECT_EQ(Data(*read), (std::vector<UCHAR>{0x41, 0x11, 0x13, 0x42}));
  Deliver({0x11});
  EXPECT_EQ(extension_->TxHold, 0u);
}

// A delivery of 0 bytes records no SERIAL_EV_RXCHAR. One byte records it in EventHistory.
TEST_F(ReadPathTest, AnEmptyDeliveryIsNoCharacterEvent) {
  ASSERT_EQ(Control(IOCTL_SERIAL_SET_WAIT_MASK, Bytes(ULONG{SERIAL_EV_RXCHAR})).status,
            STATUS_SUCCESS);
  Deliver({});
  EXPECT_EQ(extension_->EventHistory, 0u);
  Deliver({0x01});
  EXPECT_EQ(extension_->EventHistory, SERIAL_EV_RXCHAR);
}

// Growing the ring to 65536 keeps the 100 buffered bytes in order. It also resets the limits to
// half and an eighth of the new size (32768 and 8192), and the near-full mark to NearFullMark of
// the new size.
TEST_F(ReadPathTest, ALargerRingKeepsTheBufferedBytesInOrderAndTakesItsLimits) {
  Deliver(Pattern(100));
  serial_test::Reply resize =
      Control(IOCTL_SERIAL_SET_QUEUE_SIZE, Bytes(SERIAL_QUEUE_SIZE{65536, 0}));
  EXPECT_EQ(resize.status, STATUS_SUCCESS);
  EXPECT_EQ(extension_->RxRingSize, 65536u);
  EXPECT_EQ(extension_->PortHandFlow.XonLimit, 32768);
  EXPECT_EQ(extension_->PortHandFlow.XoffLimit, 8192);
  EXPECT_EQ(extension_->RxNearFull, NearFullMark(65536));
  auto read = Read(100);
  EXPECT_EQ(Data(*read), Pattern(100));
}

// RXCLEAR empties the ring but not a read waiting in direct mode: the read keeps its 4 bytes and
// completes with all 10. RXABORT cancels the waiting read, which reports 0 bytes although it held
// 3.
TEST_F(ReadPathTest, PurgeClearsTheRingButNotAWaitingRead) {
  Deliver(Pattern(10));
  ASSERT_EQ(Control(IOCTL_SERIAL_PURGE, Bytes(ULONG{SERIAL_PURGE_RXCLEAR})).status, STATUS_SUCCESS);
  EXPECT_EQ(extension_->RxCount, 0u);
  auto read = Read(10);
  Deliver(Pattern(4));
  ASSERT_EQ(Control(IOCTL_SERIAL_PURGE, Bytes(ULONG{SERIAL_PURGE_RXCLEAR})).status, STATUS_SUCCESS);
  Deliver(Pattern(6, 0x34));
  ASSERT_TRUE(read->Completed());
  EXPECT_EQ(Data(*read), Pattern(10));
  // RXABORT cancels the reads.
  auto waiting = Read(10);
  Deliver(Pattern(3));
  ASSERT_EQ(Control(IOCTL_SERIAL_PURGE, Bytes(ULONG{SERIAL_PURGE_RXABORT})).status, STATUS_SUCCESS);
  EXPECT_EQ(waiting->Status(), STATUS_CANCELLED);
  EXPECT_EQ(waiting->Information(), 0u);
}

}  // namespace
