/*
 * Tests CreateSerialDevice and AddDevice on a kernel model. PanelStack plugs USB panels and runs
 * AddDevice for them, and Observe gathers the links, serial-port map values and enabled interfaces
 * the system would show. The tests cover naming and numbering, port-name lengths and gaps,
 * collisions, and failures. Each failure, injected in a kernel service or an allocation, must
 * leave no device, nothing published and every device number free.
 */
#include "driver/framework/add_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/framework/device_numbers.h"
#include "driver/framework/dispatch_routines.h"
#include "driver/framework/driver_entry.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/port_registration.h"
#include "driver/framework/testing/panel_stack.h"
#include "kernel/model/registry_store.h"
#include "kernel/testing/bus_driver.h"
#include "kernel/testing/driver_loader.h"
#include "kernel/testing/kernel_model.h"
#include "kernel/usb/testing/usb_device.h"

namespace {

using kmodel::Kernel;

// The serial-port map key, where each device's name maps to its COM name.
const std::u16string kSerialCommKey = std::u16string(kmodel::kDeviceMapRoot) + u"\\SERIALCOMM";

std::u16string Text(const UNICODE_STRING& string) {
  // Length counts bytes, so it is halved to characters. The text is taken by length, with no
  // reliance on a terminating zero.
  return std::u16string(string.Buffer, string.Length / sizeof(WCHAR));
}

std::u16string Number(ULONG value) {
  std::string text = std::to_string(value);
  // The digits are ASCII, so widening each char gives the same UTF-16 text.
  return std::u16string(text.begin(), text.end());
}

// What the system shows of the driver's devices: links, serial-port map values,
// enabled interfaces.
struct Published {
  std::vector<std::u16string> links;
  std::vector<std::pair<std::u16string, std::u16string>> serialComm;
  size_t enabledInterfaces = 0;
};

Published Observe(Kernel& kernel) {
  Published seen;
  for (const std::u16string& link : kernel.Names().Links()) {
    // Only names in the DOS device namespaces count, so the "\Device\..." names themselves are
    // left out.
    if (link.starts_with(u"\\??\\") || link.starts_with(u"\\DosDevices\\")) {
      seen.links.push_back(link);
    }
  }
  for (const kmodel::RegistryValue& value : kernel.Registry().Values(kSerialCommKey)) {
    seen.serialComm.emplace_back(value.name, kmodel::ValueText(value));
  }
  for (const kmodel::InterfaceInfo& info : kernel.Names().Interfaces()) {
    if (info.enabled) ++seen.enabledInterfaces;
  }
  return seen;
}

void ExpectNothingPublished(Kernel& kernel) {
  Published seen = Observe(kernel);
  EXPECT_TRUE(seen.links.empty());
  EXPECT_TRUE(seen.serialComm.empty());
  EXPECT_EQ(seen.enabledInterfaces, 0u);
}

PanelOptions Port(std::u16string name) {
  PanelOptions options;
  options.portName = std::move(name);
  return options;
}

// The map holds one bit per number, eight numbers to a byte. The checks below show number 1 as bit
// 0x01 of byte 0, and 8 and 9 at the edge between bytes, so an all-zero map means no number is
// held.
bool AllNumbersFree() {
  for (UCHAR byte : DeviceNumberMap) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(AddDeviceTest, PublishesTheInstallersPortNameAsLinkMapValueAndInterface) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  PDEVICE_OBJECT fdo = stack.Fdo();
  ASSERT_NE(fdo, nullptr);
  PDEVICE_EXTENSION extension = stack.Extension();
  EXPECT_EQ(Text(extension->DeviceName), u"\\Device\\Mirecom1");
  EXPECT_EQ(extension->DeviceNumber, 1u);
  EXPECT_EQ(Text(extension->DosLinkName), u"\\DosDevices\\COM5");
  EXPECT_EQ(Text(extension->PortName), u"COM5");
  EXPECT_EQ(stack.Kernel().Names().LinkTarget(u"\\DosDevices\\COM5"), u"\\Device\\Mirecom1");
  EXPECT_EQ(stack.Kernel().Names().Resolve(u"\\??\\COM5"), fdo);
  std::optional<kmodel::RegistryValue> value =
      stack.Kernel().Registry().GetValue(kSerialCommKey, u"\\Device\\Mirecom1");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, REG_SZ);
  // Values are read as REG_SZ bytes, UTF-16, so "COM5" is 4 × 2 + 2 = 10.
  EXPECT_EQ(value->data.size(), 10u);  // "COM5" and its zero
  EXPECT_EQ(kmodel::ValueText(*value), u"COM5");
  std::vector<kmodel::InterfaceInfo> interfaces = stack.Kernel().Names().Interfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_TRUE(interfaces[0].enabled);
  EXPECT_EQ(interfaces[0].physicalDevice, stack.Usb().Pdo());
  EXPECT_EQ(interfaces[0].classGuid,
            (GUID{0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}}));
  EXPECT_EQ(Text(extension->InterfaceName), interfaces[0].symbolicLink);
  EXPECT_TRUE(extension->DosLinkCreated);
  EXPECT_TRUE(extension->SerialCommWritten);
}

