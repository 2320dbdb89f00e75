// What the start's report needs from the catalogue when DOS gave the
// program a block too small for its image: the data area, whose stack lies
// at the image's end, leaves no room for the program, which is the start-up
// failure "Out of memory", with the exit status of a fatal report. The
// start (start.S) writes it itself, before any object of the program exists.
#include "platform/dos/gates.h"
#include "services/error_catalogue.h"
#include "services/program.h"

extern "C" {

const char* kelm_dos_no_room_text() {
  return kelm::UnnumberedText(kelm::Unnumbered::kStartupOutOfMemory);
}

const std::uint8_t kelm_dos_no_room_status = kelm::exit_status::kFatalReport;

}  // extern "C"
