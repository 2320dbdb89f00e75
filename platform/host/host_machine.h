// The Linux host machine: the display (HostDisplay) on the controlling
// terminal, the DOS kernel over the host's drivers (HostDrivers: the drive,
// PRN, the standard streams, CON), the files over that kernel (HostFiles)
// and the system (HostSystem), built from the host settings and the
// process's arguments and handed to a program as a kelm::Machine. main() owns one; nothing else is
// global except the signal handlers, which it installs.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/settings/host_settings.h"
#include "platform/host/terminal/host_display.h"
#include "platform/platform.h"

namespace kelm::host {

// What the command line gives the run, besides the settings.
struct HostOptions {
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

class HostMachine {
 public:
  HostMachine(const HostSettings& settings, const HostOptions& options);
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  Machine& machine() { return machine_; }
  HostDisplay& display() { return display_; }
  HostDrivers& drivers() { return drivers_; }
  HostFiles& files() { return files_; }
  HostSystem& system() { return system_; }

 private:
  // What the parts call on the machine, each call taken to the part that
  // owns it: the signals acted on, the output that the files hold back
  // written, the files held for a child let go, the printer's waits ended
  // by a signal or the break key, the host's reasons and the critical errors taken to the
  // system, and the console's needs to the display. The parts are made in
  // the order that their calls need: the display, then the system and the
  // drivers, each asking only the display while it is made.
  class Services final : public MachineServices {
   public:
    explicit Services(HostMachine& machine) : machine_(machine) {}
    void ServiceSignals() override;
    void ServiceEndRequest() override;
    void FlushOutput() override;
    void AfterChild() override;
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

  // The drivers' own ends still call on the display and the system (a
  // printer job finished, held output written and its failure noted), and
  // the signal handlers reach those two until the process ends: so the
  // drivers are declared after them and end first, the files (whose end
  // writes what is held) before the drivers. The system is given the
  // drivers and the files before they are made and uses them from its
  // first request on.
  StandardDescriptors standard_descriptors_;
  Services services_;
  HostDisplay display_;
  HostSystem system_;
  HostDrivers drivers_;
  HostFiles files_;
  Machine machine_;
};

}  // namespace kelm::host
