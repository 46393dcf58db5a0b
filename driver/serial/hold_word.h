#pragma once
// The hold word of an active request: one bit per party that may still touch the
// request, kept in the pointer-sized Parameters.Others.Argument4 of the request's
// current stack location. A control request carries Type3InputBuffer in the same
// slot and the serial controls are all buffered, so nothing else there is lost; read
// and write lengths lie before it.

#include <cstddef>

#include "driver/kernel_api.h"

inline constexpr ULONG_PTR HOLD_BY_DEVICE = 0x1;
inline constexpr ULONG_PTR HOLD_BY_CANCEL = 0x2;
inline constexpr ULONG_PTR HOLD_BY_TOTAL_TIMER = 0x4;
inline constexpr ULONG_PTR HOLD_BY_INTERVAL_TIMER = 0x8;

static_assert(offsetof(IO_STACK_LOCATION, Parameters.DeviceIoControl.Type3InputBuffer) ==
              offsetof(IO_STACK_LOCATION, Parameters.Others.Argument4));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Read.Length) <
              offsetof(IO_STACK_LOCATION, Parameters.Others.Argument4));
static_assert(offsetof(IO_STACK_LOCATION, Parameters.Write.Length) <
              offsetof(IO_STACK_LOCATION, Parameters.Others.Argument4));
