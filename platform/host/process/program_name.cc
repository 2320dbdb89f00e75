// The program's name for its lines; see program_name.h.
#include "platform/host/process/program_name.h"

#include <errno.h>
#include <unistd.h>

namespace kelm::host {
namespace {

// Null stands for "not set yet"; otherwise this is the caller's own pointer, with no copy of the
// text made.
const char* program_name = nullptr;

}  // namespace

const char* ProgramName() {
  return program_name != nullptr ? program_name : program_invocation_short_name;
}

void SetProgramName(const char* name) { program_name = name; }

void WriteStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too, as retrying a write that takes nothing could spin forever.
    if (n <= 0) return;
    // After 10 of 25 bytes are taken, the next pass writes the remaining 15.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kelm::host
