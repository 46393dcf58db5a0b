// The serial channel: open, set up, write a request, read one reply frame, close.
//
// Waits compare the time elapsed since the last byte moved with TimeOut, in
// unsigned 32-bit arithmetic, so the wrap of the millisecond counter after 49.7
// days neither ends a wait early nor makes it endless.

#include <string>
#include <vector>

#include "downloader/link/download_link.h"
#include "downloader/link/frame.h"
#include "downloader/link/port_name.h"
#include "downloader/link/result_codes.h"
#include "downloader/link/trace_text.h"

namespace dravik {

namespace {
constexpr uint32_t kQueueBytes = 4096;
// After a write that took nothing: a short rest instead of spinning on the port.
constexpr uint32_t kStalledWriteRestMs = 1;
}  // namespace

DownloadLink::DownloadLink(PortOpener& opener, Clock& clock, Window& window)
    : m_opener(opener), m_clock(clock), m_window(window) {}

int DownloadLink::OpenPort() {
  // At most one port is open; a handle left open would hold the device.
  m_hComm.reset();
  PortStatus opened;
  m_strPortName = PortDeviceName(m_env.PortNumber);
  m_hComm = m_opener.Open(m_strPortName, &opened);
  if (!m_hComm) {
    // An opener that failed without saying why still failed.
    const std::string what = "open " + m_strPortName;
    static_cast<void>(
        NotePort(opened.ok() ? PortStatus::Failed(PortError::Other) : opened, what.c_str()));
    return RESULT_PORT_FAILED;
  }
  if (Tracing()) Trace("open " + m_strPortName);
  // Queue sizes and time-outs are wishes the device may not grant; a port that
  // cannot take them still works, and the cause is kept.
  static_cast<void>(NotePort(m_hComm->SetQueueSizes(kQueueBytes, kQueueBytes), "queue sizes"));
  PortTimeouts timeouts;
  timeouts.ReadIntervalTimeout = m_env.TimeOut;
  timeouts.ReadTotalTimeoutMultiplier = m_env.TimeOut;
  static_cast<void>(NotePort(m_hComm->SetTimeouts(timeouts), "time-outs"));
  return 0;
}

int DownloadLink::ConfigurePort(int32_t baudRate, uint8_t byteSize, uint8_t stopBits,
                                uint8_t parity) {
  if (!m_hComm || baudRate <= 0) return RESULT_PORT_FAILED;
  LineState state;
  // A state that cannot be read is set from the defaults, as before.
  static_cast<void>(NotePort(m_hComm->GetLineState(state), "reading the line state"));
  state.BaudRate = static_cast<uint32_t>(baudRate);
  state.ByteSize = byteSize;
  state.StopBits = stopBits;
  state.Parity = parity;
  state.fParity = true;
  if (Tracing()) {
    Trace("line " + TraceLineSettings(state.BaudRate, byteSize, stopBits, parity));
  }
  return NotePort(m_hComm->SetLineState(state), "line settings") ? 0 : RESULT_PORT_FAILED;
}

PortStatus DownloadLink::NotePort(PortStatus status, const char* what) {
  if (status.ok()) return status;
  m_lastPortFailure = status;
  if (Tracing()) {
    Trace(std::string(what) + " failed: " + TracePortStatus(status));
  }
  return status;
}

int DownloadLink::ClosePort() {
  if (m_hComm && Tracing()) Trace("close " + m_strPortName);
  m_hComm.reset();
  return 0;
}

int DownloadLink::WriteBytes(const uint8_t* data, int16_t length) {
  if (!m_hComm || length < 0 || (data == nullptr && length > 0)) return RESULT_WRITE_FAILED;
  const uint32_t timeOut = m_env.TimeOut;
  uint32_t lastProgress = m_clock.TickCount();
  uint32_t offset = 0;
  uint32_t remaining = static_cast<uint32_t>(length);
  while (remaining > 0) {
    uint32_t written = 0;
    if (!NotePort(m_hComm->Write(data + offset, remaining, written), "write")) {
      return RESULT_WRITE_FAILED;
    }
    if (written >= remaining) break;
    if (written > 0) {
      remaining -= written;
      offset += written;
      lastProgress = m_clock.TickCount();
      continue;
    }
    if (m_clock.TickCount() - lastProgress > timeOut) {
      if (Tracing()) {
        Trace("time-out: the port took nothing for " +
              std::to_string(m_clock.TickCount() - lastProgress) + " ms, " +
              std::to_string(offset) + " of " + std::to_string(length) + " bytes written");
      }
      return RESULT_TIMEOUT;
    }
    m_clock.Sleep(kStalledWriteRestMs);
  }
  return 0;
}

int DownloadLink::ReadFrame(uint8_t* buffer, int16_t capacity) {
  if (!m_hComm) return RESULT_READ_FAILED;
  const uint32_t timeOut = m_env.TimeOut;
  const int stored = buffer == nullptr || capacity < 0 ? 0 : capacity;
  uint32_t lastByte = m_clock.TickCount();
  uint8_t header[kCommandOffset] = {};
  int count = 0;
  std::vector<uint8_t> traced;  // every byte of the frame, only while tracing
  for (;;) {
    uint8_t byte = 0;
    uint32_t got = 0;
    if (!NotePort(m_hComm->ReadByte(byte, got), "read")) {
      if (Tracing() && !traced.empty()) Trace("bytes before the failure: " + TraceHex(traced));
      return RESULT_READ_FAILED;
    }
    if (got == 0) {
      if (m_clock.TickCount() - lastByte > timeOut) {
        if (Tracing()) {
          Trace("time-out: nothing for " + std::to_string(m_clock.TickCount() - lastByte) +
                " ms" + (traced.empty() ? "" : " after " + TraceHex(traced)));
        }
        return RESULT_TIMEOUT;
      }
      continue;
    }
    lastByte = m_clock.TickCount();
    if (Tracing()) traced.push_back(byte);
    // Past the capacity the bytes are counted but not stored: the frame is read to
    // its announced end so that its rest does not become the next reply.
    if (count < stored) buffer[count] = byte;
    if (count < kCommandOffset) header[count] = byte;
    ++count;
    if (count <= kLengthFieldExcess) continue;
    if (count >= FrameLength(header)) {
      if (Tracing()) {
        Trace(count <= stored ? "reply " + TraceHex(traced)
                              : "reply longer than the " + std::to_string(stored) +
                                    " bytes expected: " + TraceHex(traced));
      }
      return count <= stored ? count : RESULT_BAD_REPLY;
    }
  }
}

}  // namespace dravik
