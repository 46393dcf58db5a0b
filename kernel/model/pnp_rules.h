#pragma once
// The verifier's rules for Plug and Play and power requests in a driver above the
// bus, checked where the request passes the driver (IoCallDriver, IoCompleteRequest,
// the completion walk), so that they hold whichever manager sent the request.

#include <optional>
#include <string>

#include "kernel/device_object.h"
#include "kernel/model/context.h"

namespace kmodel {

// Whether the device belongs to a driver above the bus (it was attached to a stack).
bool AboveTheBus(PDEVICE_OBJECT device);

// A dispatch routine is completing irp: what is wrong with that for a Plug and Play
// request a function driver must pass down, or one whose status it does not own.
std::optional<std::string> PnpCompletionProblem(const Frame& caller, PIRP irp);
// A dispatch routine passes irp on: a changed status on a request it does not handle.
std::optional<std::string> PnpPassProblem(const Frame& caller, PIRP irp);

}  // namespace kmodel
