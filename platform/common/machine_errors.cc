// The answer of a request that met a critical error. See machine_errors.h.
#include "platform/common/machine_errors.h"

namespace kelm {

DosResult MachineErrors::FailCritical(const CriticalError& fault) {
  const CriticalAnswer answer = CriticalAnswerOf(fault);
  extended_error.Note(answer.during);
  RaiseCriticalError(fault);
  extended_error.Note(answer.after);
  DosResult result;
  result.error = answer.after;
  return result;
}

DosResult MachineErrors::Fail(std::uint16_t error, std::uint16_t extended) {
  extended_error.Note(extended != dos::kOk ? extended : error);
  DosResult result;
  result.error = error;
  return result;
}

}  // namespace kelm