TEST(AddDeviceTest, LeavesAnAttachedExclusiveSerialDeviceHoldingTheBiasAndNotStarted) {
  PanelStack stack;
  ASSERT_EQ(stack.Add(), STATUS_SUCCESS);
  PDEVICE_OBJECT fdo = stack.Fdo();
  PDEVICE_EXTENSION extension = stack.Extension();
  EXPECT_EQ(fdo->DeviceType, FILE_DEVICE_SERIAL_PORT);
  EXPECT_EQ(fdo->Characteristics, 0u);
  // The mask includes DO_DEVICE_INITIALIZING while the expected value leaves it out, so the flag
  // must be clear after the add.
  EXPECT_EQ(
      fdo->Flags & (DO_BUFFERED_IO | DO_POWER_PAGABLE | DO_EXCLUSIVE | DO_DEVICE_INITIALIZING),
      DO_BUFFERED_IO | DO_POWER_PAGABLE | DO_EXCLUSIVE);
  EXPECT_EQ(extension->DeviceObject, fdo);
  EXPECT_EQ(extension->DriverObject, stack.Driver());
  EXPECT_EQ(extension->PhysicalDeviceObject, stack.Usb().Pdo());
  EXPECT_EQ(extension->LowerDeviceObject, stack.Usb().Pdo());
  // This is the single bias reference from AcquireIoReference, with no I/O yet.
  EXPECT_EQ(extension->OutstandingIo, 1);
  EXPECT_EQ(extension->DevicePowerState, PowerDeviceD0);
  EXPECT_EQ(extension->OpenCount, 0);
  EXPECT_FALSE(extension->PortOpen);
  EXPECT_FALSE(extension->Started);
  EXPECT_EQ(KeReadStateEvent(&extension->RemoveEvent), 0);
  EXPECT_EQ(KeReadStateEvent(&extension->StopEvent), 0);
  for (PUSBD_PIPE_INFORMATION pipe : extension->PipeTable) EXPECT_EQ(pipe, nullptr);
}

TEST(AddDeviceTest, WithoutAPhysicalDeviceObjectCreatesNothing) {
  PanelStack stack;
  EXPECT_EQ(AddDevice(stack.Driver(), nullptr), STATUS_NO_MORE_ENTRIES);
  ExpectNothingPublished(stack.Kernel());
  EXPECT_TRUE(AllNumbersFree());
}

TEST(DeviceNumberTest, AreHandedOutLowestFirstAndReleasedByNumber) {
  Kernel kernel;
  kmodel::LoadDriver(DriverEntry, u"Talsen");
  // Exactly 256 numbers exist, 1 to 256, handed out in ascending order.
  for (ULONG expected = 1; expected <= 256; ++expected) EXPECT_EQ(AllocateDeviceNumber(), expected);
  EXPECT_EQ(AllocateDeviceNumber(), NO_FREE_DEVICE_NUMBER);
  // Numbers outside 1 to 256 are never in the map and free nothing.
  for (ULONG outside : {0u, 257u, NO_FREE_DEVICE_NUMBER}) ReleaseDeviceNumber(outside);
  EXPECT_EQ(AllocateDeviceNumber(), NO_FREE_DEVICE_NUMBER);
  // The last number of a map byte, the first of the next, and one inside.
  for (ULONG released : {16u, 8u, 9u, 2u}) ReleaseDeviceNumber(released);
  for (ULONG expected : {2u, 8u, 9u, 16u}) EXPECT_EQ(AllocateDeviceNumber(), expected);
  EXPECT_EQ(AllocateDeviceNumber(), NO_FREE_DEVICE_NUMBER);
}

