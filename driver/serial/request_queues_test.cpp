#include "driver/serial/request_queues.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/serial/testing/open_port.h"
#include "driver/serial/testing/queue_parties.h"
#include "kernel/testing/io_request.h"
#include "kernel/testing/kernel_model.h"

namespace {

using kmodel::IoRequest;
using kmodel::Milliseconds;
using serial_test::DeviceFinishesRead;
using serial_test::WriteTransferEnds;

// Every party that can finish an active read; the tests loop over all of them through kParties.
enum class Party { Device, Cancel, TotalTimer, IntervalTimer, CancelAll };

const char* Name(Party party) {
  switch (party) {
    case Party::Device: return "device";
    case Party::Cancel: return "cancel";
    case Party::TotalTimer: return "total timer";
    case Party::IntervalTimer: return "interval timer";
    case Party::CancelAll: return "cancel all";
  }
  return "?";
}

// The status with which a party that drops the last hold completes the read.
NTSTATUS StatusOf(Party party) {
  // Cancel and cancel-all both fall to the default and complete with STATUS_CANCELLED; either
  // timer completes with STATUS_TIMEOUT.
  switch (party) {
    case Party::Device: return STATUS_SUCCESS;
    case Party::TotalTimer:
    case Party::IntervalTimer: return STATUS_TIMEOUT;
    default: return STATUS_CANCELLED;
  }
}

const Party kParties[] = {Party::Device, Party::Cancel, Party::TotalTimer, Party::IntervalTimer,
                          Party::CancelAll};

class RequestQueuesTest : public serial_test::OpenPortTest {
 protected:
  void SetUp() override {
    OpenPortTest::SetUp();
    serial_test::InstallQueueParties(driver_, extension_, &parties_);
  }

  // The length goes in Parameters.Read.Length for every major. Write.Length has the same place in
  // the stack location's union, so a write of 100 adds 100 to TxQueuedBytes. Setting Cancel before
  // Send makes dispatch see a request that is already cancelled.
  std::unique_ptr<IoRequest> Send(UCHAR major, ULONG length = 10, bool cancelled = false) {
    auto request = std::make_unique<IoRequest>(device_, major);
    request->Stack().Parameters.Read.Length = length;
    request->SetSystemBuffer({}, length);
    if (cancelled) request->Irp()->Cancel = TRUE;
    sent_.push_back(request->Send());
    return request;
  }

  // The read's timers are due 10 ms and 20 ms after it starts, the given one first.
  void TimersWithFirst(Party first) {
    // For example, when the interval timer goes first, total is due at 20 ms and interval at 10
    // ms; for any other party, total is due at 10 ms and interval at 20 ms. A non-timer party
    // therefore acts before either timer is due.
    parties_.totalDue = Milliseconds(first == Party::IntervalTimer ? 20 : 10);
    parties_.intervalDue = Milliseconds(first == Party::IntervalTimer ? 10 : 20);
  }

  void Act(Party party, IoRequest& request) {
    switch (party) {
      case Party::Device: DeviceFinishesRead(extension_); break;
      case Party::Cancel: request.Cancel(); break;
      // The due times are measured from start_, so a timer acting second still fires at its own
      // time rather than a further 10 or 20 ms on.
      case Party::TotalTimer: Kernel().AdvanceTo(start_ + parties_.totalDue); break;
      case Party::IntervalTimer: Kernel().AdvanceTo(start_ + parties_.intervalDue); break;
      case Party::CancelAll: CancelAllRequests(device_); break;
    }
    // Running until idle lets the DPCs and the completions that an action sets off finish before
    // anything is checked.
    Kernel().RunUntilIdle();
  }

  void ExpectCompletedOnce(IoRequest& request, NTSTATUS status, const std::string& what) {
    ASSERT_TRUE(request.Completed()) << what;
    EXPECT_EQ(request.Status(), status) << what;
    // A timed-out or filled read keeps the bytes it has so far (bytesSoFar, 5 by default); only a
    // cancelled read reports 0.
    EXPECT_EQ(request.Information(), status == STATUS_CANCELLED ? 0u : parties_.bytesSoFar)
        << what;
    // IO_SERIAL_INCREMENT shows the request completed after leaving its dispatch routine; a
    // request refused inside dispatch gets IO_NO_INCREMENT instead.
    EXPECT_EQ(request.Boost(), IO_SERIAL_INCREMENT) << what;
    EXPECT_EQ(extension_->ActiveRead, nullptr) << what;
    // Each pending request adds one to OutstandingIo on top of the baseline of 1. Three queued
    // reads therefore give 4, and the count must be back at 1 once completion has happened.
    EXPECT_EQ(extension_->OutstandingIo, 1) << what << ": the reference goes with completion";
  }

