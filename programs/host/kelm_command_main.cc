// kelm-command on the Linux host: the command interpreter that kelm runs as
// its child (or that a user runs alone). Builds the host machine as kelm
// does and ends the process with the interpreter's status.
//
// The same source is two programs: kelm-command, linked statically without
// the network printers and print queues, and kelm-command-net
// (KELM_NETWORK_BUILD), linked with the shared C library that name look-ups
// and libcups need. kelm-command hands a run whose LPT1 is such a
// destination to kelm-command-net, before anything else, with the same
// arguments and environment: the one kelm found beside itself and handed
// down, or for a kelm-command run on its own the one beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command/command.h"
#include "platform/host/host_machine.h"
#include "platform/host/process/program_name.h"
#include "platform/host/settings/host_config.h"
#include "platform/host/settings/host_settings.h"
#include "programs/host/install.h"

#ifndef KELM_VERSION
#define KELM_VERSION "unknown"
#endif
#ifndef KELM_LIBEXEC_FROM_BIN
#define KELM_LIBEXEC_FROM_BIN "../libexec/kelm"
#endif

namespace {

// One screen or less: 80 columns, at most 24 lines.
constexpr char kHelp[] =
    "Usage: kelm-command [/C COMMAND | --help | --version]\n"
    "The command interpreter that kelm runs to print, a DOS program on the Linux\n"
    "host. With /C it runs COMMAND and ends with its status (0 done, 1 failed);\n"
    "without, it shows the prompt C:\\> and reads commands until EXIT or the end\n"
    "of standard input.\n"
    "Commands:\n"
    "  COPY [/A|/B|/V] SOURCE DESTINATION\n"
    "                    copies a file byte for byte to a file or to the device\n"
    "                    LPT1, PRN, NUL or CON (a colon after it or not); from CON\n"
    "                    it copies what is typed up to Ctrl-Z (F6) and Enter, or\n"
    "                    redirected input up to Ctrl-Z or its end; Ctrl-C breaks it\n"
    "  EXIT              ends the interpreter\n"
    "  Any other command: \"Bad command or file name\".\n"
    "Settings (the environment, over the files kelm --help names; empty is unset):\n"
    "  KELM_DRIVE_C      the folder that is drive C:, default DATA/kelm/drive_c,\n"
    "                    where DATA is $XDG_DATA_HOME or ~/.local/share;\n"
    "                    KELM_DRIVE_D and so on for the other drive letters\n"
    "  KELM_LPT1         where LPT1: goes (the forms: kelm --help); default:\n"
    "                    appended to DATA/kelm/lpt1.prn\n"
    "  KELM_KEEP_SETUP   0 sends each job as it is, without the kept printer setup\n"
    "  KELM_DOS_VERSION  the DOS version told to programs, MAJOR.MINOR (5.00)\n"
    "See man kelm.\n";

}  // namespace

int main(int argc, char** argv) {
  // Also as kelm-command-net, and as the drive's COMMAND.COM.
  kelm::host::SetProgramName("kelm-command");
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelm-command %s\n", KELM_VERSION);
    return 0;
  }
#if !KELM_NETWORK_BUILD
  // Only the one kelm handed down, or the one beside an installed
  // kelm-command run on its own; never one beside a copy of this program in
  // a drive (TrustedNetworkInterpreter). Handed on in turn to the programs
  // this one runs.
  const char* handed_down = std::getenv(kelm::host::kNetworkInterpreterEntry);
  const std::string executable =
      handed_down != nullptr ? std::string()
                             : kelm::host::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  // The configuration files count as for kelm. kelm applied them to the
  // environment it hands its interpreter already, so an interpreter that
  // kelm started reads none: its own path may lead through a drive, and a
  // drive's content must not choose its settings.
  if (handed_down == nullptr) {
    const std::vector<std::string> refused = kelm::host::ApplyConfigFiles(
        {kelm::host::SystemConfigFile(executable), kelm::host::UserConfigFile()});
    for (const std::string& refusal : refused) {
      std::fprintf(stderr, "kelm-command: %s\n", refusal.c_str());
    }
    if (!refused.empty()) return 2;
  }
#endif
  // A printer destination that is refused is told when the copy starts.
  const kelm::host::HostSettings settings = kelm::host::HostSettings::FromEnvironment();
#if !KELM_NETWORK_BUILD
  const std::string network =
      kelm::host::TrustedNetworkInterpreter(handed_down, executable, KELM_LIBEXEC_FROM_BIN);
  if (handed_down == nullptr) setenv(kelm::host::kNetworkInterpreterEntry, network.c_str(), 1);
  // Without it the copy says that the network destinations are missing.
  if (!network.empty() && kelm::host::NeedsNetworkInterpreter(settings.printer.lpt1)) {
    execv(network.c_str(), argv);
  }
#endif
  if (!settings.version_refusal.empty()) {
    std::fprintf(stderr, "kelm-command: %s\n", settings.version_refusal.c_str());
    return 2;
  }
  kelm::host::HostOptions options;
  if (argc > 1) options.arguments.assign(argv + 1, argv + argc);
  kelm::host::HostMachine host(settings, options);
  const int status = kelm::CommandMain(host.machine());
  host.system().Terminate(static_cast<std::uint8_t>(status));
}
