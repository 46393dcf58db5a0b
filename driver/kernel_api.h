#pragma once
// The one door through which the driver reaches the kernel's names: the kernel model's
// headers in the Linux build, the DDK's in the Windows build. Nothing else in the
// driver knows which of the two it is built against.

#if defined(TALSEN_DDK_BUILD)
#include <ntddk.h>
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>
#include <ntddser.h>
#else
#include "kernel/kernel.h"
#include "kernel/serial_ioctl.h"
#include "kernel/usb/usb.h"
#endif
