#include "driver/framework/port_registration.h"

#include "driver/framework/driver_globals.h"

namespace {

constexpr WCHAR kSerialCommKey[] = WIDE("SERIALCOMM");
constexpr WCHAR kPortNameValue[] = WIDE("PortName");
constexpr WCHAR kDosDevicesPrefix[] = WIDE("\\DosDevices\\");

// Full value information of "PortName": the fixed part, the value's name, and room
// for a little more than the 256 bytes of data that can make a port name.
constexpr ULONG kQueryBufferBytes = 298;
constexpr ULONG kLongestPortNameBytes = 256;
// The link name is built within this many bytes (a zero fits behind them).
constexpr USHORT kLinkNameCapacity = 256;

PWSTR AllocateZeroedName(ULONG bytes) {
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, DRIVER_POOL_TAG));
  if (buffer) RtlZeroMemory(buffer, bytes);
  return buffer;
}

void FreeIfAllocated(PVOID buffer) {
  if (buffer) ExFreePoolWithTag(buffer, DRIVER_POOL_TAG);
}

USHORT TextBytes(PCWSTR text) {
  USHORT length = 0;
  while (text[length] != 0) ++length;
  return static_cast<USHORT>(length * sizeof(WCHAR));
}

// Everything the registration holds while it runs, and its undo.
struct Registration {
  PDEVICE_EXTENSION extension;
  PWSTR linkText = nullptr;
  PWSTR portText = nullptr;

  NTSTATUS Fail(NTSTATUS status) {
    if (extension->DosLinkCreated) {
      IoDeleteSymbolicLink(&extension->DosLinkName);
      extension->DosLinkCreated = FALSE;
    }
    if (extension->DeviceName.Buffer) {
      // Deleted whether or not it was written: nothing else can own a value named
      // after this device.
      RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommKey, extension->DeviceName.Buffer);
      extension->SerialCommWritten = FALSE;
    }
    FreeNameBuffer(extension->DosLinkName);
    if (extension->InterfaceName.Buffer)
      IoSetDeviceInterfaceState(&extension->InterfaceName, FALSE);
    return Finish(status);
  }

  NTSTATUS Finish(NTSTATUS status) {
    FreeIfAllocated(linkText);
    FreeIfAllocated(portText);
    linkText = portText = nullptr;
    return status;
  }
};

// An owned copy of text: its length plus a zero.
NTSTATUS CopyName(PCUNICODE_STRING text, UNICODE_STRING& copy) {
  USHORT bytes = static_cast<USHORT>(text->Length + sizeof(WCHAR));
  PWSTR buffer = AllocateZeroedName(bytes);
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(buffer, text->Buffer, text->Length);
  copy.Buffer = buffer;
  copy.Length = text->Length;
  copy.MaximumLength = bytes;
  return STATUS_SUCCESS;
}

}  // namespace

void FreeNameBuffer(UNICODE_STRING& name) {
  FreeIfAllocated(name.Buffer);
  name = {};
}

NTSTATUS ReadPortName(HANDLE key, PWSTR portName) {
  auto* information = static_cast<PKEY_VALUE_FULL_INFORMATION>(
      ExAllocatePoolWithTag(PagedPool, kQueryBufferBytes, DRIVER_POOL_TAG));
  if (!information) return STATUS_INSUFFICIENT_RESOURCES;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, kPortNameValue);
  ULONG resultLength = 0;
  NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValueFullInformation, information,
                                    kQueryBufferBytes, &resultLength);
  if (status == STATUS_SUCCESS && information->DataLength <= kLongestPortNameBytes) {
    RtlCopyMemory(portName, reinterpret_cast<PUCHAR>(information) + information->DataOffset,
                  information->DataLength);
  } else if (status == STATUS_BUFFER_OVERFLOW) {
    // Too long for the buffer is too long for a port name, the same as a value that
    // just fits the buffer but not the name: both leave the name empty.
    status = STATUS_SUCCESS;
  }
  ExFreePoolWithTag(information, DRIVER_POOL_TAG);
  return status;
}