  serial_test::QueueParties parties_;
  std::vector<NTSTATUS> sent_;
  // The model time at which the current read was sent; Act's timer steps are measured from it.
  int64_t start_ = 0;
};

TEST_F(RequestQueuesTest, EachPartyFinishesAWaitingReadOnceWithItsStatus) {
  for (Party party : kParties) {
    TimersWithFirst(party);
    // Taken before Send so that each loop round measures its timers from its own read.
    start_ = Kernel().Now();
    auto read = Send(IRP_MJ_READ);
    ASSERT_EQ(sent_.back(), STATUS_PENDING);
    ASSERT_EQ(extension_->ActiveRead, read->Irp());
    EXPECT_FALSE(read->Completed());
    Act(party, *read);
    ExpectCompletedOnce(*read, StatusOf(party), Name(party));
  }
}

// Runs all 20 ordered pairs of distinct parties. Whatever the second party does must find the read
// already gone.
TEST_F(RequestQueuesTest, ASecondPartyAfterTheFirstHasNoEffect) {
  for (Party first : kParties) {
    for (Party second : kParties) {
      if (first == second) continue;
      const std::string what = std::string(Name(first)) + " then " + Name(second);
      TimersWithFirst(first);
      start_ = Kernel().Now();
      auto read = Send(IRP_MJ_READ);
      Act(first, *read);
      Act(second, *read);
      // The later timer had been cancelled: moving past it fires nothing.
      Kernel().AdvanceBy(Milliseconds(30));
      // Only the first party's status counts, because the second one finds no hold of its own left
      // to drop.
      ExpectCompletedOnce(*read, StatusOf(first), what);
    }
  }
}

// A timer that has fired keeps its hold until its DPC runs: whoever comes in between
// cannot complete the read, and the DPC, dropping the last hold, completes it with the
// time-out.
TEST_F(RequestQueuesTest, APartyBetweenATimerFiringAndItsDpcLeavesTheCompletionToTheDpc) {
  // Covers six cases: two timers times three parties that step in between.
  for (Party timer : {Party::TotalTimer, Party::IntervalTimer}) {
    for (Party between : {Party::Device, Party::Cancel, Party::CancelAll}) {
      const std::string what =
          std::string(Name(timer)) + " fired, then " + Name(between) + " before its DPC";
      TimersWithFirst(timer);
      start_ = Kernel().Now();
      auto read = Send(IRP_MJ_READ);
      bool stillActive = false;
      // The hook runs inside the timer's DPC, after the timer has fired but before the DPC drops
      // its hold, standing for another processor acting just then.
      parties_.insideTimerDpc = [&] {
        IoRequest& request = *read;
        if (between == Party::Device) DeviceFinishesRead(extension_);
        if (between == Party::Cancel) request.Cancel();
        if (between == Party::CancelAll) CancelAllRequests(device_);
        // Recorded at that moment: the read must not have completed and must still be in
        // ActiveRead, because the timer's hold remains.
        stillActive = !request.Completed() && extension_->ActiveRead == request.Irp();
      };
      Act(timer, *read);
      EXPECT_TRUE(stillActive) << what;
      ExpectCompletedOnce(*read, STATUS_TIMEOUT, what);
    }
  }
}

// Both timers are due at 10 ms. Each DPC drops only its own hold, so the read completes with the
// time-out once the second DPC has run.
TEST_F(RequestQueuesTest, BothTimersDueTogetherCompleteTheReadOnceWhenTheLastDpcHasRun) {
  parties_.totalDue = Milliseconds(10);
  parties_.intervalDue = Milliseconds(10);
  auto read = Send(IRP_MJ_READ);
  Kernel().AdvanceBy(Milliseconds(10));
  Kernel().RunUntilIdle();
  ExpectCompletedOnce(*read, STATUS_TIMEOUT, "both timers");
}

TEST_F(RequestQueuesTest, QueuedReadsWaitTheirTurnAndACancelledOneLeavesTheOthers) {
  auto first = Send(IRP_MJ_READ);
  auto second = Send(IRP_MJ_READ);
  auto third = Send(IRP_MJ_READ);
  EXPECT_EQ(sent_, (std::vector<NTSTATUS>{STATUS_PENDING, STATUS_PENDING, STATUS_PENDING}));
  EXPECT_EQ(extension_->ActiveRead, first->Irp());
  // The count is 4: the baseline of 1 plus the three pending reads, which include the two still
  // queued.
  EXPECT_EQ(extension_->OutstandingIo, 4);

  // The second read is still queued, so cancelling it removes it from the backlog and completes it
  // at once, leaving the active first read alone.
  EXPECT_TRUE(second->Cancel());
  ASSERT_TRUE(second->Completed());
  EXPECT_EQ(second->Status(), STATUS_CANCELLED);
  EXPECT_EQ(second->Information(), 0u);
  EXPECT_EQ(second->Boost(), IO_SERIAL_INCREMENT);
  EXPECT_FALSE(first->Completed());
  EXPECT_EQ(extension_->ActiveRead, first->Irp());

  DeviceFinishesRead(extension_);
  EXPECT_EQ(first->Status(), STATUS_SUCCESS);
  // The cancelled second read has already left the backlog, so the third read is the next to
  // become active.
  EXPECT_EQ(extension_->ActiveRead, third->Irp()) << "the next queued read starts";
  EXPECT_FALSE(third->Completed());
  DeviceFinishesRead(extension_);
  EXPECT_EQ(third->Status(), STATUS_SUCCESS);
  EXPECT_EQ(extension_->ActiveRead, nullptr);
  EXPECT_EQ(extension_->OutstandingIo, 1);
}

// The refused write is already cancelled, so it is completed inside its own dispatch routine and
// never adds its 50 bytes to TxQueuedBytes.
TEST_F(RequestQueuesTest, ARequestAlreadyCancelledIsRefusedAndChangesNothing) {
  auto active = Send(IRP_MJ_WRITE, 100);
  ASSERT_EQ(extension_->TxQueuedBytes, 100u);
  auto refused = Send(IRP_MJ_WRITE, 50, true);
  EXPECT_EQ(sent_.back(), STATUS_CANCELLED);
  ASSERT_TRUE(refused->Completed());
  EXPECT_EQ(refused->Status(), STATUS_CANCELLED);
  EXPECT_EQ(refused->Information(), 0u);
  EXPECT_EQ(refused->Boost(), IO_NO_INCREMENT) << "completed inside its dispatch routine";
  EXPECT_EQ(extension_->TxQueuedBytes, 100u);

  // At an idle queue the start routine finds the flag.
  WriteTransferEnds(extension_);
  // The read queue is idle here, so the read becomes active at once; the start routine sees the
  // Cancel flag and the read never stays in ActiveRead.
  auto idle = Send(IRP_MJ_READ, 10, true);
  EXPECT_EQ(sent_.back(), STATUS_CANCELLED);
  EXPECT_EQ(idle->Status(), STATUS_CANCELLED);
  EXPECT_EQ(extension_->ActiveRead, nullptr);
  EXPECT_EQ(extension_->OutstandingIo, 1);
}

TEST_F(RequestQueuesTest, AQueuedWriteCancelledLeavesTheOutputCountAsBefore) {
  auto active = Send(IRP_MJ_WRITE, 100);
  auto queued = Send(IRP_MJ_WRITE, 200);
  // The count is 300, from the active write's 100 plus the queued write's 200. Cancelling the
  // queued write takes its 200 back, and ending the transfer takes the other 100.
  EXPECT_EQ(extension_->TxQueuedBytes, 300u);
  EXPECT_TRUE(queued->Cancel());
  EXPECT_EQ(queued->Status(), STATUS_CANCELLED);
  EXPECT_EQ(extension_->TxQueuedBytes, 100u);
  WriteTransferEnds(extension_);
  EXPECT_EQ(active->Status(), STATUS_SUCCESS);
  EXPECT_EQ(extension_->TxQueuedBytes, 0u);
}

TEST_F(RequestQueuesTest, AQueuedQueueSizeRequestCancelledFreesItsRing) {
  auto read = Send(IRP_MJ_READ);
  serial_test::Reply resize =
      Control(IOCTL_SERIAL_SET_QUEUE_SIZE, serial_test::Bytes(SERIAL_QUEUE_SIZE{65536, 0}));
  EXPECT_FALSE(resize.completed) << "it waits behind the read";
  ASSERT_FALSE(IsListEmpty(&extension_->ReadBacklog));
  // The head of ReadBacklog is a list entry; CONTAINING_RECORD recovers the IRP that holds it in
  // Tail.Overlay.ListEntry.
  PIRP queued = CONTAINING_RECORD(extension_->ReadBacklog.Flink, IRP, Tail.Overlay.ListEntry);
  EXPECT_NE(IoGetCurrentIrpStackLocation(queued)->Parameters.DeviceIoControl.Type3InputBuffer,
            nullptr);
  // Cancelling the queue frees the ring it carries; the end-of-test check finds no pool.
  CancelAllRequests(device_);
  EXPECT_EQ(read->Status(), STATUS_CANCELLED);
  EXPECT_TRUE(IsListEmpty(&extension_->ReadBacklog));
  EXPECT_EQ(extension_->OutstandingIo, 1);
}

TEST_F(RequestQueuesTest, CancelAllRequestsEmptiesEveryQueueSlotAndTheArmedWait) {
  auto activeRead = Send(IRP_MJ_READ);
  auto queuedRead1 = Send(IRP_MJ_READ);
  auto queuedRead2 = Send(IRP_MJ_READ);
  auto activeWrite = Send(IRP_MJ_WRITE, 100);
  auto queuedWrite = Send(IRP_MJ_WRITE, 200);
  auto wait = Send(IRP_MJ_SHUTDOWN);
  ASSERT_EQ(extension_->ActiveWait, wait->Irp());
  // The count is 7: the baseline of 1 plus the six requests, which are three reads, two writes and
  // the armed wait.
  EXPECT_EQ(extension_->OutstandingIo, 7);

  CancelAllRequests(device_);
  // Every request except the active write is expected to complete at once with STATUS_CANCELLED
  // and no bytes.
  for (IoRequest* request :
       {activeRead.get(), queuedRead1.get(), queuedRead2.get(), queuedWrite.get(), wait.get()}) {
    ASSERT_TRUE(request->Completed());
    EXPECT_EQ(request->Status(), STATUS_CANCELLED);
    EXPECT_EQ(request->Information(), 0u);
    EXPECT_EQ(request->Boost(), IO_SERIAL_INCREMENT);
  }
  // The active write waits for its aborted transfer, whose buffer it still lends.
  EXPECT_FALSE(activeWrite->Completed());
  EXPECT_EQ(extension_->ActiveWrite, activeWrite->Irp());
  // Ending the transfer drops the write's device hold, which is the last one left, so the write
  // completes with STATUS_CANCELLED.
  WriteTransferEnds(extension_);
  ASSERT_TRUE(activeWrite->Completed());
  EXPECT_EQ(activeWrite->Status(), STATUS_CANCELLED);
  EXPECT_EQ(activeWrite->Information(), 0u);

  // Afterwards all five slots, all four queues and the output count must be empty, and only the
  // baseline reference must remain.
  for (PIRP slot : {extension_->ActiveRead, extension_->ActiveWrite, extension_->ActiveMask,
                    extension_->ActivePurge, extension_->ActiveWait}) {
    EXPECT_EQ(slot, nullptr);
  }
  for (LIST_ENTRY* queue : {&extension_->ReadBacklog, &extension_->WriteBacklog,
                            &extension_->MaskBacklog, &extension_->PurgeBacklog}) {
    EXPECT_TRUE(IsListEmpty(queue));
  }
  EXPECT_EQ(extension_->TxQueuedBytes, 0u);
  EXPECT_EQ(extension_->OutstandingIo, 1);
}

}  // namespace
