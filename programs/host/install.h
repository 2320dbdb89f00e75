// What the host programs do about where they are installed: the running
// program's own path, the command interpreter that kelm links into drive
// C:, and the network build of the interpreter that kelm-command hands a
// run to. Used by the programs' main functions only, before the machine is
// built.
#pragma once

#include <string>

#include "platform/host/drives/host_paths.h"
#include "platform/host/printer/lpt1.h"

namespace kelm::host {

// The host path of the running program (from /proc/self/exe, else
// `argv0`).
std::string ExecutablePath(const char* argv0);

// Whether the printer setting `lpt1` names a destination reached over the
// network or through the print system: socket://, ipp://, ipps://, lp.
// kelm-command is linked statically without them and hands such a run to
// kelm-command-net, its build with them.
bool NeedsNetworkInterpreter(const Lpt1Setting& lpt1);

// kelm-command-net for the program at `executable` (kelm, or a
// kelm-command run on its own): beside it (a build tree), else in
// `libexec_from_bin` (kelm's libexec folder, relative to the bin folder).
// "" when there is none.
std::string NetworkInterpreter(const std::string& executable, const std::string& libexec_from_bin);

// The host environment entry in which kelm hands its kelm-command-net (the
// one NetworkInterpreter finds from kelm's own executable; "" for none) down
// to its interpreter and every program below it.
inline constexpr char kNetworkInterpreterEntry[] = "KELM_NETWORK_INTERPRETER";

// The kelm-command-net that a kelm-command at `own_executable` may hand its
// run to: the one `handed_down` names (the entry's value; nullptr when it is
// not set), else, for an interpreter run on its own, NetworkInterpreter for
// its own file when that file is named kelm-command. "" when there is none.
// Never one found from a copy of the interpreter elsewhere (a drive's
// COMMAND.COM): see install.cc.
std::string TrustedNetworkInterpreter(const char* handed_down, const std::string& own_executable,
                                      const std::string& libexec_from_bin);

// Links the kelm-command found beside `executable` (or in `install_bindir`)
// into drive C: as COMMAND.COM when the drive has no COMMAND.COM in any
// case, as a boot disk carries one. A link to a file named kelm-command
// that is dangling or leads to another kelm-command is renewed; any other
// COMMAND.COM is the user's and stays. Returns "" or a warning for the user.
std::string ProvideCommandInterpreter(const DriveMap& drives, const std::string& executable,
                                      const std::string& install_bindir);

}  // namespace kelm::host
