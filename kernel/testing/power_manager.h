#pragma once
// The power manager's system power requests to a device stack, as the system
// changes state. They go as its own device power requests (PoRequestPowerIrp) do:
// to the top of the stack from a system worker (PASSIVE_LEVEL for a DO_POWER_PAGABLE
// top device, DISPATCH_LEVEL otherwise), one system request at a time per stack,
// IoStatus.Status preset to STATUS_NOT_SUPPORTED. The action is the one the state
// implies (none for S0, sleep for S1-S3, hibernate, shutdown).
//
// Power requests can be completed by the bus at DISPATCH_LEVEL or held
// (BusDriver::Script with IRP_MJ_POWER), and PoRequestPowerIrp can be made to fail
// (FaultInjector::FailService(Service::RequestPowerIrp, status)).

#include <memory>

#include "kernel/device_object.h"
#include "kernel/power_types.h"
#include "kernel/testing/io_request.h"

namespace kmodel {

// Queues the request and returns it; Wait on it drives the model.
std::unique_ptr<IoRequest> SendSystemPower(PDEVICE_OBJECT device, UCHAR minor,
                                           SYSTEM_POWER_STATE state);
// Sends and waits; returns the final status.
NTSTATUS SetSystemPower(PDEVICE_OBJECT device, SYSTEM_POWER_STATE state);
NTSTATUS QuerySystemPower(PDEVICE_OBJECT device, SYSTEM_POWER_STATE state);

}  // namespace kmodel
