#pragma once
// Plug and Play for the device (DispatchPnp is registered by driver entry), and the
// removal sequences it runs. PASSIVE_LEVEL; the Plug and Play manager sends one
// request at a time per device.

#include "driver/framework/device_extension.h"
#include "driver/kernel_api.h"

// Completion routine of a request forwarded synchronously: sets the event that is
// its context and keeps the request for the routine waiting on it.
IO_COMPLETION_ROUTINE SyncCompletion;

// Surprise removal: marks the device removed, stops its pipes, cancels its requests,
// drains every reference, withdraws the COM name and releases the USB
// configuration, then passes the request down.
NTSTATUS HandleSurpriseRemoval(PDEVICE_OBJECT deviceObject, PIRP irp);
// Removal: as surprise removal where that has not run, then detaches, frees what
// is left, deletes the device object and passes the request down.
NTSTATUS HandleRemoval(PDEVICE_OBJECT deviceObject, PIRP irp);

// Withdraws the COM name, releases the USB configuration and stops the four
// timers; idempotent. Always STATUS_SUCCESS.
NTSTATUS ReleaseDeviceResources(PDEVICE_OBJECT deviceObject);
