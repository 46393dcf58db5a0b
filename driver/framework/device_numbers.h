#pragma once
// Device numbers 1 to 256, the decimal suffix of each device's kernel name, taken
// from DeviceNumberMap under DeviceNumberLock. Callable up to DISPATCH_LEVEL.

#include "driver/kernel_api.h"

// What a device gets when all 256 numbers are taken; it is never in the map.
inline constexpr ULONG NO_FREE_DEVICE_NUMBER = 0xFFFFFFFF;

// The lowest free number, now taken; NO_FREE_DEVICE_NUMBER when none is free.
ULONG AllocateDeviceNumber();
// Frees a number from 1 to 256; any other value changes nothing.
void ReleaseDeviceNumber(ULONG number);
