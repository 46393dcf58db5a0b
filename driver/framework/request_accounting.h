#pragma once
// Device-state checks and the outstanding-request count used by every dispatch
// routine. A routine that keeps its request, waits or sends work down takes its
// reference before it checks the device (AcquireIoReferenceIfReady): checked first,
// a request could pass the check just before removal marks the device, then take its
// reference after removal has drained the count, and run on a deleted device. Then
// CheckErrorAbort where the request is subject to error abort; the reference is
// released when the request is completed or passed on, or at once on refusal. A
// routine that finishes its request inline checks with CheckDeviceReady alone.
// All of these may be called at DISPATCH_LEVEL.

#include "driver/kernel_api.h"

// STATUS_DELETE_PENDING once removed; STATUS_UNSUCCESSFUL before start or while a
// removal is pending; else STATUS_SUCCESS. Changes nothing.
NTSTATUS CheckDeviceReady(PDEVICE_OBJECT deviceObject);
// With error abort on and an error recorded, any request but the query of the comm
// status gets Information 0 and Status STATUS_CANCELLED, and STATUS_CANCELLED is
// returned for the caller to complete it; otherwise STATUS_SUCCESS.
NTSTATUS CheckErrorAbort(PDEVICE_OBJECT deviceObject, PIRP irp);
void AcquireIoReference(PDEVICE_OBJECT deviceObject);
// Sets StopEvent when the count falls to 1 and RemoveEvent when it falls to 0;
// returns the new count.
LONG ReleaseIoReference(PDEVICE_OBJECT deviceObject);
// AcquireIoReference, then CheckDeviceReady; a refusal releases the reference again
// and is returned, success leaves the caller holding it.
NTSTATUS AcquireIoReferenceIfReady(PDEVICE_OBJECT deviceObject);
// For a request the routine keeps: AcquireIoReferenceIfReady, then CheckErrorAbort.
// A refusal completes the request (Information 0) with the status it returns, then
// gives the reference back; STATUS_SUCCESS leaves the caller holding it.
NTSTATUS AdmitRequest(PDEVICE_OBJECT deviceObject, PIRP irp);