NTSTATUS RegisterSerialPort(PDEVICE_EXTENSION extension) {
  HANDLE key = nullptr;
  NTSTATUS status = IoOpenDeviceRegistryKey(extension->PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE,
                                            STANDARD_RIGHTS_READ, &key);
  if (status != STATUS_SUCCESS) return status;

  Registration registration{extension};
  registration.linkText = AllocateZeroedName(kLinkNameCapacity + sizeof(WCHAR));
  registration.portText = AllocateZeroedName(PORT_NAME_READ_BYTES);
  if (!registration.linkText || !registration.portText) {
    ZwClose(key);
    return registration.Fail(STATUS_INSUFFICIENT_RESOURCES);
  }
  status = ReadPortName(key, registration.portText);
  ZwClose(key);
  if (!NT_SUCCESS(status)) return registration.Fail(status);
  // A link to "\DosDevices\" itself would name no port.
  if (registration.portText[0] == 0) return registration.Fail(STATUS_OBJECT_NAME_INVALID);

  UNICODE_STRING link{0, kLinkNameCapacity, registration.linkText};
  if (!NT_SUCCESS(RtlAppendUnicodeToString(&link, kDosDevicesPrefix)) ||
      !NT_SUCCESS(RtlAppendUnicodeToString(&link, registration.portText))) {
    return registration.Fail(STATUS_OBJECT_NAME_INVALID);
  }
  status = CopyName(&link, extension->DosLinkName);
  if (!NT_SUCCESS(status)) return registration.Fail(status);

  // At most 32 characters go in; a longer name leaves PortName empty. The zero
  // behind the text always has its place in the buffer's last two bytes.
  PWSTR portBuffer = AllocateZeroedName(PORT_NAME_BUFFER_BYTES);
  if (!portBuffer) return registration.Fail(STATUS_INSUFFICIENT_RESOURCES);
  extension->PortName = {0, static_cast<USHORT>(PORT_NAME_BUFFER_BYTES - sizeof(WCHAR)),
                         portBuffer};
  if (TextBytes(registration.portText) <= extension->PortName.MaximumLength) {
    RtlAppendUnicodeToString(&extension->PortName, registration.portText);
  }
  extension->PortName.MaximumLength = PORT_NAME_BUFFER_BYTES;
  portBuffer[extension->PortName.Length / sizeof(WCHAR)] = 0;

  status = IoCreateSymbolicLink(&extension->DosLinkName, &extension->DeviceName);
  if (!NT_SUCCESS(status)) return registration.Fail(status);
  extension->DosLinkCreated = TRUE;

  status =
      RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommKey, extension->DeviceName.Buffer,
                            REG_SZ, portBuffer, extension->PortName.Length + sizeof(WCHAR));
  if (!NT_SUCCESS(status)) return registration.Fail(status);
  extension->SerialCommWritten = TRUE;

  status = IoRegisterDeviceInterface(extension->PhysicalDeviceObject, &GUID_DEVINTERFACE_COMPORT,
                                     nullptr, &extension->InterfaceName);
  if (!NT_SUCCESS(status)) {
    extension->InterfaceName = {};
    return registration.Fail(status);
  }
  status = IoSetDeviceInterfaceState(&extension->InterfaceName, TRUE);
  if (!NT_SUCCESS(status)) return registration.Fail(status);
  return registration.Finish(status);
}

void WithdrawSerialPort(PDEVICE_EXTENSION extension) {
  if (extension->DosLinkName.Buffer && extension->DosLinkCreated) {
    if (extension->InterfaceName.Buffer) {
      IoSetDeviceInterfaceState(&extension->InterfaceName, FALSE);
      RtlFreeUnicodeString(&extension->InterfaceName);
    }
    IoDeleteSymbolicLink(&extension->DosLinkName);
  }
  if (extension->DeviceName.Buffer && extension->SerialCommWritten) {
    RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommKey, extension->DeviceName.Buffer);
  }
  FreeNameBuffer(extension->DeviceName);
  FreeNameBuffer(extension->DosLinkName);
  FreeNameBuffer(extension->PortName);
}
