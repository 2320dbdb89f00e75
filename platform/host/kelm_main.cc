// kelm on the Linux host: answers --help and --version, reads and checks
// the host settings, makes sure drive C: carries a command interpreter,
// builds the host machine and starts the printer format utility on it. The
// utility ends the process itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/format_utility.h"
#include "platform/host/host_machine.h"
#include "services/program.h"

#ifndef KELM_INSTALL_BINDIR
#define KELM_INSTALL_BINDIR ""
#endif
#ifndef KELM_VERSION
#define KELM_VERSION "unknown"
#endif
#ifndef KELM_LIBEXEC_FROM_BIN
#define KELM_LIBEXEC_FROM_BIN "../libexec/kelm"
#endif

namespace {

// One screen or less: 80 columns, at most 24 lines.
constexpr char kHelp[] =
    "Usage: kelm [--help | --version]\n"
    "Sets the page format of a PCL printer: choose one of six formats; kelm writes\n"
    "its setup line to C:\\FORMAT.RPT and its interpreter, kelm-command, copies\n"
    "that file to the printer LPT1:. Other arguments are the DOS command tail.\n"
    "Settings (environment variables; one that is set but empty is unset):\n"
    "  KELM_DRIVE_C      the folder that is drive C:, default DATA/kelm/drive_c,\n"
    "                    where DATA is $XDG_DATA_HOME or ~/.local/share;\n"
    "                    KELM_DRIVE_D and so on for the other drive letters\n"
    "  KELM_LPT1         where LPT1: goes: /FILE-OR-DEVICE, dir:/FOLDER, null:,\n"
    "                    socket://HOST[:PORT], ipp[s]://HOST[:PORT]/PATH,\n"
    "                    lp[:QUEUE]; default: appended to DATA/kelm/lpt1.prn\n"
    "  KELM_KEEP_SETUP   0 sends each job as it is, without the kept printer setup\n"
    "  KELM_DOS_VERSION  the DOS version told to programs, MAJOR.MINOR (5.00)\n"
    "Keys at the prompt: Left, Right, Home, End, Ctrl-Left, Ctrl-Right move;\n"
    "  Backspace, Del, Ctrl-End erase; Esc erases the entry; Insert switches insert\n"
    "  and overwrite; Ctrl-T shows the key labels; Enter takes the entry; Ctrl-C\n"
    "  or Ctrl-Break quits.\n"
    "Output: the dialogue on the terminal, or on standard output when that is\n"
    "  redirected; host reasons on standard error; see man kelm.\n"
    "Exit status: 0 printed, 1 the copy failed, 2 a setting refused, 3 a fatal\n"
    "  error report, 4 the operator's break, 255 a low-level failure, 128+N the\n"
    "  signal N.\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelm %s\n", KELM_VERSION);
    return 0;
  }
  // Every refused setting is told before anything else happens.
  const std::vector<std::string> refused = kelm::host::RefusedSettings();
  for (const std::string &refusal : refused) std::fprintf(stderr, "kelm: %s\n", refusal.c_str());
  if (!refused.empty()) return 2;

  kelm::host::HostOptions options;
  if (const std::string error = kelm::host::ReadHostOptions(argc, argv, &options); !error.empty()) {
    std::fprintf(stderr, "kelm: %s\n", error.c_str());
    return 2;
  }
  const std::string executable = kelm::host::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const std::string warning = kelm::host::ProvideCommandInterpreter(
      kelm::host::DriveMap::FromEnvironment(), executable, KELM_INSTALL_BINDIR);
  if (!warning.empty()) std::fprintf(stderr, "kelm: %s\n", warning.c_str());
  // The interpreter takes its network build from here, where kelm is
  // installed, and never from beside its own file, which may be a copy in
  // a drive (TrustedNetworkInterpreter). Set before the machine copies the
  // environment, so that every program run below kelm inherits it.
  setenv(kelm::host::kNetworkInterpreterEntry,
         kelm::host::NetworkInterpreter(executable, KELM_LIBEXEC_FROM_BIN).c_str(), 1);

  kelm::host::HostMachine host(options);
  kelm::StartProgram(host.machine(), kelm::RunFormatUtility);
}
