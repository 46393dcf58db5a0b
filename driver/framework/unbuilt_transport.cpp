// Stand-in for the bulk-OUT transport until it is written: nothing is sent, so the
// caller keeps its request. Kept apart from the other stand-ins so that a test can
// link its own.
#include "driver/framework/bulk_transport.h"

NTSTATUS StartBulkWrite(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID buffer, ULONG length,
                        ULONG endpointAddress) {
  UNREFERENCED_PARAMETER(deviceObject);
  UNREFERENCED_PARAMETER(irp);
  UNREFERENCED_PARAMETER(buffer);
  UNREFERENCED_PARAMETER(length);
  UNREFERENCED_PARAMETER(endpointAddress);
  return STATUS_NOT_IMPLEMENTED;
}
