// The program's entry: the facade made on the machine, the start, the
// program run, and the normal end when it returns.
#include "services/program.h"

#include "services/services.h"

namespace kelm {

[[noreturn]] void StartProgram(Machine& machine, Program program) {
  Services services(machine);
  services.Start(program);
}

void Services::Start(Program program) {
  lifecycle_.Start();
  program(*this);
  EndProgram();
}

}  // namespace kelm
