// The name that the host's own lines on standard error begin with
// ("kelm: ...", "kelm-command: ..."): the program's fixed name, which its
// main() sets, and never its argv[0], which for the interpreter that kelm
// runs is the drive's COMMAND.COM.
#pragma once

namespace kelm::host {

// Until SetProgramName, the name the process was started by.
const char* ProgramName();
// `name` must live as long as the process: a literal.
void SetProgramName(const char* name);

}  // namespace kelm::host
