/*
 * Turns link events into the fixed words of the wire trace: bytes as hex, a PortStatus, line
 * settings, an exchange outcome and a retry decision. Each function is pure and maps numbers
 * through a small table or switch. Any value past the table gets a fallback word, so an unexpected
 * code still yields text instead of reading out of bounds.
 */
#include "downloader/link/trace_text.h"

#include <cstdio>

#include "downloader/link/result_codes.h"

namespace dravik {

std::string TraceHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Three characters a byte covers two digits and a separator; the last byte needs no separator.
  text.reserve(bytes.size() * 3);
  for (const uint8_t byte : bytes) {
    // A space goes before every byte but the first, so there is no trailing blank: {0x7E, 0x01}
    // becomes "7e 01".
    if (!text.empty()) text += ' ';
    // High nibble first, then low: 0x6F gives '6', then 'f'.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string TracePortStatus(const PortStatus& status) {
  static constexpr const char* kKinds[] = {
      "ok",       "not found", "in use", "access denied", "not a serial port",
      "not kept", "gone",      "failed"};
  const auto kind = static_cast<size_t>(status.error);
  // kKinds is indexed by PortError's declaration order, so the two must stay in step. A value at
  // or past 8 falls back to "failed", as static_cast<PortError>(99) does in the tests.
  std::string text = kind < std::size(kKinds) ? kKinds[kind] : "failed";
  // A zero systemError means the port found the failure itself, so no number is shown.
  if (status.systemError != 0) text += " (system error " + std::to_string(status.systemError) + ")";
  return text;
}

std::string TraceLineSettings(uint32_t baudRate, uint8_t byteSize, uint8_t stopBits,
                              uint8_t parity) {
  static constexpr const char* kParities[] = {"none", "odd", "even", "mark", "space"};
  static constexpr const char* kStopBits[] = {"one", "one and a half", "two"};
  // A code outside its table prints "unknown" beside the raw number, e.g. parity 9 gives "parity 9
  // (unknown)".
  return std::to_string(baudRate) + " bit/s, " + std::to_string(byteSize) + " data bits, parity " +
         std::to_string(parity) + " (" + (parity < 5 ? kParities[parity] : "unknown") +
         "), stop bits " + std::to_string(stopBits) + " (" +
         (stopBits < 3 ? kStopBits[stopBits] : "unknown") + ")";
}

std::string TraceOutcome(int result, uint32_t status) {
  switch (result) {
    case RESULT_OK:
      return "ok";
    case RESULT_TIMEOUT:
      return "time-out";
    case RESULT_BAD_REPLY:
      return "bad reply";
    case RESULT_WRITE_FAILED:
      return "write failed";
    case RESULT_READ_FAILED:
      return "read failed";
    case RESULT_PANEL_STATUS: {
      char text[32];
      // Only the low byte of status is shown, as two lower-case hex digits: 0x11 gives "panel
      // status 0x11".
      std::snprintf(text, sizeof text, "panel status 0x%02x", static_cast<unsigned>(status & 0xFF));
      return text;
    }
    default:
      // A code with no words, such as RESULT_CANCELLED, prints as "result -900".
      return "result " + std::to_string(result);
  }
}

const char* TraceDecision(RetryDecision decision) {
  switch (decision) {
    case RetryDecision::Done:
      return "done";
    case RetryDecision::Retry:
      return "retry";
    case RetryDecision::GiveUp:
      return "give up";
    case RetryDecision::Unlock:
      return "unlock";
  }
  // Reached only for a value outside the four enumerators, since every case returns.
  return "?";
}

}  // namespace dravik
