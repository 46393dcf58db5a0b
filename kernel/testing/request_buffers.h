#pragma once
// How the I/O manager hands a request's data to a driver, chosen by the target
// device's flags (reads and writes) or by the control code's transfer method:
// - buffered (DO_BUFFERED_IO, METHOD_BUFFERED, and every query- and set-information
//   request): AssociatedIrp.SystemBuffer, as long as the larger of input and output
//   (null when both are empty), holding the input; at completion without an error the
//   first Information bytes (at most the output length) are the caller's output;
// - neither (no flag, METHOD_NEITHER): the caller's buffers themselves,
//   Irp->UserBuffer for output and Type3InputBuffer for a control request's input;
// - direct (DO_DIRECT_IO, METHOD_IN_DIRECT / METHOD_OUT_DIRECT): the model has no
//   MDLs, so the data buffer is passed as Irp->UserBuffer (a control request's input
//   is buffered as with METHOD_BUFFERED).

#include <cstddef>
#include <vector>

#include "kernel/device_object.h"
#include "kernel/testing/io_request.h"

namespace kmodel {

enum class TransferMethod { Buffered, Direct, Neither };

TransferMethod MethodForDevice(PDEVICE_OBJECT device);
TransferMethod MethodForControlCode(ULONG ioControlCode);

// The caller's side of a request: input, and room for output.
struct CallerBuffers {
  std::vector<UCHAR> input;
  std::vector<UCHAR> output;
};

// Sets up the request's buffers for method; the caller's buffers must stay in place
// until the request completes. For a control request, input and output are separate;
// for a read or write, the data buffer is output (read) or input (write).
void SetUpBuffers(IoRequest& request, TransferMethod method, CallerBuffers& caller,
                  bool controlRequest);
// The caller's output after completion, as long as Information says (at most the
// output length).
std::vector<UCHAR> OutputAfterCompletion(const IoRequest& request, TransferMethod method,
                                         const CallerBuffers& caller);

}  // namespace kmodel
