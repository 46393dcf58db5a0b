#pragma once
// Publishing a device as a COM port under the name the port installer stored in the
// device's hardware key ("PortName", for example COM5): a DOS device link to the
// device name, a value in the serial-port map HARDWARE\DEVICEMAP\SERIALCOMM, and an
// enabled COM-port device interface. All of it at PASSIVE_LEVEL.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// The caller's buffer for ReadPortName: up to 256 bytes of name and room for a zero.
inline constexpr ULONG PORT_NAME_READ_BYTES = 258;

// Reads "PortName" of the open key into portName (PORT_NAME_READ_BYTES, zeroed).
// A value of more than 256 bytes leaves the name empty and still succeeds, however
// long it is; otherwise the query's status. The value's type is not examined.
NTSTATUS ReadPortName(HANDLE key, PWSTR portName);

// Reads the port name and publishes link, map value and interface, filling
// DosLinkName, PortName (empty for a name over 32 characters), InterfaceName,
// DosLinkCreated and SerialCommWritten. An empty port name, or one too long for a
// link name, is STATUS_OBJECT_NAME_INVALID. On failure whatever was published is
// taken back and DosLinkName freed; DeviceName, PortName and InterfaceName buffers
// are left to the caller.
NTSTATUS RegisterSerialPort(PDEVICE_EXTENSION extension);

// Takes the published name back (interface, link, map value) and frees the
// DeviceName, DosLinkName and PortName buffers. A second call finds nothing to do.
void WithdrawSerialPort(PDEVICE_EXTENSION extension);

// Frees a buffer of the name strings and empties the string.
void FreeNameBuffer(UNICODE_STRING& name);
