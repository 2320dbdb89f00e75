// What the host's display, files and system call on the machine that holds
// them, given to each at its construction: HostMachine answers for the
// running program; a part made on its own (in a test) takes NoHooks(), for
// which each call does nothing.
#pragma once

#include "platform/host/printer/lpt1.h"

namespace kelm::host {

class HostHooks {
 public:
  // Acts on the signals that came since the last call (signals.h); for an
  // end request it does not return. Called where the files' reads are
  // interrupted by a signal and where an LPT1 job was stopped in a wait.
  virtual void ServiceSignals() {}
  // Writes what the files hold back for a redirected standard output:
  // called before the display or the system waits, writes to standard
  // output itself, starts a child or ends the process.
  virtual void FlushOutput() {}
  // Sets a regular file on standard input back to the first byte not yet
  // handed out (HostFiles::GiveBackInput): called before a child starts,
  // before a key is read from standard input directly, and at the end.
  virtual void GiveBackInput() {}
  // A byte of console output (DOS function 06h) to a redirected standard
  // output: true when the files hold it back with handle 1's bytes
  // (HostFiles::HoldConsoleOutput); false, the caller writes it.
  virtual bool HoldConsoleOutput(Byte character) {
    (void)character;
    return false;
  }
  // A child program has ended (or could not be started): the files let go
  // of what they held for it.
  virtual void AfterChild() {}
  // The process ends: every LPT1 job still open is given up (lpt1.h), as
  // no job that did not end well is left to print.
  virtual void EndPrinterJobs() {}
  // What ends the waits of an LPT1 job early (lpt1.h), asked for when a job
  // opens. A job stopped so is abandoned at once and ServiceSignals is
  // called; otherwise (the operator's break at the console) the request
  // fails as a device fault.
  virtual PrinterStop PrinterWaitStop() { return PrinterStop{}; }

 protected:
  ~HostHooks() = default;
};

// Hooks that do nothing, for a part made on its own.
HostHooks& NoHooks();

}  // namespace kelm::host
