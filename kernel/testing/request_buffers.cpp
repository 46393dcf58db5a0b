/*
 * Chooses how a request's data reaches a driver and reads the caller's output back.
 * MethodForDevice and MethodForControlCode pick the transfer method, SetUpBuffers points the
 * request at the caller's vectors or a system copy before it is sent, and OutputAfterCompletion
 * takes the bytes the driver reported once it has completed. The neither and direct cases hand the
 * vectors' own storage to the driver, so they must outlive the request.
 */
#include "kernel/testing/request_buffers.h"

#include <algorithm>

namespace kmodel {

TransferMethod MethodForDevice(PDEVICE_OBJECT device) {
  // Buffered wins when both flags are set; with neither flag the caller's buffers go as they are.
  if (device->Flags & DO_BUFFERED_IO) return TransferMethod::Buffered;
  if (device->Flags & DO_DIRECT_IO) return TransferMethod::Direct;
  return TransferMethod::Neither;
}

TransferMethod MethodForControlCode(ULONG ioControlCode) {
  // The low two bits of a control code are its method: 0 is buffered, 3 is neither, and 1 and 2
  // (in and out direct) both map to Direct.
  switch (ioControlCode & 3) {
    case METHOD_BUFFERED:
      return TransferMethod::Buffered;
    case METHOD_NEITHER:
      return TransferMethod::Neither;
    default:
      return TransferMethod::Direct;
  }
}

void SetUpBuffers(IoRequest& request, TransferMethod method, CallerBuffers& caller,
                  bool controlRequest) {
  PIRP irp = request.Irp();
  // Example: 8 bytes of input and 32 of output give a 32-byte system buffer holding the 8 input
  // bytes; both empty gives no buffer at all.
  size_t systemSize = std::max(caller.input.size(), caller.output.size());
  switch (method) {
    case TransferMethod::Buffered:
      if (systemSize > 0) request.SetSystemBuffer(caller.input, systemSize);
      break;
    case TransferMethod::Neither:
      if (controlRequest) {
        request.Stack().Parameters.DeviceIoControl.Type3InputBuffer =
            caller.input.empty() ? nullptr : caller.input.data();
        irp->UserBuffer = caller.output.empty() ? nullptr : caller.output.data();
      } else {
        // A read or write has one data buffer: the input when the caller gave any (a write), else
        // the output (a read).
        std::vector<UCHAR>& data = caller.input.empty() ? caller.output : caller.input;
        irp->UserBuffer = data.empty() ? nullptr : data.data();
      }
      break;
    case TransferMethod::Direct:
      if (controlRequest) {
        if (!caller.input.empty()) request.SetSystemBuffer(caller.input, caller.input.size());
        irp->UserBuffer = caller.output.empty() ? nullptr : caller.output.data();
      } else {
        std::vector<UCHAR>& data = caller.input.empty() ? caller.output : caller.input;
        irp->UserBuffer = data.empty() ? nullptr : data.data();
      }
      break;
  }
}

std::vector<UCHAR> OutputAfterCompletion(const IoRequest& request, TransferMethod method,
                                         const CallerBuffers& caller) {
  // Nothing comes back before completion or after an error status; success and warning statuses
  // both return data.
  if (!request.Completed() || NT_ERROR(request.Status())) return {};
  // Example: Information 100 with 64 bytes of output room gives 64; the buffered case is also
  // capped by the system buffer's size.
  size_t count = std::min<size_t>(request.Information(), caller.output.size());
  if (method == TransferMethod::Buffered) {
    std::vector<UCHAR> system = request.SystemBuffer();
    count = std::min(count, system.size());
    return {system.begin(), system.begin() + static_cast<std::ptrdiff_t>(count)};
  }
  return {caller.output.begin(), caller.output.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace kmodel
