// KELMCMD.COM: the command interpreter on a real DOS machine, ending with
// the interpreter's status.
#include "command/command.h"
#include "platform/dos/dos_machine.h"

extern "C" void kelm_dos_main() {
  kelm::realdos::DosMachine dos;
  const int status = kelm::CommandMain(dos.machine());
  dos.system().Terminate(static_cast<std::uint8_t>(status));
}
