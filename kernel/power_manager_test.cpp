// The power manager: the system and device power requests a function driver receives,
// at which IRQL, in which order, and one of each kind at a time.
#include "kernel/testing/power_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/kernel.h"
#include "kernel/testing/managed_device.h"

namespace {

using kmodel::BusReply;
using When = kmodel::BusReply::When;

struct PowerSeen {
  POWER_STATE_TYPE type;
  ULONG state;
  KIRQL irql;
  bool operator==(const PowerSeen&) const = default;
};

class PowerManagerTest : public ::testing::Test {
 public:
  explicit PowerManagerTest(kmodel::RecordingOptions options = {DO_BUFFERED_IO | DO_POWER_PAGABLE,
                                                                true, true})
      : world_(options) {
    EXPECT_EQ(pnp_.Plug(pdo_), STATUS_SUCCESS);
    driver_.ClearLog();
  }

  std::vector<PowerSeen> PowerRequests() {
    std::vector<PowerSeen> seen;
    for (const kmodel::ReceivedRequest& request : driver_.Log()) {
      if (request.major == IRP_MJ_POWER) {
        seen.push_back({request.powerType, request.powerState, request.irql});
      }
    }
    return seen;
  }

  kmodel::ManagedDevice world_;
  kmodel::Kernel& kernel_ = world_.kernel;
  kmodel::BusDriver& bus_ = world_.bus;
  kmodel::RecordingDriver& driver_ = world_.driver;
  kmodel::PnpManager& pnp_ = world_.pnp;
  PDEVICE_OBJECT pdo_ = world_.pdo;
};

TEST_F(PowerManagerTest, APolicyOwnerFollowsTheSystemIntoSleepAndBackThroughDeviceRequests) {
  EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(bus_.PowerState(pdo_), PowerDeviceD3);
  EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(bus_.PowerState(pdo_), PowerDeviceD0);
  EXPECT_EQ(PowerRequests(), (std::vector<PowerSeen>{
                                 {SystemPowerState, PowerSystemSleeping3, PASSIVE_LEVEL},
                                 {DevicePowerState, PowerDeviceD3, PASSIVE_LEVEL},
                                 {SystemPowerState, PowerSystemWorking, PASSIVE_LEVEL},
                                 {DevicePowerState, PowerDeviceD0, PASSIVE_LEVEL},
                             }));
}

TEST_F(PowerManagerTest, TheDeviceRequestsCallbackRunsWhereTheBusCompletedIt) {
  for (When when : {When::Now, When::AtDispatch}) {
    driver_.ClearLog();
    bus_.ClearScripts(pdo_);
    bus_.Script(pdo_, IRP_MJ_POWER, IRP_MN_SET_POWER, {when, std::nullopt});
    EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemHibernate), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemWorking), STATUS_SUCCESS);
    KIRQL expected = when == When::Now ? PASSIVE_LEVEL : DISPATCH_LEVEL;
    EXPECT_EQ(driver_.PowerCallbacks(),
              (std::vector<std::pair<KIRQL, NTSTATUS>>{{expected, STATUS_SUCCESS},
                                                       {expected, STATUS_SUCCESS}}));
  }
}

TEST_F(PowerManagerTest, ADeviceRequestThatCannotBeIssuedFailsTheHeldSystemRequest) {
  kernel_.Faults().FailService(kmodel::Service::RequestPowerIrp, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemSleeping1), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(PowerRequests(), (std::vector<PowerSeen>{
                                 {SystemPowerState, PowerSystemSleeping1, PASSIVE_LEVEL}}));
  EXPECT_EQ(bus_.PowerState(pdo_), PowerDeviceD0);
  kernel_.Faults().ClearService(kmodel::Service::RequestPowerIrp);
  EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemSleeping1), STATUS_SUCCESS);
}

TEST_F(PowerManagerTest, OneSystemRequestAtATimeWhileDeviceRequestsGoOn) {
  // The bus holds the first system request; the second waits for it, but the
  // driver's own device request goes by.
  bus_.Script(pdo_, IRP_MJ_POWER, IRP_MN_QUERY_POWER, {When::Held, std::nullopt, 1});
  auto first = kmodel::SendSystemPower(pdo_, IRP_MN_QUERY_POWER, PowerSystemSleeping3);
  auto second = kmodel::SendSystemPower(pdo_, IRP_MN_QUERY_POWER, PowerSystemHibernate);
  kernel_.RunUntilIdle();
  EXPECT_EQ(bus_.HeldCount(pdo_), 1u);
  POWER_STATE d3;
  d3.DeviceState = PowerDeviceD3;
  ASSERT_EQ(PoRequestPowerIrp(pdo_, IRP_MN_SET_POWER, d3, nullptr, nullptr, nullptr),
            STATUS_PENDING);
  kernel_.RunUntilIdle();
  EXPECT_EQ(PowerRequests(), (std::vector<PowerSeen>{
                                 {SystemPowerState, PowerSystemSleeping3, PASSIVE_LEVEL},
                                 {DevicePowerState, PowerDeviceD3, PASSIVE_LEVEL},
                             }));
  EXPECT_FALSE(first->Completed());
  bus_.ReleaseHeld(pdo_);
  ASSERT_TRUE(second->Wait());
  EXPECT_TRUE(first->Completed());
  EXPECT_EQ(PowerRequests().back(),
            (PowerSeen{SystemPowerState, PowerSystemHibernate, PASSIVE_LEVEL}));
}

class NonPagablePowerTest : public PowerManagerTest {
 public:
  NonPagablePowerTest() : PowerManagerTest({DO_BUFFERED_IO, true, false}) {}
};

TEST_F(NonPagablePowerTest, ADeviceWithoutPowerPagableGetsItsPowerRequestsAtDispatchLevel) {
  EXPECT_EQ(kmodel::SetSystemPower(pdo_, PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(PowerRequests(), (std::vector<PowerSeen>{
                                 {SystemPowerState, PowerSystemSleeping3, DISPATCH_LEVEL}}));
}

}  // namespace
