#pragma once
// The words of the wire trace: bytes as hex, a port failure with the platform's
// error, line settings, and an exchange's outcome. Pure functions, so the trace's
// format is tested without a port.

#include <cstdint>
#include <span>
#include <string>

#include "downloader/link/retry_rules.h"
#include "downloader/platform/byte_port.h"

namespace dravik {

// "7e 01 00 03 12 00 01 6f": two lower-case digits a byte, single spaces.
std::string TraceHex(std::span<const uint8_t> bytes);

// "in use (system error 16)"; "not kept" when the platform gave no number.
std::string TracePortStatus(const PortStatus& status);

// "19200 bit/s, 8 data bits, parity 1 (odd), stop bits 0 (one)": the codes as the
// port was given them, with their meaning.
std::string TraceLineSettings(uint32_t baudRate, uint8_t byteSize, uint8_t stopBits,
                              uint8_t parity);

// "time-out", "bad reply", "panel status 0x11", "write failed", ...
std::string TraceOutcome(int result, uint32_t status);

// "retry", "give up", "unlock", "done".
const char* TraceDecision(RetryDecision decision);

}  // namespace dravik
