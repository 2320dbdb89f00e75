// The Linux host machine: the display (HostDisplay) on the controlling
// terminal, the files and drives (HostFiles) and the system (HostSystem),
// built from the process's arguments and environment and handed to a
// program as a kelm::Machine. main() owns one; nothing else is global
// except the signal handlers, which it installs.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_display.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/platform.h"

namespace kelm::host {

// What is read and checked before anything starts.
struct HostOptions {
  DosVersion version;
  std::vector<std::string> arguments;  // argv[1...]
  // Keys typed ahead for the program, as characters (CR for Enter): the
  // keyboard's first keys when standard input is the console, else standard
  // input's first bytes, ahead of its own.
  std::string type_ahead;
};

// kelm's --format N or --format=N in argv[1] (and argv[2]): the format
// chosen without the menu, as typing N and Enter at the prompt. Sets
// `*taken` to the number of arguments it took (0 when argv[1] is no
// --format) and `*choice` to N; returns "" or, for a value other than 1
// to 6 or none, the message to show before ending with status 2.
std::string ReadFormatOption(int argc, char** argv, int* taken, char* choice);

// Reads KELM_DOS_VERSION (default 5.00; set but empty is unset) and the
// arguments. Returns "" or, for a malformed setting, the message to show
// before ending with status 2.
std::string ReadHostOptions(int argc, char** argv, HostOptions* options);

// Checks every host setting that kelm and its interpreter read and that
// can be refused: KELM_DOS_VERSION, and KELM_LPT1 with the parser its port
// uses, so that a bad destination is told before the operator has chosen a
// format rather than when the copy starts. A setting that is set but empty
// counts as unset. Returns one line per refused setting, naming it, its
// value and the accepted forms; none when all are accepted.
std::vector<std::string> RefusedSettings();

// The host path of the running program (from /proc/self/exe, else
// `argv0`).
std::string ExecutablePath(const char* argv0);

// Whether the printer setting `lpt1` (KELM_LPT1, nullptr when unset) names a
// destination reached over the network or through the print system:
// socket://, ipp://, ipps://, lp. kelm-command is linked statically without
// them and hands such a run to kelm-command-net, its build with them.
bool NeedsNetworkInterpreter(const char* lpt1);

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
// COMMAND.COM): see host_machine.cc.
std::string TrustedNetworkInterpreter(const char* handed_down, const std::string& own_executable,
                                      const std::string& libexec_from_bin);

// Links the kelm-command found beside `executable` (or in `install_bindir`)
// into drive C: as COMMAND.COM when the drive has no COMMAND.COM in any
// case, as a boot disk carries one. A link to a file named kelm-command
// that is dangling or leads to another kelm-command is renewed; any other
// COMMAND.COM is the user's and stays. Returns "" or a warning for the user.
std::string ProvideCommandInterpreter(const DriveMap& drives, const std::string& executable,
                                      const std::string& install_bindir);

class HostMachine {
 public:
  explicit HostMachine(const HostOptions& options);
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  Machine& machine() { return machine_; }
  HostDisplay& display() { return display_; }
  HostFiles& files() { return files_; }
  HostSystem& system() { return system_; }

 private:
  // What the parts call on the machine, each call taken to the part that
  // owns it: the signals acted on, the output that the files hold back
  // written and their input given back, the files held for a child let go,
  // the printer's jobs given up and its waits ended by a signal or the
  // break key, the host's reasons and the critical errors taken to the
  // system, and the console's needs to the display. The parts are made in
  // the order that their calls need: the display, then the system and the
  // files, each asking only the display while it is made.
  class Events final : public HostEvents {
   public:
    explicit Events(HostMachine& machine) : machine_(machine) {}
    void ServiceSignals() override;
    void ServiceEndRequest() override;
    void FlushOutput() override;
    void GiveBackInput() override;
    void AfterChild() override;
    void EndPrinterJobs() override;
    PrinterStop PrinterWaitStop() override;
    void NoteHostReason(const std::string& reason) override;
    void RaiseCriticalError(const CriticalError& fault) override;
    bool IsConsole(int fd) override;
    KeyCode ReadKey() override;
    void Teletype(Byte character) override;
    std::uint8_t CursorColumn() override;
    void FlushKeys() override;
    void SuspendForChild() override;
    void ResumeAfterChild() override;
    void Shutdown() override;
    void ShowScreen() override;
    bool WaitForInput(int fd, bool break_is_input) override;

   private:
    HostMachine& machine_;
  };

  // Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so
  // that no file or terminal opened later takes a standard descriptor.
  struct StandardDescriptors {
    StandardDescriptors();
  };

  StandardDescriptors standard_descriptors_;
  Events events_;
  HostDisplay display_;
  HostSystem system_;
  HostFiles files_;
  Machine machine_;
};

}  // namespace kelm::host
