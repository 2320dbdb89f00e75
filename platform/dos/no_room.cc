// The start's report when DOS gave the program a block too small for its
// image: the data area, whose stack lies at the image's end, leaves no room
// for the program, which is the start-up failure "Out of memory" (line end,
// message, line end; no location, no pause). This check of the start comes
// first, as nothing of the program can run without its stack: the report
// runs on the stack that DOS gave, at the top of the smaller block, before
// any object of the program exists and before anything has been taken
// over. Only the end under DOS 1, silent as the start makes it, comes
// before it: DOS 1 has no end with a status.
#include "platform/dos/gates.h"
#include "services/error_catalogue.h"
#include "services/program.h"

namespace kelm::realdos {
namespace {

// Each request made straight through its gate, with no object of the
// machine: DOS loads a .COM into a block with little more than 256 bytes
// past the file, which is all the stack there may be.
void Out(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    Registers r = Request(0x06);
    r.dx = static_cast<Byte>(*c);
    kelm_int21(&r);
  }
}

}  // namespace
}  // namespace kelm::realdos

extern "C" void kelm_dos_no_room() {
  using namespace kelm::realdos;
  Registers version = Request(0x30);
  kelm_int21(&version);
  if ((version.ax & 0xFF) < 2) {
    Registers end = Request(0x00);
    kelm_int20(&end);
    __builtin_unreachable();
  }
  Out("\r\n");
  Out(kelm::UnnumberedText(kelm::Unnumbered::kStartupOutOfMemory));
  Out("\r\n");
  EndProcess(kelm::exit_status::kFatalReport);
}
