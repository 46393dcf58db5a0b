// Finding pipes, resetting, aborting and halting them against the simulated panel.
#include "driver/framework/pipes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/framework/driver_globals.h"
#include "driver/framework/testing/usb_bench.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::Milliseconds;
using kmodel::usb::ExpectedUrb;

// The endpoint addresses the simulated panel gives the bench's pipes.
constexpr UCHAR kIn = kmodel::usb::kPanelBulkIn;
constexpr UCHAR kOut = kmodel::usb::kPanelBulkOut;
// Requests and results are compared as the text lines the simulated device logs, so these strings
// must match its format exactly.
const char* const kRead = "BULK_OR_INTERRUPT_TRANSFER 0x81 in length 2048 flags 0x03";
const char* const kAbortIn = "ABORT_PIPE 0x81";
const char* const kHaltIn = "SET_FEATURE_TO_ENDPOINT feature 0 index 0x81";

// Reads the busy mark through the same accessor the driver uses.
ULONG BusyMark(PUSBD_PIPE_INFORMATION pipe) {
  return ReadULongNoFence(&pipe->PipeFlags);
}

// The table has gaps at every slot except 3, 7 and 15, and slot 15 repeats slot 3's address. Among
// the misses, 0x01 differs from 0x81 only in the direction bit, and 0x181 would equal 0x81 if
// truncated to a byte. Each must still return null.
TEST(FindPipeTest, ReturnsTheFirstRecordedPipeWithTheAddressOrNull) {
  USBD_PIPE_INFORMATION pipes[3] = {};
  pipes[0].EndpointAddress = kIn;
  pipes[1].EndpointAddress = kOut;
  pipes[2].EndpointAddress = kIn;
  DEVICE_EXTENSION extension{};
  // Gaps in the table are skipped; a later duplicate is never reached.
  extension.PipeTable[3] = &pipes[0];
  extension.PipeTable[7] = &pipes[1];
  extension.PipeTable[15] = &pipes[2];
  const std::pair<ULONG, PUSBD_PIPE_INFORMATION> rows[] = {{kIn, &pipes[0]}, {kOut, &pipes[1]},
                                                           {0, nullptr},     {0x83, nullptr},
                                                           {0x01, nullptr},  {0x181, nullptr}};
  for (auto [address, expected] : rows) {
    EXPECT_EQ(FindPipe(&extension, address), expected) << "address " << address;
  }
}

// The endpoint is stalled first, so a cleared halt afterwards can only come from the reset.
TEST(ResetPipeTest, ResetsThePipeAndClearsAHaltOfItsEndpoint) {
  UsbBench bench;
  bench.Device().Stall(kIn);
  EXPECT_EQ(ResetPipe(bench.Extension(), bench.BulkIn()), STATUS_SUCCESS);
  EXPECT_FALSE(bench.Device().Halted(kIn));
  EXPECT_EQ(bench.Device().Log().Compare({{"RESET_PIPE 0x81", "STATUS_SUCCESS"}}), "");
  // No pipe recorded (an unconfigured device): refused, nothing sent.
  EXPECT_EQ(ResetPipe(bench.Extension(), FindPipe(bench.Extension(), 0)), STATUS_INVALID_PARAMETER);
  // The refused call leaves the log at its one entry, the earlier reset.
  EXPECT_EQ(bench.Device().Log().Size(), 1u);
}

// The parameter picks the form: true calls AbortPipeAsync and false calls AbortPipe, so each
// TEST_P runs once per form.
class AbortTest : public ::testing::TestWithParam<bool> {
 protected:
  NTSTATUS Abort(ULONG address) {
    return GetParam() ? AbortPipeAsync(bench_.Fdo(), address) : AbortPipe(bench_.Fdo(), address);
  }
  UsbBench bench_;
};

