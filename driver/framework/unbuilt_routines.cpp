// Stand-ins for entry points that are not written yet, so that the driver links and
// loads. Each dispatch routine refuses its request, the others do nothing; the file
// that defines the real routine takes its stand-in out of here.
#include "driver/framework/dispatch_routines.h"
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

REFUSING_DISPATCH(DispatchFlush)
