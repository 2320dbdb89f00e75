// The answer of a request that met a critical error. See machine_errors.h.
#include "platform/common/machine_errors.h"

namespace kelm {

DosResult MachineErrors::FailCritical(const CriticalError& fault) {
  extended_error.Note(CriticalErrorNumber(fault.code));
  RaiseCriticalError(fault);
  extended_error.Note(dos::kFailOnInt24);
  DosResult result;
  result.error = dos::kFailOnInt24;
  return result;
}

}  // namespace kelm
