// The managers under real concurrency: opens of an exclusive device racing on several
// threads, and system power requests sent from several threads at once. Run under
// ThreadSanitizer by the concurrent test pass.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/model/device_table.h"
#include "kernel/model/text.h"
#include "kernel/testing/file_handle.h"
#include "kernel/testing/managed_device.h"
#include "kernel/testing/power_manager.h"

namespace {

kmodel::KernelOptions Threaded() {
  kmodel::KernelOptions options;
  options.processors = kmodel::ProcessorMode::Threaded;
  options.processorCount = 2;
  return options;
}

constexpr int kThreads = 4;

TEST(ManagersConcurrentTest, RacingOpensOfAnExclusiveDeviceAdmitExactlyOne) {
  kmodel::ManagedDevice world({DO_BUFFERED_IO, true, false}, Threaded());
  ASSERT_EQ(world.pnp.Plug(world.pdo), STATUS_SUCCESS);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> admitted{0};
    std::atomic<int> denied{0};
    std::barrier allTried(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        kmodel::Opened opened = kmodel::OpenFile(
            kmodel::Widen(kmodel::DeviceTable::NameOf(world.Fdo())));
        if (opened.status == STATUS_SUCCESS) ++admitted;
        if (opened.status == STATUS_ACCESS_DENIED) ++denied;
        allTried.arrive_and_wait();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(denied.load(), kThreads - 1);
  }
}

TEST(ManagersConcurrentTest, SystemPowerRequestsFromSeveralThreadsReachTheDriverOneAtATime) {
  kmodel::ManagedDevice world({DO_BUFFERED_IO | DO_POWER_PAGABLE, true, true}, Threaded());
  ASSERT_EQ(world.pnp.Plug(world.pdo), STATUS_SUCCESS);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        SYSTEM_POWER_STATE state = (round + i) % 2 ? PowerSystemSleeping3 : PowerSystemWorking;
        // Bounded, so that a request lost between two overlapping ones fails the test
        // instead of hanging it.
        auto request = kmodel::SendSystemPower(world.pdo, IRP_MN_SET_POWER, state);
        if (!request->Wait(kmodel::Milliseconds(10'000)) || request->Status() != STATUS_SUCCESS) {
          ++failed;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  // The policy owner holds one system request at a time: each reached the driver
  // after the one before had completed, so every one was followed by its own
  // device request.
  std::vector<POWER_STATE_TYPE> types;
  for (const kmodel::ReceivedRequest& request : world.driver.Log()) {
    if (request.major == IRP_MJ_POWER) types.push_back(request.powerType);
  }
  ASSERT_EQ(types.size(), 2u * kThreads * 10);
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], i % 2 ? DevicePowerState : SystemPowerState) << "request " << i;
  }
}

}  // namespace