// An idle pipe must also give the abort slot back, or later aborts on this bench would be
// swallowed.
TEST_P(AbortTest, AnIdlePipeSendsNothingAndSucceeds) {
  EXPECT_EQ(Abort(kIn), STATUS_SUCCESS);
  EXPECT_EQ(bench_.Device().Log().Size(), 0u);
  EXPECT_FALSE(bench_.Extension()->AbortInProgress);
}

// The read makes the pipe busy. RunUntilIdle lets the pending read and, in the asynchronous form,
// the abort URB complete. The empty pool afterwards shows the asynchronous URB was freed on
// completion.
TEST_P(AbortTest, ABusyPipesTransfersAreAbortedAndItsMarkCleared) {
  bench_.StartRead();
  NTSTATUS status = Abort(kIn);
  // The asynchronous form clears the mark right after sending.
  EXPECT_EQ(BusyMark(bench_.BulkIn()), 0u);
  EXPECT_EQ(status, GetParam() ? STATUS_PENDING : STATUS_SUCCESS);
  bench_.Kernel().RunUntilIdle();
  EXPECT_EQ(bench_.ReadStatus(), STATUS_CANCELLED);
  EXPECT_EQ(bench_.Device().Log().Compare({{kRead, "STATUS_CANCELLED USBD_STATUS_CANCELED 0 bytes"},
                                           {kAbortIn, "STATUS_SUCCESS"}}),
            "");
  EXPECT_FALSE(bench_.Extension()->AbortInProgress);
  EXPECT_TRUE(bench_.Kernel().PoolBlocks().empty());
}

