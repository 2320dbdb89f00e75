// The start's report when DOS gave the program a block too small for its
// image and stack (the low-level failure R6000): written on the stack that
// DOS gave, before any object of the program exists.
#include "platform/dos/dos_machine.h"
#include "services/error_catalogue.h"

namespace {

void Out(kelm::realdos::DosSystem& system, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) system.ConsoleOutput(static_cast<kelm::Byte>(*c));
}

}  // namespace

extern "C" void kelm_dos_no_room() {
  kelm::realdos::DosRequests requests;
  kelm::realdos::DosSystem system(requests);
  Out(system, "\r\n");
  Out(system, kelm::fragment::kRunTimeError);
  Out(system, kelm::LowLevelCode(kelm::LowLevel::kStackOverflow));
  Out(system, "\r\n");
  Out(system, kelm::LowLevelText(kelm::LowLevel::kStackOverflow));
  Out(system, "\r\n");
  system.Terminate(255);
}
