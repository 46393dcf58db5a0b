/*
 * Implements CommApi over the real kernel32 serial functions and translates between the byte
 * port's LineState and PortTimeouts mirrors and the platform's DCB and COMMTIMEOUTS. Handles cross
 * the interface as integers and are cast back to HANDLE for each call. Every method makes exactly
 * one platform call and reports its success as a bool, leaving the reason for GetLastError to
 * fetch afterwards.
 */
#include "downloader/platform/win32/kernel32_comm.h"

#include "downloader/platform/win32/dcb_translation.h"

namespace dravik {

namespace {
HANDLE ToHandle(CommHandle handle) {
  // CommHandle is uintptr_t, so the pointer fits without loss in either direction.
  return reinterpret_cast<HANDLE>(handle);
}
}  // namespace

LineState LineStateFromDcb(const DCB& dcb) {
  LineState state;
  state.BaudRate = dcb.BaudRate;
  state.ByteSize = dcb.ByteSize;
  state.StopBits = dcb.StopBits;
  state.Parity = dcb.Parity;
  // DCB flags are bit-fields; comparing with zero turns each into a plain bool.
  state.fBinary = dcb.fBinary != 0;
  state.fParity = dcb.fParity != 0;
  state.fOutxCtsFlow = dcb.fOutxCtsFlow != 0;
  state.fOutxDsrFlow = dcb.fOutxDsrFlow != 0;
  // fDtrControl and fRtsControl are two-bit fields holding a mode, not a flag, so they are copied
  // as numbers.
  state.fDtrControl = static_cast<uint8_t>(dcb.fDtrControl);
  state.fDsrSensitivity = dcb.fDsrSensitivity != 0;
  state.fTXContinueOnXoff = dcb.fTXContinueOnXoff != 0;
  state.fOutX = dcb.fOutX != 0;
  state.fInX = dcb.fInX != 0;
  state.fErrorChar = dcb.fErrorChar != 0;
  state.fNull = dcb.fNull != 0;
  state.fRtsControl = static_cast<uint8_t>(dcb.fRtsControl);
  state.fAbortOnError = dcb.fAbortOnError != 0;
  state.XonLim = dcb.XonLim;
  state.XoffLim = dcb.XoffLim;
  state.XonChar = dcb.XonChar;
  state.XoffChar = dcb.XoffChar;
  state.ErrorChar = dcb.ErrorChar;
  state.EofChar = dcb.EofChar;
  state.EvtChar = dcb.EvtChar;
  return state;
}

void ApplyLineState(const LineState& state, DCB& dcb) {
  dcb.BaudRate = state.BaudRate;
  dcb.ByteSize = state.ByteSize;
  dcb.StopBits = state.StopBits;
  dcb.Parity = state.Parity;
  dcb.fBinary = state.fBinary;
  dcb.fParity = state.fParity;
  dcb.fOutxCtsFlow = state.fOutxCtsFlow;
  dcb.fOutxDsrFlow = state.fOutxDsrFlow;
  // Masked to the two bits the DCB field holds, so an out-of-range value cannot spill into
  // neighbouring bits.
  dcb.fDtrControl = state.fDtrControl & 3u;
  dcb.fDsrSensitivity = state.fDsrSensitivity;
  dcb.fTXContinueOnXoff = state.fTXContinueOnXoff;
  dcb.fOutX = state.fOutX;
  dcb.fInX = state.fInX;
  dcb.fErrorChar = state.fErrorChar;
  dcb.fNull = state.fNull;
  dcb.fRtsControl = state.fRtsControl & 3u;
  dcb.fAbortOnError = state.fAbortOnError;
  dcb.XonLim = state.XonLim;
  dcb.XoffLim = state.XoffLim;
  dcb.XonChar = state.XonChar;
  dcb.XoffChar = state.XoffChar;
  dcb.ErrorChar = state.ErrorChar;
  dcb.EofChar = state.EofChar;
  dcb.EvtChar = state.EvtChar;
}

COMMTIMEOUTS CommTimeoutsFrom(const PortTimeouts& timeouts) {
  // Value-initialised so any member not copied below starts at zero.
  COMMTIMEOUTS result{};
  result.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  result.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  result.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  result.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  result.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  return result;
}

CommHandle Kernel32Comm::CreateFileA(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                                     uint32_t creationDisposition, uint32_t flagsAndAttributes) {
  const HANDLE handle = ::CreateFileA(name, desiredAccess, shareMode, nullptr, creationDisposition,
                                      flagsAndAttributes, nullptr);
  // The platform's invalid value becomes the interface's own, which is what CommBytePort callers
  // compare against.
  if (handle == INVALID_HANDLE_VALUE) return kInvalidCommHandle;
  return reinterpret_cast<CommHandle>(handle);
}

bool Kernel32Comm::SetupComm(CommHandle handle, uint32_t inQueue, uint32_t outQueue) {
  return ::SetupComm(ToHandle(handle), inQueue, outQueue) != 0;
}

bool Kernel32Comm::SetCommTimeouts(CommHandle handle, const PortTimeouts& timeouts) {
  COMMTIMEOUTS native = CommTimeoutsFrom(timeouts);
  return ::SetCommTimeouts(ToHandle(handle), &native) != 0;
}

bool Kernel32Comm::GetCommState(CommHandle handle, LineState& state) {
  DCB dcb{};
  // GetCommState needs DCBlength set to the structure's size before the call.
  dcb.DCBlength = sizeof dcb;
  // On failure state is left unchanged.
  if (::GetCommState(ToHandle(handle), &dcb) == 0) return false;
  state = LineStateFromDcb(dcb);
  return true;
}

bool Kernel32Comm::SetCommState(CommHandle handle, const LineState& state) {
  // Every field the device reported is in state; the reserved ones stay zero.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ApplyLineState(state, dcb);
  return ::SetCommState(ToHandle(handle), &dcb) != 0;
}

bool Kernel32Comm::WriteFile(CommHandle handle, const uint8_t* data, uint32_t count,
                             uint32_t& written) {
  DWORD done = 0;
  // The count is passed up even when the call fails, so a partial transfer before an error is not
  // lost.
  const bool ok = ::WriteFile(ToHandle(handle), data, count, &done, nullptr) != 0;
  written = done;
  return ok;
}

bool Kernel32Comm::ReadFile(CommHandle handle, uint8_t* data, uint32_t count, uint32_t& read) {
  DWORD done = 0;
  const bool ok = ::ReadFile(ToHandle(handle), data, count, &done, nullptr) != 0;
  read = done;
  return ok;
}

bool Kernel32Comm::CloseHandle(CommHandle handle) {
  return ::CloseHandle(ToHandle(handle)) != 0;
}

uint32_t Kernel32Comm::GetLastError() {
  return ::GetLastError();
}

}  // namespace dravik
