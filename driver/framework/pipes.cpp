/*
 * Builds zeroed, tagged URBs from nonpaged pool and sends them for the pipe operations: reset,
 * abort and a halt of the bulk-IN endpoint. Every abort goes through Abort, which claims the
 * extension's single abort slot under AbortLock, sends only when the pipe's busy mark is set,
 * clears that mark and frees the slot on every path. Synchronous sends free their URB here. The
 * asynchronous abort hands its URB to SubmitUrbAsync and does not free it. HaltBulkIn chains an
 * abort and a SET_FEATURE request.
 */
#include "driver/framework/pipes.h"

#include "driver/framework/driver_globals.h"
#include "driver/framework/usb_requests.h"

namespace {

// ForCompletion sends through the timed synchronous submit and frees the URB afterwards; None
// hands the URB to SubmitUrbAsync and returns its status.
enum class AbortWait { ForCompletion, None };

// The length is the size of the whole URB structure. Zeroing it leaves every field the caller does
// not set at 0.
PURB AllocateUrb(USHORT function, USHORT length) {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, length, DRIVER_POOL_TAG));
  if (!urb) return nullptr;
  RtlZeroMemory(urb, length);
  urb->UrbHeader.Length = length;
  urb->UrbHeader.Function = function;
  return urb;
}

PURB PipeRequest(USHORT function, PUSBD_PIPE_INFORMATION pipe) {
  PURB urb = AllocateUrb(function, sizeof(_URB_PIPE_REQUEST));
  if (urb) urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
  return urb;
}

// Takes the right to issue the one abort; false while another caller has it.
bool BeginAbort(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  KeAcquireSpinLock(&extension->AbortLock, &irql);
  bool taken = !extension->AbortInProgress;
  if (taken) extension->AbortInProgress = TRUE;
  KeReleaseSpinLock(&extension->AbortLock, irql);
  return taken;
}

void EndAbort(PDEVICE_EXTENSION extension) {
  KIRQL irql;
  KeAcquireSpinLock(&extension->AbortLock, &irql);
  extension->AbortInProgress = FALSE;
  KeReleaseSpinLock(&extension->AbortLock, irql);
}

NTSTATUS SendAbort(PDEVICE_OBJECT deviceObject, PUSBD_PIPE_INFORMATION pipe, AbortWait wait) {
  PURB urb = PipeRequest(URB_FUNCTION_ABORT_PIPE, pipe);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  // The URB is not freed on this path; it stays with the asynchronous submission.
  if (wait == AbortWait::None) return SubmitUrbAsync(deviceObject, urb);
  NTSTATUS status = SubmitUrbSyncTimed(deviceObject, urb);
  ExFreePoolWithTag(urb, DRIVER_POOL_TAG);
  return status;
}

NTSTATUS Abort(PDEVICE_OBJECT deviceObject, ULONG endpointAddress, AbortWait wait) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // Another caller holds the abort, so this one reports success without looking at the pipe. That
  // is why the losers of a race send nothing.
  if (!BeginAbort(extension)) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  PUSBD_PIPE_INFORMATION pipe = FindPipe(extension, endpointAddress);
  // No pipe has this address. This is reported as STATUS_INSUFFICIENT_RESOURCES, and the slot is
  // still released below.
  if (!pipe) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else if (ReadULongNoFence(&pipe->PipeFlags) != 0) {
    status = SendAbort(deviceObject, pipe, wait);
    // Idle from now on, also when no abort could be sent.
    WriteULongNoFence(&pipe->PipeFlags, 0);
  }
  // Reached on every path after a successful BeginAbort. Without it, every later abort would
  // return STATUS_SUCCESS at once and send nothing.
  EndAbort(extension);
  return status;
}

}  // namespace

PUSBD_PIPE_INFORMATION FindPipe(PDEVICE_EXTENSION extension, ULONG endpointAddress) {
  // PipeTable may hold null entries, which are skipped. The scan runs in table order, so the
  // lowest slot with a matching address wins. The whole ULONG is compared, so 0x181 does not match
  // a pipe at 0x81.
  for (PUSBD_PIPE_INFORMATION pipe : extension->PipeTable) {
    if (pipe && pipe->EndpointAddress == endpointAddress) return pipe;
  }
  return nullptr;
}

NTSTATUS ResetPipe(PDEVICE_EXTENSION extension, PUSBD_PIPE_INFORMATION pipe) {
  if (!pipe) return STATUS_INVALID_PARAMETER;
  PURB urb = PipeRequest(URB_FUNCTION_RESET_PIPE, pipe);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  // Unlike an abort, a reset goes through SubmitUrbSync rather than the timed form.
  NTSTATUS status = SubmitUrbSync(extension->DeviceObject, urb);
  ExFreePoolWithTag(urb, DRIVER_POOL_TAG);
  return status;
}

NTSTATUS AbortPipe(PDEVICE_OBJECT deviceObject, ULONG endpointAddress) {
  return Abort(deviceObject, endpointAddress, AbortWait::ForCompletion);
}

NTSTATUS AbortPipeAgain(PDEVICE_OBJECT deviceObject, ULONG endpointAddress) {
  PUSBD_PIPE_INFORMATION pipe = FindPipe(ExtensionOf(deviceObject), endpointAddress);
  // Forcing the mark to 1 keeps Abort from treating the pipe as idle. Without a pipe, AbortPipe
  // then reports STATUS_INSUFFICIENT_RESOURCES.
  if (pipe) WriteULongNoFence(&pipe->PipeFlags, 1);
  return AbortPipe(deviceObject, endpointAddress);
}

NTSTATUS AbortPipeAsync(PDEVICE_OBJECT deviceObject, ULONG endpointAddress) {
  return Abort(deviceObject, endpointAddress, AbortWait::None);
}

NTSTATUS HaltBulkIn(PDEVICE_OBJECT deviceObject) {
  PDEVICE_EXTENSION extension = ExtensionOf(deviceObject);
  // The abort's status is kept. It is what the caller gets when the halt's URB cannot be
  // allocated, so an abort that failed never stops the halt from being tried.
  NTSTATUS status = AbortPipe(deviceObject, extension->BulkInAddress);
  PURB urb =
      AllocateUrb(URB_FUNCTION_SET_FEATURE_TO_ENDPOINT, sizeof(_URB_CONTROL_FEATURE_REQUEST));
  if (!urb) return status;
  // The pipe is checked only after the allocation, so the URB must be freed here before returning.
  if (!FindPipe(extension, extension->BulkInAddress)) {
    ExFreePoolWithTag(urb, DRIVER_POOL_TAG);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  urb->UrbControlFeatureRequest.FeatureSelector = USB_FEATURE_ENDPOINT_STALL;
  // Index carries the endpoint address, so for a bulk-IN endpoint at 0x81 the device sees index
  // 0x81.
  urb->UrbControlFeatureRequest.Index = static_cast<USHORT>(extension->BulkInAddress);
  urb->UrbControlFeatureRequest.UrbLink = nullptr;
  // From here the halt's status replaces the abort's, so an abort failure is hidden when the halt
  // succeeds.
  status = SubmitUrbSync(deviceObject, urb);
  ExFreePoolWithTag(urb, DRIVER_POOL_TAG);
  return status;
}
