#pragma once
// The one door through which the driver reaches the kernel's names: the kernel model's
// headers in the Linux build, the DDK's in the Windows build. Nothing else in the
// driver knows which of the two it is built against.

#if defined(TALSEN_DDK_BUILD)

// The compiler's intrinsics header and wdm.h both define these two; in C++ the
// second definition is an error, so the intrinsics header leaves them to wdm.h.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset

#include <ntddk.h>
#include <usb.h>
// These headers declare the USBD library's functions without C linkage.
extern "C" {
#include <usbdlib.h>
}
#include <usbioctl.h>
// The serial header's GUIDs (the COM-port interface class) are defined, not only
// declared, wherever it is included; each definition is folded into one at link time.
#include <initguid.h>
#include <ntddser.h>

// A wide string literal of the platform's WCHAR (16-bit wchar_t).
#define WIDE(text) L##text

// A pool tag from its four characters in memory order, as the tag reads in a dump.
constexpr ULONG MakePoolTag(char first, char second, char third, char fourth) {
  return static_cast<ULONG>(static_cast<UCHAR>(first)) |
         static_cast<ULONG>(static_cast<UCHAR>(second)) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(third)) << 16 |
         static_cast<ULONG>(static_cast<UCHAR>(fourth)) << 24;
}

// Newer kernels' headers have these accessors; these headers do not. A naturally
// aligned access of one to four bytes is single and untorn on x64.
#if !defined(ReadBooleanNoFence)
inline BOOLEAN ReadBooleanNoFence(const volatile BOOLEAN* source) {
  return __atomic_load_n(source, __ATOMIC_RELAXED);
}
inline void WriteBooleanNoFence(volatile BOOLEAN* destination, BOOLEAN value) {
  __atomic_store_n(destination, value, __ATOMIC_RELAXED);
}
inline LONG ReadNoFence(const volatile LONG* source) {
  return __atomic_load_n(source, __ATOMIC_RELAXED);
}
inline ULONG ReadULongNoFence(const volatile ULONG* source) {
  return __atomic_load_n(source, __ATOMIC_RELAXED);
}
inline void WriteULongNoFence(volatile ULONG* destination, ULONG value) {
  __atomic_store_n(destination, value, __ATOMIC_RELAXED);
}
#endif

// Pipe i of an interface record whose Length covers it, as the model gives it: the
// record declares one pipe and the rest follow it.
inline PUSBD_PIPE_INFORMATION UsbdPipeAt(PUSBD_INTERFACE_INFORMATION record, ULONG index) {
  return reinterpret_cast<PUSBD_PIPE_INFORMATION>(reinterpret_cast<PUCHAR>(record) +
                                                  offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                                                  index * sizeof(USBD_PIPE_INFORMATION));
}

// Documented parts of the serial interface that these headers leave out.
#if !defined(IOCTL_SERIAL_GET_COMMCONFIG)
#define IOCTL_SERIAL_GET_COMMCONFIG \
  CTL_CODE(FILE_DEVICE_SERIAL_PORT, 33, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_SERIAL_SET_COMMCONFIG \
  CTL_CODE(FILE_DEVICE_SERIAL_PORT, 34, METHOD_BUFFERED, FILE_ANY_ACCESS)
#endif

#else

#include "kernel/kernel.h"
#include "kernel/serial_ioctl.h"
#include "kernel/usb/usb.h"

// A wide string literal of the model's WCHAR (char16_t).
#define WIDE(text) u##text

#endif
