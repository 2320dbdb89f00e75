// What the host's parts ask of the machine that holds them, as one
// interface (MachineServices) that the machine gives each part at its
// construction: the console, the waits and the signals acted on in them,
// the output held back written before a wait, the one extended error and
// the critical errors, the host's reasons, a child's end. The drivers, the
// display and the system reach the rest of the machine only through it;
// what a part asks of the drivers themselves it asks of HostDrivers.
// HostMachine answers it for the running program, each call going to the
// part that owns it; a part made on its own (in a test) takes
// QuietServices, for which there is no console, no signal and no handler,
// and nothing is held back.
#pragma once

#include <string>

#include "platform/common/console_read.h"
#include "platform/common/machine_errors.h"
#include "platform/host/printer/lpt1.h"
#include "platform/platform.h"

namespace kelm::host {

// MachineErrors: the machine's one extended error, and the way into the
// program's critical-error handler (which only the system knows: whether
// its entry is in vector 24h). ConsoleKeys: the keyboard and teletype that
// CON reads and writes when the console is the controlling terminal.
class MachineServices : public MachineErrors, public ConsoleKeys {
 public:
  // --- The machine.
  // Acts on the signals that came since the last call (signals.h); for an
  // end request it does not return. Called where a read of the files is
  // interrupted by a signal and where an LPT1 job was stopped in a wait.
  virtual void ServiceSignals() {}
  // Acts on an end request (SIGTERM and the like) that came since the last
  // call, and on nothing else (a break from outside stays for the printer's
  // next write or wait, which takes it as an end request too); does not
  // return then. Called before each read of a drive's file, which never
  // waits, so that a long copy sees the request between its blocks.
  virtual void ServiceEndRequest() {}
  // Writes what the files hold back for a redirected standard output:
  // called before the display or the system waits, writes to standard
  // output itself, starts a child or ends the process.
  virtual void FlushOutput() {}
  // A child program has ended (or could not be started): the files let go
  // of what they held for it.
  virtual void AfterChild() {}
  // What ends the waits of an LPT1 job early (lpt1.h), asked for when a job
  // opens.
  virtual PrinterStop PrinterWaitStop() { return PrinterStop{}; }
  // The host's account of a failure (DosFailure::reason), for the line on
  // standard error at the end.
  virtual void NoteHostReason(const std::string& reason) { (void)reason; }
  // MachineErrors: no handler is entered.
  void RaiseCriticalError(const CriticalError& fault) override { (void)fault; }

  // --- The console. Teletype is only called when some descriptor is it.
  // True when `fd` is a terminal and the same device as the controlling
  // terminal that the display drives.
  virtual bool IsConsole(int fd) {
    (void)fd;
    return false;
  }
  // ConsoleKeys: without a console there are no keys (Ctrl-Break rather
  // than a wait for ever), and nothing is shown.
  KeyCode ReadKey() override { return kCtrlBreakKey; }
  void Teletype(Byte character) override { (void)character; }
  std::uint8_t CursorColumn() override { return 0; }
  // Discards every key waiting in the keyboard buffer.
  virtual void FlushKeys() {}
  // Gives the terminal back as it was found, for a child program; takes it
  // over again after the child and redraws it.
  virtual void SuspendForChild() {}
  virtual void ResumeAfterChild() {}
  // Writes out anything buffered and gives the terminal back for good.
  virtual void Shutdown() {}
  // Before a wait that is not for a key (a delay, the printer): shows the
  // screen as the program has it.
  virtual void ShowScreen() {}
  // Waits until `fd` has something to read (or its end), with the screen
  // shown first when nothing is there yet. False when, with
  // `break_is_input`, a Ctrl-Break reached the keyboard instead.
  virtual bool WaitForInput(int fd, bool break_is_input) {
    (void)fd;
    (void)break_is_input;
    return true;
  }

 protected:
  ~MachineServices() = default;
};

// The services of a part made on its own: nothing happens.
class QuietServices final : public MachineServices {};

// One QuietServices for the parts made on their own that take it by default.
MachineServices& NoServices();

}  // namespace kelm::host
