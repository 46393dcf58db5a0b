// Timers, DPCs and waits against the virtual clock.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/testing/kernel_model.h"

namespace {

using kmodel::Milliseconds;

// State a timer and its DPC share; ProbeRoutine gets it as the DPC context and records when, at
// which IRQL and how often it ran.
struct TimerProbe {
  KTIMER timer;
  KDPC dpc;
  int runs = 0;
  int64_t ranAt = 0;
  KIRQL irql = PASSIVE_LEVEL;
  // Something for the routine to do to another timer first.
  TimerProbe* other = nullptr;
  // Chooses between taking the other timer's DPC out of the queue and cancelling its timer;
  // otherResult keeps what that call returned.
  bool removeOthersDpc = false;
  BOOLEAN otherResult = FALSE;
};

// Reads the virtual clock as it runs, so ranAt is the moment of the tick that expired the timer.
void ProbeRoutine(PKDPC, PVOID context, PVOID, PVOID) {
  auto* probe = static_cast<TimerProbe*>(context);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  probe->ranAt = now.QuadPart;
  probe->irql = KeGetCurrentIrql();
  ++probe->runs;
  if (probe->other) {
    probe->otherResult = probe->removeOthersDpc ? KeRemoveQueueDpc(&probe->other->dpc)
                                                : KeCancelTimer(&probe->other->timer);
  }
}

void Init(TimerProbe& probe) {
  KeInitializeTimer(&probe.timer);
  KeInitializeDpc(&probe.dpc, ProbeRoutine, &probe);
}

// A negative due time is relative and a zero or positive one absolute, in 100-ns units, which
// Milliseconds also uses; returns whether the timer was already set.
BOOLEAN Set(TimerProbe& probe, LONGLONG dueTime) {
  LARGE_INTEGER due;
  due.QuadPart = dueTime;
  return KeSetTimer(&probe.timer, due, &probe.dpc);
}

class TimerTest : public ::testing::Test {
 protected:
  kmodel::Kernel kernel_;
};

TEST_F(TimerTest, ATimerFiresAtItsDueMomentAndItsDpcRunsAtDispatchLevel) {
  TimerProbe probe;
  Init(probe);
  int64_t start = kernel_.Now();
  EXPECT_FALSE(Set(probe, -Milliseconds(250)));
  // One unit before the due moment the DPC has not run and the timer is not signalled.
  kernel_.AdvanceTo(start + Milliseconds(250) - 1);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_FALSE(KeReadStateTimer(&probe.timer));
  kernel_.AdvanceTo(start + Milliseconds(250));
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.ranAt, start + Milliseconds(250));
  EXPECT_EQ(probe.irql, DISPATCH_LEVEL);
  EXPECT_TRUE(KeReadStateTimer(&probe.timer));
  // A timer with no period fires once.
  kernel_.AdvanceBy(Milliseconds(1000));
  EXPECT_EQ(probe.runs, 1);
}

