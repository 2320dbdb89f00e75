// The host's own lines on standard error: the name they begin with
// ("kelm: ...", "kelm-command: ..."), the program's fixed name, which its
// main() sets, and never its argv[0], which for the interpreter that kelm
// runs is the drive's COMMAND.COM; and their writing.
#pragma once

#include <string_view>

namespace kelm::host {

// Until SetProgramName, the name the process was started by.
const char* ProgramName();
// `name` must live as long as the process: a literal.
void SetProgramName(const char* name);

// Writes `line` (which holds its own line end) to standard error, all of it
// or as much as standard error takes: a write cut short by a signal goes
// on, a failure ends it, as nothing is left to tell it on.
void WriteStandardError(std::string_view line);

}  // namespace kelm::host
