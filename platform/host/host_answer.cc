// Host failures as driver answers; see host_answer.h.
#include "platform/host/host_answer.h"

namespace kelm::host {

DriverAnswer AnswerOf(const DosFailure& failure, MachineServices& events) {
  // Noted first: the critical-error handler ends the program.
  if (!failure.reason.empty()) events.NoteHostReason(failure.reason);
  if (failure.critical) return Faulted(failure.fault);
  return Refused(failure.error, failure.extended == failure.error ? dos::kOk : failure.extended);
}

void Report(const DriverAnswer& answer, MachineServices& events) {
  if (answer.critical) {
    (void)events.FailCritical(answer.fault);
  } else if (answer.error != dos::kOk) {
    (void)events.Fail(answer.error, answer.extended);
  }
}

}  // namespace kelm::host
