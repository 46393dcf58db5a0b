#pragma once
// The byte port's line state and time-outs as the platform's DCB and COMMTIMEOUTS,
// field by field. Include after the program's headers: the platform's macros would
// rename their names.

#include <windows.h>

#include "downloader/platform/byte_port.h"

namespace dravik {

LineState LineStateFromDcb(const DCB& dcb);
// dcb keeps what LineState has no field for (its length, the reserved fields).
void ApplyLineState(const LineState& state, DCB& dcb);
COMMTIMEOUTS CommTimeoutsFrom(const PortTimeouts& timeouts);

}  // namespace dravik
