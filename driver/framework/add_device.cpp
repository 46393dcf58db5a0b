/*
 * Creates the driver's serial device object for a panel and, in AddDevice, attaches it above the
 * panel's physical device object and publishes its port. CreateSerialDevice builds the device name
 * from a prefix and a number from the device-number map, creates an exclusive serial-port device
 * with the extension set to its creation values, and keeps its own copy of the name. AddDevice
 * then attaches, calls RegisterSerialPort and takes an I/O reference. If any step after the device
 * exists fails, DeleteUnwantedDevice undoes everything and releases the number last.
 */
#include "driver/framework/add_device.h"

#include "driver/framework/device_extension.h"
#include "driver/framework/device_numbers.h"
#include "driver/framework/dispatch_routines.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/port_registration.h"
#include "driver/framework/request_accounting.h"
#include "driver/serial/port_state.h"

namespace {

constexpr WCHAR kDeviceNamePrefix[] = WIDE("\\Device\\Mirecom");
// The name is built within this many bytes, with room for a zero behind them.
constexpr USHORT kDeviceNameCapacity = 256;
// A count of WCHARs, so digits holds 40 bytes, which is room for the ten decimal digits of the
// largest ULONG.
constexpr ULONG kDecimalDigitsBuffer = 20;

// Deletes a device that AddDevice gives up on, then lets its number go: a number
// freed first could name another panel's device while this one still holds it.
void DeleteUnwantedDevice(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // Read before IoDeleteDevice, because the extension goes away with the device object.
  ULONG number = extension->DeviceNumber;
  FreeNameBuffer(extension->DeviceName);
  FreeNameBuffer(extension->PortName);
  if (extension->InterfaceName.Buffer) RtlFreeUnicodeString(&extension->InterfaceName);
  if (extension->LowerDeviceObject) IoDetachDevice(extension->LowerDeviceObject);
  IoDeleteDevice(deviceObject);
  ReleaseDeviceNumber(number);
}

void SetCreationValues(PDEVICE_EXTENSION extension, PDEVICE_OBJECT deviceObject,
                       PDRIVER_OBJECT driverObject, ULONG number) {
  // Zeroing first leaves every field not set below at zero or null. This includes OpenCount,
  // PortOpen, Started and the name buffers, and it lets DeleteUnwantedDevice's InterfaceName and
  // LowerDeviceObject checks skip what was never set.
  RtlZeroMemory(extension, sizeof(*extension));
  extension->DeviceObject = deviceObject;
  extension->DriverObject = driverObject;
  extension->DeviceNumber = number;
  extension->DevicePowerState = PowerDeviceD0;
  // Remove and stop start out not signalled.
  KeInitializeEvent(&extension->RemoveEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&extension->StopEvent, NotificationEvent, FALSE);
  // No read is in flight yet.
  KeInitializeEvent(&extension->ReadsDrainedEvent, NotificationEvent, TRUE);
  KeInitializeSpinLock(&extension->AbortLock);
  KeInitializeSpinLock(&extension->ReadBufferLock);
  InitializeSerialPortState(extension);
}

}  // namespace

NTSTATUS CreateSerialDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT* deviceObject) {
  *deviceObject = nullptr;
  // The extra WCHAR beyond the 256-byte capacity stays zero, so the name remains terminated even
  // when the appends fill the capacity.
  auto* text = static_cast<PWSTR>(
      ExAllocatePoolWithTag(PagedPool, kDeviceNameCapacity + sizeof(WCHAR), DRIVER_POOL_TAG));
  if (!text) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(text, kDeviceNameCapacity + sizeof(WCHAR));
  UNICODE_STRING name{0, kDeviceNameCapacity, text};
  RtlAppendUnicodeToString(&name, kDeviceNamePrefix);
  // When the map is full this returns NO_FREE_DEVICE_NUMBER, and that value still names the
  // device, as "\Device\Mirecom4294967295". A second such device then fails IoCreateDevice with a
  // name collision.
  ULONG number = AllocateDeviceNumber();
  WCHAR digits[kDecimalDigitsBuffer];
  UNICODE_STRING digitText{0, sizeof(digits), digits};
  RtlIntegerToUnicodeString(number, 10, &digitText);
  // For number 1, the name becomes "\Device\Mirecom1", with a Length of 16 characters, which is 32
  // bytes.
  RtlAppendUnicodeStringToString(&name, &digitText);

  PDEVICE_OBJECT device = nullptr;
  // Exclusive TRUE gives the device DO_EXCLUSIVE. The extension is allocated with the object and
  // reached through ExtensionOf.
  NTSTATUS status = IoCreateDevice(driverObject, sizeof(DEVICE_EXTENSION), &name,
                                   FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(text, DRIVER_POOL_TAG);
    // Nothing else was created yet, so only the scratch buffer and the number need undoing.
    ReleaseDeviceNumber(number);
    return status;
  }
  PDEVICE_EXTENSION extension = ExtensionOf(device);
  SetCreationValues(extension, device, driverObject, number);
  device->Flags &= ~DO_DEVICE_INITIALIZING;

  auto* owned = static_cast<PWSTR>(
      ExAllocatePoolWithTag(PagedPool, name.Length + sizeof(WCHAR), DRIVER_POOL_TAG));
  if (!owned) {
    IoDeleteDevice(device);
    ExFreePoolWithTag(text, DRIVER_POOL_TAG);
    ReleaseDeviceNumber(number);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(owned, name.Length + sizeof(WCHAR));
  RtlCopyMemory(owned, text, name.Length);
  // The copy is exactly the name plus a zero. For "\Device\Mirecom1", Length is 32 and
  // MaximumLength is 34.
  extension->DeviceName = {name.Length, static_cast<USHORT>(name.Length + sizeof(WCHAR)), owned};
  ExFreePoolWithTag(text, DRIVER_POOL_TAG);
  *deviceObject = device;
  return STATUS_SUCCESS;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
  // Checked before anything is created, so no number is taken.
  if (!physicalDeviceObject) return STATUS_NO_MORE_ENTRIES;
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = CreateSerialDevice(driverObject, &device);
  if (!NT_SUCCESS(status)) return status;
  PDEVICE_EXTENSION extension = ExtensionOf(device);

  // If this fails, LowerDeviceObject stays null and DeleteUnwantedDevice skips IoDetachDevice.
  extension->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, physicalDeviceObject);
  if (!extension->LowerDeviceObject) {
    DeleteUnwantedDevice(device);
    return STATUS_UNSUCCESSFUL;
  }
  extension->PhysicalDeviceObject = physicalDeviceObject;
  device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;

  // RegisterSerialPort publishes the link, the serial-port map value and the interface. On
  // failure, DeleteUnwantedDevice frees whatever names it left in the extension.
  status = RegisterSerialPort(extension);
  if (!NT_SUCCESS(status)) {
    DeleteUnwantedDevice(device);
    return status;
  }
  // This is the bias reference that leaves OutstandingIo at 1 after a successful add.
  AcquireIoReference(device);
  for (PUSBD_PIPE_INFORMATION& pipe : extension->PipeTable) pipe = nullptr;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}