// The slot is checked after each address. If the first failure kept it, the second call would
// return STATUS_SUCCESS instead of a refusal.
TEST_P(AbortTest, AnAddressWithoutAPipeIsRefusedAndReleasesTheAbort) {
  for (ULONG address : {0u, 0x83u}) {
    EXPECT_EQ(Abort(address), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(bench_.Extension()->AbortInProgress);
  }
  EXPECT_EQ(bench_.Device().Log().Size(), 0u);
}

// Names the two instances Sync and Async in test output.
std::string FormName(const ::testing::TestParamInfo<bool>& form) {
  return form.param ? "Async" : "Sync";
}

// Bool() yields false then true, so every AbortTest case runs once per form.
INSTANTIATE_TEST_SUITE_P(SyncAndAsync, AbortTest, ::testing::Bool(), FormName);

// Hold keeps the first abort URB pending. The DPC at 10 ms finds AbortInProgress set and returns
// STATUS_SUCCESS without sending. The release at 20 ms lets the first call return, exactly 20 ms
// of simulated time after it began, with one abort URB logged.
TEST(AbortPipeTest, WhileAnAbortIsUnderWayAnotherReturnsSuccessAtOnceAndSendsNothing) {
  UsbBench bench;
  bench.StartRead();
  kmodel::usb::UsbDevice& device = bench.Device();
  device.Hold({URB_FUNCTION_ABORT_PIPE, {}});
  NTSTATUS second = STATUS_PENDING;
  bool secondSawProgress = false;
  kmodel::Kernel& kernel = bench.Kernel();
  PDEVICE_OBJECT fdo = bench.Fdo();
  PDEVICE_EXTENSION extension = bench.Extension();
  // The second caller comes from a DPC while the first waits for its abort.
  kernel.ScheduleAfter(Milliseconds(10), [&] {
    secondSawProgress = extension->AbortInProgress;
    second = AbortPipeAsync(fdo, kIn);
  });
  kernel.ScheduleAfter(Milliseconds(20), [&device] { device.Release(); });
  int64_t start = kernel.Now();
  EXPECT_EQ(AbortPipe(fdo, kIn), STATUS_SUCCESS);
  EXPECT_EQ(kernel.Now() - start, Milliseconds(20));
  EXPECT_TRUE(secondSawProgress);
  EXPECT_EQ(second, STATUS_SUCCESS);
  EXPECT_EQ(device.Log().Count(URB_FUNCTION_ABORT_PIPE), 1u);
  EXPECT_FALSE(extension->AbortInProgress);
}

// UrbTimeoutMs for one test; the driver's value is back after it, whatever happens.
class UrbTimeoutFor {
 public:
  // Saves the driver's value before overriding it, so the destructor can restore it even when an
  // assertion ends the test early.
  explicit UrbTimeoutFor(ULONG ms) : saved_(UrbTimeoutMs) { UrbTimeoutMs = ms; }
  ~UrbTimeoutFor() { UrbTimeoutMs = saved_; }
  UrbTimeoutFor(const UrbTimeoutFor&) = delete;
  UrbTimeoutFor& operator=(const UrbTimeoutFor&) = delete;

 private:
  ULONG saved_;
};

// The abort URB is held and never released, so only the 250 ms timed wait ends the call. It
// returns the cancelled status, yet the busy mark and the abort slot are still cleared.
TEST(AbortPipeTest, AnAbortTheBusNeverCompletesIsCancelledAfterUrbTimeoutMs) {
  UsbBench bench;
  const UrbTimeoutFor timeout(250);
  bench.StartRead();
  bench.Device().Hold({URB_FUNCTION_ABORT_PIPE, {}});
  int64_t start = bench.Kernel().Now();
  EXPECT_EQ(AbortPipe(bench.Fdo(), kIn), STATUS_CANCELLED);
  EXPECT_EQ(bench.Kernel().Now() - start, Milliseconds(250));
  EXPECT_EQ(BusyMark(bench.BulkIn()), 0u);
  EXPECT_FALSE(bench.Extension()->AbortInProgress);
  // The hung pipe's read is still there; the caller goes on.
  EXPECT_FALSE(bench.ReadCompleted());
  EXPECT_EQ(bench.Device().Log().Compare(
                {{kRead, "pending"}, {kAbortIn, "STATUS_CANCELLED USBD_STATUS_CANCELED"}}),
            "");
}

// Each row starts a fresh bench with a 250 ms timeout. In the third row the held abort is
// cancelled after 250 ms, the halt still goes out, and the read left pending is then ended by the
// stall rather than cancelled.
TEST(HaltBulkInTest, AbortsThenHaltsTheBulkInEndpointUntilItIsReset) {
  struct Row {
    const char* what;
    bool reading;
    bool abortHangs;
    std::vector<ExpectedUrb> conversation;
  };
  const Row rows[] = {
      {"a read in flight",
       true,
       false,
       {{kRead, "STATUS_CANCELLED USBD_STATUS_CANCELED 0 bytes"},
        {kAbortIn, "STATUS_SUCCESS"},
        {kHaltIn, "STATUS_SUCCESS"}}},
      {"an idle pipe", false, false, {{kHaltIn, "STATUS_SUCCESS"}}},
      // The halt stalls the read the hung abort left behind.
      {"an abort that never completes",
       true,
       true,
       {{kRead, "STATUS_UNSUCCESSFUL USBD_STATUS_STALL_PID 0 bytes"},
        {kAbortIn, "STATUS_CANCELLED USBD_STATUS_CANCELED"},
        {kHaltIn, "STATUS_SUCCESS"}}},
  };
  for (const Row& row : rows) {
    UsbBench bench;
    const UrbTimeoutFor timeout(250);
    if (row.reading) bench.StartRead();
    if (row.abortHangs) bench.Device().Hold({URB_FUNCTION_ABORT_PIPE, {}});
    EXPECT_EQ(HaltBulkIn(bench.Fdo()), STATUS_SUCCESS) << row.what;
    bench.Kernel().RunUntilIdle();
    EXPECT_EQ(bench.Device().Log().Compare(row.conversation), "") << row.what;
    EXPECT_TRUE(bench.Device().Halted(kIn)) << row.what;
    // Each row ends by checking that a reset lifts the halt the call left behind.
    EXPECT_EQ(ResetPipe(bench.Extension(), bench.BulkIn()), STATUS_SUCCESS);
    EXPECT_FALSE(bench.Device().Halted(kIn)) << row.what;
  }
}

// Clearing slot 0 leaves no bulk-IN pipe. The abort is refused and the halt's URB is freed unsent,
// so the log stays empty.
TEST(HaltBulkInTest, WithoutABulkInPipeNothingIsSent) {
  UsbBench bench;
  bench.Extension()->PipeTable[0] = nullptr;
  EXPECT_EQ(HaltBulkIn(bench.Fdo()), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(bench.Device().Log().Size(), 0u);
}

// Each allocation of an operation fails in turn: the status, and what reached the
// bus, for the n-th one failing (row 0: none fails).
struct FailureRow {
  NTSTATUS status;
  std::vector<std::string> sent;
};

// Run 0 fails nothing; run n fails the n-th allocation counted from ArmFailure. The read is
// started and the log cleared before arming, so neither the read's allocations nor its request
// count. The final check requires exactly one row per allocation, plus row 0.
void ExpectFailurePaths(const char* what, bool reading,
                        const std::function<NTSTATUS(UsbBench&)>& operation,
                        const std::vector<FailureRow>& rows) {
  uint64_t allocations = UsbBench::WalkAllocationFailures([&](UsbBench& bench, uint64_t failing) {
    if (reading) bench.StartRead();
    bench.Device().Log().Clear();
    bench.ArmFailure();
    NTSTATUS status = operation(bench);
    bench.Kernel().RunUntilIdle();
    // A fatal check here keeps an unexpected extra allocation from indexing past the rows.
    ASSERT_LT(failing, rows.size()) << what;
    EXPECT_EQ(status, rows[failing].status) << what << ", allocation " << failing << " failing";
    EXPECT_EQ(bench.Device().Log().Requests(), rows[failing].sent)
        << what << ", allocation " << failing << " failing";
    // Whatever allocation fails, the pipe must end idle and the abort slot free.
    EXPECT_EQ(BusyMark(bench.BulkIn()), 0u) << what;
    EXPECT_FALSE(bench.Extension()->AbortInProgress) << what;
  });
  EXPECT_EQ(allocations + 1, rows.size()) << what;
}

// Three ResetPipe rows mean two allocations are counted after arming, and failing either leaves
// nothing on the bus.
TEST(PipeFailurePathsTest, EveryAllocationFailureEndsCleanly) {
  const NTSTATUS none = STATUS_INSUFFICIENT_RESOURCES;
  ExpectFailurePaths("ResetPipe", false,
                     [](UsbBench& bench) { return ResetPipe(bench.Extension(), bench.BulkIn()); },
                     {{STATUS_SUCCESS, {"RESET_PIPE 0x81"}}, {none, {}}, {none, {}}});
  ExpectFailurePaths("AbortPipe", true, [](UsbBench& bench) { return AbortPipe(bench.Fdo(), kIn); },
                     {{STATUS_SUCCESS, {kAbortIn}}, {none, {}}, {none, {}}});
  ExpectFailurePaths("AbortPipeAsync", true,
                     [](UsbBench& bench) { return AbortPipeAsync(bench.Fdo(), kIn); },
                     {{STATUS_PENDING, {kAbortIn}}, {none, {}}, {none, {}}});
  // The halt goes ahead when the abort could not be sent, and the abort's status
  // stands when the halt's URB cannot be had.
  ExpectFailurePaths("HaltBulkIn", true, [](UsbBench& bench) { return HaltBulkIn(bench.Fdo()); },
                     {{STATUS_SUCCESS, {kAbortIn, kHaltIn}},
                      {STATUS_SUCCESS, {kHaltIn}},
                      {STATUS_SUCCESS, {kHaltIn}},
                      {STATUS_SUCCESS, {kAbortIn}},
                      {none, {kAbortIn}}});
}

}  // namespace