TEST(TimerTicksTest, DueTimesExpireOnTheFirstTickAtOrAfterThem) {
  struct Row {
    int64_t tick;
    int64_t setAfter;
    LONGLONG due;
    int64_t firesAfter;
  };
  // Each row gives the tick length, when the timer is set after start, its due time and when it
  // should fire. With a 156,250-unit tick, -Milliseconds(100) is 1,000,000 units, between the
  // sixth tick at 937,500 and the seventh at 1,093,750, so it fires at the seventh;
  // -Milliseconds(250) lands exactly on the sixteenth. Set at 5,000 with a 10,000-unit tick, a 10
  // ms due time falls at 105,000 and fires at the tick at 110,000.
  const Row rows[] = {
      {Milliseconds(1), 0, -1, Milliseconds(1)},
      {Milliseconds(1), 0, -Milliseconds(10), Milliseconds(10)},
      {Milliseconds(1), 5'000, -Milliseconds(10), Milliseconds(11)},
      {156'250, 0, -1, 156'250},
      {156'250, 0, -Milliseconds(250), Milliseconds(250)},
      {156'250, 0, -Milliseconds(100), 7 * 156'250},
  };
  for (const Row& row : rows) {
    kmodel::KernelOptions options;
    options.tick = row.tick;
    // A fresh kernel per row, since the tick length is fixed when the kernel is built.
    kmodel::Kernel kernel(options);
    TimerProbe probe;
    Init(probe);
    int64_t start = kernel.Now();
    kernel.AdvanceTo(start + row.setAfter);
    Set(probe, row.due);
    kernel.AdvanceTo(start + row.firesAfter - 1);
    EXPECT_EQ(probe.runs, 0) << "tick " << row.tick << " due " << row.due;
    kernel.AdvanceTo(start + row.firesAfter);
    EXPECT_EQ(probe.runs, 1) << "tick " << row.tick << " due " << row.due;
    EXPECT_EQ(probe.ranAt, start + row.firesAfter);
  }
}

// Relative 0, an absolute moment long gone, and the absolute present: the timer
// expires as it is set, so the cancel right after finds nothing to take out and the
// DPC runs without the clock moving.
TEST_F(TimerTest, ADueTimeAlreadyPassedExpiresAtOnce) {
  int64_t start = kernel_.Now();
  // 0 and 1000 are absolute moments long past; start is the present.
  for (LONGLONG due : {LONGLONG{0}, LONGLONG{1000}, LONGLONG{start}}) {
    TimerProbe probe;
    Init(probe);
    EXPECT_FALSE(Set(probe, due)) << due;
    EXPECT_FALSE(KeCancelTimer(&probe.timer)) << due;
    EXPECT_TRUE(KeReadStateTimer(&probe.timer)) << due;
    // The DPC was queued at expiry; running until idle lets it run with the clock where it was.
    kernel_.RunUntilIdle();
    EXPECT_EQ(probe.runs, 1) << due;
    EXPECT_EQ(probe.ranAt, start) << due;
  }
}

// The worker is busy with the flushing item while the second waits behind it: the
// flush must not wait for passive work, or it would never return.
TEST(FlushDpcsTest, AWorkItemThatFlushesWhileAnotherIsQueuedReturns) {
  // The flush must return in both processor modes.
  for (kmodel::ProcessorMode mode : {kmodel::ProcessorMode::Inline, kmodel::ProcessorMode::Threaded}) {
    kmodel::KernelOptions options;
    options.processors = mode;
    kmodel::Kernel kernel(options);
    struct Context {
      PIO_WORKITEM flusher;
      PIO_WORKITEM second;
      TimerProbe probe;
      int dpcRunsSeenByFlusher = -1;
      bool secondRan = false;
    } context;
    Init(context.probe);
    context.flusher = IoAllocateWorkItem(nullptr);
    context.second = IoAllocateWorkItem(nullptr);
    IoQueueWorkItem(
        context.flusher,
        [](PDEVICE_OBJECT, PVOID raw) {
          auto* c = static_cast<Context*>(raw);
          IoQueueWorkItem(
              c->second, [](PDEVICE_OBJECT, PVOID second) {
                static_cast<Context*>(second)->secondRan = true;
              },
              DelayedWorkQueue, c);
          // Queued from work on the worker while the second item waits on the same worker, so the
          // flush must run the DPC without that item.
          KeInsertQueueDpc(&c->probe.dpc, nullptr, nullptr);
          KeFlushQueuedDpcs();
          // Read after the flush; 1 shows the DPC ran before KeFlushQueuedDpcs returned.
          c->dpcRunsSeenByFlusher = c->probe.runs;
        },
        DelayedWorkQueue, &context);
    kernel.RunUntilIdle();
    EXPECT_EQ(context.dpcRunsSeenByFlusher, 1);
    EXPECT_TRUE(context.secondRan);
    IoFreeWorkItem(context.flusher);
    IoFreeWorkItem(context.second);
  }
}

TEST_F(TimerTest, CancelTellsWhetherItTookTheTimerOutBeforeExpiry) {
  TimerProbe probe;
  Init(probe);
  // A timer that was initialized but never set has nothing to cancel.
  EXPECT_FALSE(KeCancelTimer(&probe.timer));
  Set(probe, -Milliseconds(50));
  EXPECT_TRUE(KeCancelTimer(&probe.timer));
  kernel_.AdvanceBy(Milliseconds(100));
  EXPECT_EQ(probe.runs, 0);
  Set(probe, -Milliseconds(50));
  kernel_.AdvanceBy(Milliseconds(100));
  EXPECT_EQ(probe.runs, 1);
  // After expiry the cancel is too late and returns FALSE.
  EXPECT_FALSE(KeCancelTimer(&probe.timer));
}

// Two timers expire together; the first DPC to run tries to stop the second. The
// timer has fired, so the cancel comes too late and the second DPC still runs, unless
// the DPC itself is taken out of the queue.
TEST_F(TimerTest, ACancelAfterExpiryLeavesTheDpcToRunUnlessItIsRemovedFromTheQueue) {
  for (bool removeDpc : {false, true}) {
    TimerProbe first;
    TimerProbe second;
    Init(first);
    Init(second);
    first.other = &second;
    first.removeOthersDpc = removeDpc;
    // Both are due at the same moment and expire on one tick; the test needs first's DPC to run
    // before second's.
    Set(first, -Milliseconds(20));
    Set(second, -Milliseconds(20));
    kernel_.AdvanceBy(Milliseconds(20));
    EXPECT_EQ(first.runs, 1);
    // KeRemoveQueueDpc returns TRUE because second's DPC is still queued; KeCancelTimer returns
    // FALSE because second's timer has already expired.
    EXPECT_EQ(first.otherResult, removeDpc ? TRUE : FALSE);
    EXPECT_EQ(second.runs, removeDpc ? 0 : 1);
  }
}

TEST_F(TimerTest, SettingASetTimerAgainMovesItsExpiry) {
  TimerProbe probe;
  Init(probe);
  int64_t start = kernel_.Now();
  Set(probe, -Milliseconds(10));
  // TRUE because the timer was set; the 30 ms counts from now and replaces the 10 ms expiry.
  EXPECT_TRUE(Set(probe, -Milliseconds(30)));
  kernel_.AdvanceTo(start + Milliseconds(29));
  EXPECT_EQ(probe.runs, 0);
  kernel_.AdvanceTo(start + Milliseconds(30));
  EXPECT_EQ(probe.runs, 1);
}

TEST_F(TimerTest, ADpcIsQueuedOnceAndRunsOnce) {
  TimerProbe probe;
  Init(probe);
  EXPECT_TRUE(KeInsertQueueDpc(&probe.dpc, nullptr, nullptr));
  // A second insert while the DPC is queued is refused, so the routine runs once.
  EXPECT_FALSE(KeInsertQueueDpc(&probe.dpc, nullptr, nullptr));
  KeFlushQueuedDpcs();
  EXPECT_EQ(probe.runs, 1);
  // Once run the DPC is no longer queued, so there is nothing to take out.
  EXPECT_FALSE(KeRemoveQueueDpc(&probe.dpc));
}

// One wait case: event type, when a scheduled callback sets the event (never if empty), the
// time-out (none waits without limit), the expected status and the virtual time that should pass.
struct WaitRow {
  EVENT_TYPE type;
  std::optional<int64_t> setAfter;
  std::optional<int64_t> timeout;
  NTSTATUS expected;
  int64_t elapsed;
};

class WaitTest : public ::testing::TestWithParam<WaitRow> {};

// The waiting thread moves virtual time on to whatever comes first: the DPC that
// sets the event, or its own time-out.
TEST_P(WaitTest, AWaitEndsWhenTheEventIsSetOrItsTimeOutPassesInVirtualTime) {
  const WaitRow& row = GetParam();
  kmodel::Kernel kernel;
  // Static so the lambda given to ScheduleAfter, which captures nothing, can reach it.
  static KEVENT event;
  KeInitializeEvent(&event, row.type, FALSE);
  if (row.setAfter) {
    kernel.ScheduleAfter(*row.setAfter, [] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
  }
  LARGE_INTEGER timeout;
  // Negated to make it relative; left unset without a time-out, since null is passed then.
  if (row.timeout) timeout.QuadPart = -*row.timeout;
  int64_t start = kernel.Now();
  EXPECT_EQ(
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, row.timeout ? &timeout : nullptr),
      row.expected);
  EXPECT_EQ(kernel.Now() - start, row.elapsed);
  // A notification event stays set after the wait it satisfies, a synchronization event is reset
  // by it, and a timed-out wait finds it unset.
  bool stillSignalled = row.expected == STATUS_SUCCESS && row.type == NotificationEvent;
  EXPECT_EQ(KeReadStateEvent(&event) != 0, stillSignalled);
  // Runs any scheduled set still due, such as the one at 300 ms after a 250 ms time-out, before
  // the kernel goes away.
  kernel.RunUntilIdle();
  kernel.AdvanceBy(Milliseconds(1000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTest,
    ::testing::Values(WaitRow{NotificationEvent, std::nullopt, Milliseconds(250), STATUS_TIMEOUT,
                              Milliseconds(250)},
                      WaitRow{NotificationEvent, Milliseconds(100), Milliseconds(250),
                              STATUS_SUCCESS, Milliseconds(100)},
                      WaitRow{NotificationEvent, Milliseconds(300), Milliseconds(250),
                              STATUS_TIMEOUT, Milliseconds(250)},
                      WaitRow{NotificationEvent, Milliseconds(100), std::nullopt, STATUS_SUCCESS,
                              Milliseconds(100)},
                      WaitRow{NotificationEvent, Milliseconds(100), 0, STATUS_TIMEOUT, 0},
                      WaitRow{SynchronizationEvent, Milliseconds(100), std::nullopt, STATUS_SUCCESS,
                              Milliseconds(100)}));

// The kernel returns from KeSetEvent with Wait TRUE at DISPATCH_LEVEL; the wait that
// follows goes back to the caller's IRQL.
TEST(WaitAfterSetEventTest, TheWaitThatFollowsKeSetEventWithWaitRestoresTheIrql) {
  kmodel::Kernel kernel;
  kmodel::ViolationRecorder recorder(kernel);
  KEVENT set;
  KEVENT other;
  KeInitializeEvent(&set, NotificationEvent, FALSE);
  KeInitializeEvent(&other, NotificationEvent, TRUE);
  // With Wait TRUE the caller is left at DISPATCH_LEVEL until the wait that follows.
  KeSetEvent(&set, IO_NO_INCREMENT, TRUE);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_EQ(KeWaitForSingleObject(&other, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_TRUE(recorder.Violations().empty());
}

TEST(WaitDeadlockTest, AWaitThatNothingCanSatisfyIsReported) {
  kmodel::Kernel kernel;
  kmodel::ViolationRecorder recorder(kernel);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // Nothing is scheduled to set the event, so the model ends the unbounded wait with
  // STATUS_TIMEOUT instead of hanging, and records a deadlock.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
  EXPECT_TRUE(recorder.Saw(kmodel::Rule::Deadlock));
}

}  // namespace
