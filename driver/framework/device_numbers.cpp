/*
 * Hands out and takes back device numbers 1 to 256, one bit each in DeviceNumberMap, touching the
 * map only under DeviceNumberLock. Allocation scans from the lowest bit upward, so the lowest
 * freed number is reused first.
 */
#include "driver/framework/device_numbers.h"

#include "driver/framework/driver_globals.h"

namespace {

constexpr ULONG kBitsPerByte = 8;
constexpr ULONG kHighestNumber = DEVICE_NUMBER_MAP_BYTES * kBitsPerByte;

}  // namespace

ULONG AllocateDeviceNumber() {
  ULONG number = NO_FREE_DEVICE_NUMBER;
  KIRQL irql;
  KeAcquireSpinLock(&DeviceNumberLock, &irql);
  for (ULONG byte = 0; byte < DEVICE_NUMBER_MAP_BYTES && number == NO_FREE_DEVICE_NUMBER; ++byte) {
    for (ULONG bit = 0; bit < kBitsPerByte; ++bit) {
      auto mask = static_cast<UCHAR>(1u << bit);
      if ((DeviceNumberMap[byte] & mask) == 0) {
        DeviceNumberMap[byte] = static_cast<UCHAR>(DeviceNumberMap[byte] | mask);
        // Bit 3 of byte 2 gives 2 * 8 + 3 + 1 = 20; once number is set the outer loop stops too.
        number = byte * kBitsPerByte + bit + 1;
        break;
      }
    }
  }
  KeReleaseSpinLock(&DeviceNumberLock, irql);
  return number;
}

void ReleaseDeviceNumber(ULONG number) {
  if (number < 1 || number > kHighestNumber) return;
  ULONG index = number - 1;
  auto mask = static_cast<UCHAR>(1u << (index % kBitsPerByte));
  KIRQL irql;
  KeAcquireSpinLock(&DeviceNumberLock, &irql);
  DeviceNumberMap[index / kBitsPerByte] =
      static_cast<UCHAR>(DeviceNumberMap[index / kBitsPerByte] & ~mask);
  KeReleaseSpinLock(&DeviceNumberLock, irql);
}
