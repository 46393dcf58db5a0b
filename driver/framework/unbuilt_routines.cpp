// Stand-ins for entry points that are not written yet, so that the driver links and
// loads. Each dispatch routine refuses its request, the others do nothing; the file
// that defines the real routine takes its stand-in out of here.
#include "driver/framework/dispatch_routines.h"
#include "driver/framework/read_buffers.h"
#include "driver/framework/serial_routines.h"

namespace {

NTSTATUS Refuse(PIRP irp) {
  irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_NOT_IMPLEMENTED;
}

}  // namespace

#define REFUSING_DISPATCH(name)                          \
  NTSTATUS name(PDEVICE_OBJECT deviceObject, PIRP irp) { \
    UNREFERENCED_PARAMETER(deviceObject);                \
    return Refuse(irp);                                  \
  }

REFUSING_DISPATCH(DispatchCreate)
REFUSING_DISPATCH(DispatchClose)
REFUSING_DISPATCH(DispatchCleanup)
REFUSING_DISPATCH(DispatchRead)
REFUSING_DISPATCH(DispatchWrite)
REFUSING_DISPATCH(DispatchFlush)
REFUSING_DISPATCH(DispatchDeviceControl)
REFUSING_DISPATCH(DispatchInternalDeviceControl)
REFUSING_DISPATCH(DispatchPower)

// No request is ever queued or buffer allocated while the routines that would do so
// refuse, so there is nothing for these to do yet.
void CancelAllRequests(PDEVICE_OBJECT deviceObject) {
  UNREFERENCED_PARAMETER(deviceObject);
}

void FreeReadBuffers(PDEVICE_EXTENSION extension) {
  UNREFERENCED_PARAMETER(extension);
}

#define IDLE_DPC(name)                                                                \
  void name(PKDPC dpc, PVOID context, PVOID systemArgument1, PVOID systemArgument2) { \
    UNREFERENCED_PARAMETER(dpc);                                                      \
    UNREFERENCED_PARAMETER(context);                                                  \
    UNREFERENCED_PARAMETER(systemArgument1);                                          \
    UNREFERENCED_PARAMETER(systemArgument2);                                          \
  }

IDLE_DPC(OnReadTotalTimeout)
IDLE_DPC(OnReadIntervalTick)
IDLE_DPC(OnWriteTotalTimeout)
IDLE_DPC(OnRtsLowerTimer)
