// The Plug and Play manager's sequences, seen from a function driver: which requests
// it receives in which order, and what the bus below answers.
#include "kernel/testing/pnp_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/testing/managed_device.h"

namespace {

using kmodel::BusReply;
using kmodel::DeviceNodeState;
using When = kmodel::BusReply::When;

class PnpManagerTest : public ::testing::Test {
 protected:
  explicit PnpManagerTest(kmodel::KernelOptions options = {}) : world_({}, options) {}

  kmodel::ManagedDevice world_;
  kmodel::Kernel& kernel_ = world_.kernel;
  kmodel::BusDriver& bus_ = world_.bus;
  kmodel::RecordingDriver& driver_ = world_.driver;
  kmodel::PnpManager& pnp_ = world_.pnp;
  PDEVICE_OBJECT pdo_ = world_.pdo;

  std::vector<UCHAR> PnpMinors() { return driver_.Minors(IRP_MJ_PNP); }
  bool HasFunctionDevice() { return pdo_->AttachedDevice != nullptr; }
};

TEST_F(PnpManagerTest, PlugAddsTheDeviceStartsItAndQueriesItsCapabilities) {
  kernel_.Registry().SetValue(kmodel::BusDriver::HardwareKeyPath(pdo_),
                              kmodel::StringValue(u"PortName", u"COM5"));
  ASSERT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(PnpMinors(), (std::vector<UCHAR>{IRP_MN_START_DEVICE, IRP_MN_QUERY_CAPABILITIES}));
  EXPECT_EQ(pnp_.StateOf(pdo_), DeviceNodeState::Started);
  for (const kmodel::ReceivedRequest& request : driver_.Log()) {
    EXPECT_EQ(request.irql, PASSIVE_LEVEL);
  }
  // AddDevice found the port installer's name in the hardware key.
  EXPECT_EQ(kernel_.Names().Resolve(u"\\DosDevices\\COM5"), pdo_->AttachedDevice);
}

TEST_F(PnpManagerTest, TheBusFillsTheCapabilitiesOnTheWayDownAndTheDriverAddsToThemOnTheWayUp) {
  for (When when : {When::Now, When::AtDispatch}) {
    bus_.ClearScripts(pdo_);
    bus_.Script(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, {when, std::nullopt});
    if (!HasFunctionDevice()) {
      ASSERT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
    }
    DEVICE_CAPABILITIES capabilities{};
    ASSERT_EQ(pnp_.QueryCapabilities(pdo_, &capabilities), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.Size, sizeof(DEVICE_CAPABILITIES));
    EXPECT_EQ(capabilities.Removable, 1u);
    EXPECT_EQ(capabilities.SurpriseRemovalOK, 1u);
    EXPECT_EQ(capabilities.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(capabilities.DeviceState[PowerSystemSleeping3], PowerDeviceD3);
    EXPECT_NE(capabilities.Address, 0xFFFFFFFFu);
  }
}

TEST_F(PnpManagerTest, AFailedCapabilitiesQueryLeavesTheRecordAsTheKernelHandedItOut) {
  ASSERT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
  bus_.Script(pdo_, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, {When::AtDispatch, STATUS_UNSUCCESSFUL});
  DEVICE_CAPABILITIES capabilities{};
  EXPECT_EQ(pnp_.QueryCapabilities(pdo_, &capabilities), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(capabilities.SurpriseRemovalOK, 0u);
  EXPECT_EQ(capabilities.Removable, 0u);
  EXPECT_EQ(capabilities.Address, 0xFFFFFFFFu);
}

TEST_F(PnpManagerTest, AStartTheBusFailsIsFollowedByRemoval) {
  for (When when : {When::Now, When::AtDispatch}) {
    driver_.ClearLog();
    bus_.Script(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, {when, STATUS_DEVICE_DATA_ERROR, 1});
    EXPECT_EQ(pnp_.Plug(pdo_), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(PnpMinors(), (std::vector<UCHAR>{IRP_MN_START_DEVICE, IRP_MN_REMOVE_DEVICE}));
    EXPECT_FALSE(HasFunctionDevice());
    EXPECT_EQ(pnp_.StateOf(pdo_), DeviceNodeState::Removed);
  }
  // The same device plugged again starts.
  EXPECT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
}

TEST_F(PnpManagerTest, TheSingleStepsLeaveAFailedStartToTheTest) {
  ASSERT_EQ(pnp_.AddDevice(pdo_), STATUS_SUCCESS);
  bus_.Script(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, {When::Now, STATUS_UNSUCCESSFUL, 1});
  EXPECT_EQ(pnp_.Start(pdo_), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pnp_.StateOf(pdo_), DeviceNodeState::Added);
  EXPECT_EQ(pnp_.Start(pdo_), STATUS_SUCCESS);
  EXPECT_EQ(pnp_.StateOf(pdo_), DeviceNodeState::Started);
  EXPECT_EQ(pnp_.Remove(pdo_), STATUS_SUCCESS);
}

struct QuerySequence {
  const char* name;
  UCHAR failedByBus;  // 0xff: nothing fails
  std::function<NTSTATUS(kmodel::PnpManager&, PDEVICE_OBJECT)> verb;
  NTSTATUS status;
  std::vector<UCHAR> minors;
  DeviceNodeState state;
};

TEST_F(PnpManagerTest, StopAndRemoveAskFirstAndCancelWhatWasRefused) {
  const QuerySequence cases[] = {
      {"stop", 0xff, [](auto& pnp, auto pdo) { return pnp.StopDevice(pdo); }, STATUS_SUCCESS,
       {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE}, DeviceNodeState::Stopped},
      {"refused stop", IRP_MN_QUERY_STOP_DEVICE,
       [](auto& pnp, auto pdo) { return pnp.StopDevice(pdo); }, STATUS_UNSUCCESSFUL,
       {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE}, DeviceNodeState::Started},
      {"remove", 0xff, [](auto& pnp, auto pdo) { return pnp.RemoveDevice(pdo); },
       STATUS_SUCCESS, {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE},
       DeviceNodeState::Removed},
      {"refused remove", IRP_MN_QUERY_REMOVE_DEVICE,
       [](auto& pnp, auto pdo) { return pnp.RemoveDevice(pdo); }, STATUS_UNSUCCESSFUL,
       {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE}, DeviceNodeState::Started},
      {"surprise removal", 0xff, [](auto& pnp, auto pdo) { return pnp.SurpriseRemove(pdo); },
       STATUS_SUCCESS, {IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE},
       DeviceNodeState::Removed},
  };
  for (const QuerySequence& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.ClearScripts(pdo_);
    if (!HasFunctionDevice()) {
      ASSERT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
    }
    driver_.ClearLog();
    if (c.failedByBus != 0xff) {
      bus_.Script(pdo_, IRP_MJ_PNP, c.failedByBus, {When::AtDispatch, STATUS_UNSUCCESSFUL});
    }
    EXPECT_EQ(c.verb(pnp_, pdo_), c.status);
    EXPECT_EQ(PnpMinors(), c.minors);
    EXPECT_EQ(pnp_.StateOf(pdo_), c.state);
    EXPECT_EQ(HasFunctionDevice(), c.state != DeviceNodeState::Removed);
    if (c.state == DeviceNodeState::Stopped) {
      EXPECT_EQ(pnp_.Start(pdo_), STATUS_SUCCESS);
    }
  }
}

class ThreadedPnpManagerTest : public PnpManagerTest {
 protected:
  ThreadedPnpManagerTest()
      : PnpManagerTest([] {
          kmodel::KernelOptions options;
          options.processors = kmodel::ProcessorMode::Threaded;
          return options;
        }()) {}
};

TEST_F(ThreadedPnpManagerTest, AStartTheBusHoldsWaitsForTheBus) {
  bus_.Script(pdo_, IRP_MJ_PNP, IRP_MN_START_DEVICE, {When::Held, std::nullopt});
  NTSTATUS status = STATUS_PENDING;
  std::thread plug([&] { status = pnp_.Plug(pdo_); });
  while (bus_.HeldCount(pdo_) == 0) std::this_thread::yield();
  EXPECT_EQ(pnp_.StateOf(pdo_), DeviceNodeState::Added);
  bus_.ReleaseHeld(pdo_);
  plug.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(pnp_.StateOf(pdo_), DeviceNodeState::Started);
  EXPECT_EQ(pnp_.Remove(pdo_), STATUS_SUCCESS);
}

}  // namespace
