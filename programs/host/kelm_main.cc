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
#include "platform/host/drives/host_drive.h"
#include "platform/host/host_machine.h"
#include "platform/host/process/program_name.h"
#include "platform/host/settings/host_config.h"
#include "platform/host/settings/host_settings.h"
#include "platform/host/settings/shown_value.h"
#include "programs/host/install.h"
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

// One screen or less: 80 columns, at most 24 lines. The settings' files
// come between the two parts.
constexpr char kHelpStart[] =
    "Usage: kelm [--help | --version | --format N]\n"
    "Sets the page format of a PCL printer: choose one of six formats; kelm writes\n"
    "its setup line to C:\\FORMAT.RPT and its interpreter, kelm-command, copies\n"
    "that file to the printer LPT1:. --format N (1 to 6) chooses format N without\n"
    "the menu, as typing N and Enter. Other arguments are the DOS command tail.\n";
constexpr char kHelpSettings[] =
    "Settings: lines NAME=value in %s, then in\n"
    "  CONFIG/kelm/config (CONFIG is $XDG_CONFIG_HOME or ~/.config), then the\n"
    "  environment, each over the one before; one set but empty is unset:\n";
constexpr char kHelp[] =
    "  KELM_DRIVE_C      the folder that is drive C:, default DATA/kelm/drive_c,\n"
    "                    where DATA is $XDG_DATA_HOME or ~/.local/share;\n"
    "                    KELM_DRIVE_D and so on for the other drive letters\n"
    "  KELM_LPT1         where LPT1: goes: /FILE-OR-DEVICE, dir:/FOLDER, null:,\n"
    "                    socket://HOST[:PORT], ipp[s]://HOST[:PORT]/PATH,\n"
    "                    lp[:QUEUE]; default: appended to DATA/kelm/lpt1.prn\n"
    "  KELM_KEEP_SETUP   0 sends each job as it is, without the kept printer setup\n"
    "  KELM_DOS_VERSION  the DOS version told to programs, MAJOR.MINOR (5.00)\n"
    "Keys at the prompt: Left, Right, Home, End, Ctrl-Left, Ctrl-Right move;\n"
    "  Backspace, Del, Ctrl-End erase; Esc erases the entry; Insert: insert or\n"
    "  overwrite; Ctrl-T: key labels; Enter takes it; Ctrl-C or Ctrl-Break quits.\n"
    "Output: the dialogue on the terminal, or on standard output when that is\n"
    "  redirected; host reasons on standard error; see man kelm.\n"
    "Exit status: 0 printed, 1 the copy failed, 2 a setting refused, 3 a fatal\n"
    "  error report, 4 the break, 255 a low-level failure, 128+N the signal N.\n"
    "kelm-print [-f N] [FILE]... prints text files to LPT1 (see man kelm-print).\n";

}  // namespace

int main(int argc, char **argv) {
  kelm::host::SetProgramName("kelm");
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    const std::string system =
        kelm::host::SystemConfigFile(kelm::host::ExecutablePath(argc > 0 ? argv[0] : nullptr));
    std::fputs(kHelpStart, stdout);
    std::printf(kHelpSettings, system.empty() ? "no system file (a build tree)" : system.c_str());
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelm %s\n", KELM_VERSION);
    return 0;
  }
  // --format N is told with the settings, as one of them, and is not part of
  // the DOS command tail.
  int taken = 0;
  char choice = '\0';
  const std::string format_refused = kelm::host::ReadFormatOption(argc, argv, &taken, &choice);
  // The configuration files' settings join the environment first, so that
  // the settings, the machine and the interpreter all see them. Every
  // refused setting is told before anything else happens: a bad printer
  // destination before the operator has chosen a format rather than when
  // the copy starts.
  const std::string executable = kelm::host::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  std::vector<std::string> refused = kelm::host::ApplyConfigFiles(
      {kelm::host::SystemConfigFile(executable), kelm::host::UserConfigFile()});
  const kelm::host::HostSettings settings = kelm::host::HostSettings::FromEnvironment();
  if (!format_refused.empty()) refused.insert(refused.begin(), format_refused);
  for (std::string &refusal : settings.Refused()) refused.push_back(std::move(refusal));
  for (const std::string &refusal : refused) std::fprintf(stderr, "kelm: %s\n", refusal.c_str());
  if (!refused.empty()) return 2;

  kelm::host::HostOptions options;
  if (argc > 1 + taken) options.arguments.assign(argv + 1 + taken, argv + argc);
  if (choice != '\0') options.type_ahead = {choice, '\r'};
  const std::string warning =
      kelm::host::ProvideCommandInterpreter(settings.drives, executable, KELM_INSTALL_BINDIR);
  if (!warning.empty()) std::fprintf(stderr, "kelm: %s\n", warning.c_str());
  // The interpreter takes its network build from here, where kelm is
  // installed, and never from beside its own file, which may be a copy in
  // a drive (TrustedNetworkInterpreter). Set before the machine copies the
  // environment, so that every program run below kelm inherits it.
  setenv(kelm::host::kNetworkInterpreterEntry,
         kelm::host::NetworkInterpreter(executable, KELM_LIBEXEC_FROM_BIN).c_str(), 1);

  // The drives are kelm's own to find: a folder list handed down to the
  // programs below a run is no setting of kelm's.
  unsetenv(kelm::host::kDriveFoldersEntry);

  kelm::host::HostMachine host(settings, options);
  // With no setting naming the printer the job goes to a file, which the
  // user may not know: a completed run says where it went.
  if (const std::string &data = settings.printer.data_home;
      settings.printer.lpt1.destination()->kind == kelm::host::Lpt1Kind::kDefaultFile &&
      !data.empty()) {
    host.system().SetSuccessNote("the job went to " + kelm::host::ShownValue(data) +
                                 "/kelm/lpt1.prn; set KELM_LPT1 to choose a printer (kelm --help)");
  }
  kelm::StartProgram(host.machine(), kelm::RunFormatUtility);
}
