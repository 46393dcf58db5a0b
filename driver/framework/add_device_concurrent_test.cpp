// AddDevice for several panels at once: only the device-number map is shared, and
// every device must come out with a number of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/framework/testing/panel_stack.h"
#include "kernel/testing/kernel_model.h"

namespace {

TEST(AddDeviceConcurrentTest, PanelsAddedAtOnceGetDistinctNumbers) {
  kmodel::KernelOptions threaded;
  threaded.processors = kmodel::ProcessorMode::Threaded;
  for (int round = 0; round < 20; ++round) {
    PanelOptions first;
    first.portName = u"COM5";
    PanelStack stack(first, threaded);
    for (const char16_t* port : {u"COM6", u"COM7"}) {
      PanelOptions other;
      other.portName = port;
      stack.Plug(other);
    }
    std::vector<std::thread> adders;
    std::vector<NTSTATUS> statuses(3, STATUS_PENDING);
    for (size_t panel = 0; panel < 3; ++panel) {
      adders.emplace_back([&stack, &statuses, panel] { statuses[panel] = stack.Add(panel); });
    }
    for (std::thread& adder : adders) adder.join();
    std::set<ULONG> numbers;
    for (size_t panel = 0; panel < 3; ++panel) {
      ASSERT_EQ(statuses[panel], STATUS_SUCCESS);
      numbers.insert(stack.Extension(panel)->DeviceNumber);
    }
    EXPECT_EQ(numbers, (std::set<ULONG>{1, 2, 3}));
  }
}

}  // namespace
