// A host failure as the answer of a driver of the stand-in's DOS kernel:
// the host's account (DosFailure::reason) is noted on the machine first,
// then the failure is the driver's refusal or fault. And for the few
// requests that the host makes outside the kernel (output held back and
// written later, a flush), the answer taken straight to the machine as
// the kernel would take it.
#pragma once

#include "platform/common/dos_kernel.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"

namespace kelm::host {

DriverAnswer AnswerOf(const DosFailure& failure, MachineServices& events);

// The answer taken to the machine: a fault enters the program's
// critical-error handler, a refusal leaves its extended error.
void Report(const DriverAnswer& answer, MachineServices& events);

}  // namespace kelm::host
