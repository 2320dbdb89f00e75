// The program's name for its lines; see program_name.h.
#include "platform/host/process/program_name.h"

#include <errno.h>

namespace kelm::host {
namespace {

const char* program_name = nullptr;

}  // namespace

const char* ProgramName() {
  return program_name != nullptr ? program_name : program_invocation_short_name;
}

void SetProgramName(const char* name) { program_name = name; }

}  // namespace kelm::host