TEST(AddDeviceTest, ARemovedPanelsNumberNamesTheNextPanel) {
  PanelStack stack(Port(u"COM5"));
  stack.Plug(Port(u"COM6"));
  stack.Plug(Port(u"COM7"));
  for (size_t panel = 0; panel < 3; ++panel) {
    ASSERT_EQ(stack.Add(panel), STATUS_SUCCESS);
    EXPECT_EQ(Text(stack.Extension(panel)->DeviceName), u"\\Device\\Mirecom" + Number(panel + 1));
  }
  // Panel 1 holds number 2, so its removal leaves 2 as the lowest free number.
  EXPECT_EQ(stack.Remove(1), STATUS_SUCCESS);
  size_t next = stack.Plug(Port(u"COM8"));
  ASSERT_EQ(stack.Add(next), STATUS_SUCCESS);
  EXPECT_EQ(Text(stack.Extension(next)->DeviceName), u"\\Device\\Mirecom2");
  EXPECT_EQ(stack.Kernel().Names().LinkTarget(u"\\DosDevices\\COM8"), u"\\Device\\Mirecom2");
}

TEST(AddDeviceTest, BeyondTheLastNumberDevicesShareOneNameWhichOnlyOneCanHave) {
  PanelStack stack(Port(u"COM5"));
  stack.Plug(Port(u"COM6"));
  // Every bit is set, so no number is free.
  for (UCHAR& byte : DeviceNumberMap) byte = 0xFF;
  ASSERT_EQ(stack.Add(0), STATUS_SUCCESS);
  EXPECT_EQ(Text(stack.Extension(0)->DeviceName), u"\\Device\\Mirecom4294967295");
  EXPECT_EQ(stack.Extension(0)->DeviceNumber, NO_FREE_DEVICE_NUMBER);
  EXPECT_EQ(stack.Add(1), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(stack.Fdo(1), nullptr);
  EXPECT_EQ(stack.Remove(0), STATUS_SUCCESS);
  // Neither device gave back a number it did not hold.
  for (UCHAR byte : DeviceNumberMap) EXPECT_EQ(byte, 0xFF);
}

kmodel::RegistryValue PortNameOfBytes(size_t bytes) {
  std::vector<UCHAR> data(bytes, 'A');
  // Every byte at an odd index is zero, which makes the data little-endian UTF-16 'A's with no
  // terminator. For example, 258 bytes give 129 characters.
  for (size_t i = 1; i < bytes; i += 2) data[i] = 0;
  return {u"PortName", REG_SZ, data};
}

std::u16string Repeated(size_t count) {
  std::u16string text;
  // Cycles through A to Z, so 32 characters are the alphabet followed by "ABCDEF".
  for (size_t i = 0; i < count; ++i) text += static_cast<char16_t>(u'A' + i % 26);
  return text;
}

struct PortNameCase {
  const char* name;
  std::optional<kmodel::RegistryValue> value;
  NTSTATUS status;
  // The map value's expected text; it is empty where the value is not written or the add fails.
  std::u16string serialCommData;
};

class PortNameTest : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(PortNameTest, DecidesWhatIsPublished) {
  const PortNameCase& param = GetParam();
  // The panel gets an empty name here, so the PortName value each case sets, or leaves missing,
  // decides the outcome.
  PanelStack stack(Port(u""));
  if (param.value) stack.Kernel().Registry().SetValue(stack.HardwareKey(), *param.value);
  ASSERT_EQ(stack.Add(), param.status);
  Published seen = Observe(stack.Kernel());
  if (param.status != STATUS_SUCCESS) {
    EXPECT_EQ(stack.Fdo(), nullptr);
    ExpectNothingPublished(stack.Kernel());
    EXPECT_TRUE(AllNumbersFree());
    return;
  }
  std::u16string portName = kmodel::ValueText(*param.value);
  ASSERT_EQ(seen.links.size(), 1u);
  EXPECT_EQ(stack.Kernel().Names().LinkTarget(u"\\DosDevices\\" + portName), u"\\Device\\Mirecom1");
  ASSERT_EQ(seen.serialComm.size(), 1u);
  EXPECT_EQ(seen.serialComm[0].first, u"\\Device\\Mirecom1");
  EXPECT_EQ(seen.serialComm[0].second, param.serialCommData);
  EXPECT_EQ(seen.enabledInterfaces, 1u);
}

// With the 12-character "\DosDevices\" prefix, 116 characters make a 128-character link, which is
// 256 bytes. 117 characters make 258 bytes.
const PortNameCase kPortNameCases[] = {
    {"Com5", kmodel::StringValue(u"PortName", u"COM5"), STATUS_SUCCESS, u"COM5"},
    {"ThirtyTwoCharacters", kmodel::StringValue(u"PortName", Repeated(32)), STATUS_SUCCESS,
     Repeated(32)},
    // The link takes all of it; the map's 33 bytes of room do not.
    {"ThirtyThreeCharacters", kmodel::StringValue(u"PortName", Repeated(33)), STATUS_SUCCESS, u""},
    {"LongestThatFitsTheLinkName", kmodel::StringValue(u"PortName", Repeated(116)), STATUS_SUCCESS,
     u""},
    // Longer names would have run past the link name's buffer.
    {"TooLongForTheLinkName", kmodel::StringValue(u"PortName", Repeated(117)),
     STATUS_OBJECT_NAME_INVALID, u""},
    // No link named "\DosDevices\" alone.
    {"Empty", kmodel::StringValue(u"PortName", u""), STATUS_OBJECT_NAME_INVALID, u""},
    {"NoData", kmodel::RegistryValue{u"PortName", REG_SZ, {}}, STATUS_OBJECT_NAME_INVALID, u""},
    // Over 256 bytes the name is empty, whether or not the value fits the query.
    {"ValueOf258Bytes", PortNameOfBytes(258), STATUS_OBJECT_NAME_INVALID, u""},
    {"ValueOf400Bytes", PortNameOfBytes(400), STATUS_OBJECT_NAME_INVALID, u""},
    {"Missing", std::nullopt, STATUS_OBJECT_NAME_NOT_FOUND, u""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PortNameTest, ::testing::ValuesIn(kPortNameCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ReadPortNameTest, CopiesUpTo256BytesAndLeavesLongerValuesEmpty) {
  PanelStack stack(Port(u""));
  for (size_t bytes : {size_t{256}, size_t{257}, size_t{262}, size_t{263}, size_t{1000}}) {
    stack.Kernel().Registry().SetValue(stack.HardwareKey(), PortNameOfBytes(bytes));
    // The buffer starts zeroed, so the u16string below stops at the first zero and an untouched
    // buffer reads as empty.
    std::vector<WCHAR> buffer(PORT_NAME_READ_BYTES / sizeof(WCHAR), 0);
    HANDLE key = stack.Kernel().Registry().Open(stack.HardwareKey());
    EXPECT_EQ(ReadPortName(key, buffer.data()), STATUS_SUCCESS) << bytes;
    ZwClose(key);
    std::u16string name(buffer.data());
    // Values of 256 bytes give all 128 'A's. Any longer value, even one byte over at 257, leaves
    // the name empty.
    EXPECT_EQ(name.size(), bytes <= 256 ? 128u : 0u) << bytes;
  }
}

TEST(AddDeviceTest, APortNameAnotherDeviceHoldsFailsWithoutTouchingThatDevice) {
  PanelStack stack(Port(u"COM5"));
  stack.Plug(Port(u"COM5"));
  ASSERT_EQ(stack.Add(0), STATUS_SUCCESS);
  // The second device needs the same "\DosDevices\COM5" link and fails with a collision. Its own
  // number is released, so only bit 0x01 of the map stays set.
  EXPECT_EQ(stack.Add(1), STATUS_OBJECT_NAME_COLLISION);
  Published seen = Observe(stack.Kernel());
  EXPECT_EQ(seen.links.size(), 1u);
  EXPECT_EQ(stack.Kernel().Names().LinkTarget(u"\\DosDevices\\COM5"), u"\\Device\\Mirecom1");
  ASSERT_EQ(seen.serialComm.size(), 1u);
  EXPECT_EQ(seen.serialComm[0].first, u"\\Device\\Mirecom1");
  EXPECT_EQ(seen.enabledInterfaces, 1u);
  EXPECT_EQ(DeviceNumberMap[0], 0x01);
}

struct ServiceFailureCase {
  const char* name;
  // The kernel service that is made to fail, with injected as its status and expected as what Add
  // must return.
  kmodel::Service service;
  NTSTATUS injected;
  NTSTATUS expected;
};

class AddDeviceServiceFailureTest : public ::testing::TestWithParam<ServiceFailureCase> {};

// Whatever step fails, the panel gets no device and nothing of it stays behind: the
// kernel's end-of-test checks find the pool and the registry handles as before.
TEST_P(AddDeviceServiceFailureTest, UndoesEverythingAndReturnsTheFailure) {
  PanelStack stack;
  stack.Kernel().Faults().FailService(GetParam().service, GetParam().injected);
  EXPECT_EQ(stack.Add(), GetParam().expected);
  EXPECT_EQ(stack.Fdo(), nullptr);
  // No device stays attached above the panel's physical device object.
  EXPECT_EQ(stack.Usb().Pdo()->AttachedDevice, nullptr);
  ExpectNothingPublished(stack.Kernel());
  EXPECT_TRUE(AllNumbersFree());
}

const ServiceFailureCase kServiceFailureCases[] = {
    {"OpenHardwareKey", kmodel::Service::OpenDeviceKey, STATUS_ACCESS_DENIED, STATUS_ACCESS_DENIED},
    {"Attach", kmodel::Service::AttachDevice, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL},
    {"CreateLink", kmodel::Service::CreateSymbolicLink, STATUS_ACCESS_DENIED, STATUS_ACCESS_DENIED},
    {"WriteSerialCommValue", kmodel::Service::WriteRegistry, STATUS_ACCESS_DENIED,
     STATUS_ACCESS_DENIED},
    {"RegisterInterface", kmodel::Service::RegisterInterface, STATUS_INVALID_DEVICE_REQUEST,
     STATUS_INVALID_DEVICE_REQUEST},
    {"EnableInterface", kmodel::Service::SetInterfaceState, STATUS_NOT_FOUND, STATUS_NOT_FOUND},
};

INSTANTIATE_TEST_SUITE_P(Cases, AddDeviceServiceFailureTest,
                         ::testing::ValuesIn(kServiceFailureCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(AddDeviceTest, AMissingHardwareKeyFailsTheAdd) {
  PanelStack stack;
  stack.Kernel().Registry().DeleteKey(stack.HardwareKey());
  // Without the hardware key there is no PortName to read, and the add fails before any number
  // stays held.
  EXPECT_EQ(stack.Add(), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(stack.Fdo(), nullptr);
  EXPECT_TRUE(AllNumbersFree());
}

TEST(AddDeviceTest, EveryAllocationFailureLeavesNothingBehind) {
  uint64_t allocations =
      PanelStack::WalkAllocationFailures([](PanelStack& stack, uint64_t failing) {
        stack.ArmFailure();
        NTSTATUS status = stack.Add();
        if (failing == 0) {
          EXPECT_EQ(status, STATUS_SUCCESS);
          return;
        }
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << failing;
        EXPECT_EQ(stack.Fdo(), nullptr);
        ExpectNothingPublished(stack.Kernel());
        EXPECT_TRUE(AllNumbersFree());
      });
  // A positive count shows at least one allocation was found to fail.
  EXPECT_GT(allocations, 0u);
}

}  // namespace
