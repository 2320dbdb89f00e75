// KELM.COM: the printer format utility on a real DOS machine.
#include "app/format_utility.h"
#include "platform/dos/dos_machine.h"
#include "services/program.h"

extern "C" void kelm_dos_main() {
  kelm::realdos::DosMachine dos;
  kelm::StartProgram(dos.machine(), kelm::RunFormatUtility);
}
