// The host's signals, turned into what a DOS program knows. The handlers do
// only async-signal-safe work (a flag, a byte to the display's wake pipe,
// the terminal's signal-safe restore); what a signal asks for is done later
// in normal context by ServicePendingSignals, which the display's key wait
// and the system's waits on standard input call:
//   SIGINT from outside  a Ctrl-Break key (the keyboard buffer emptied first,
//                        as the BIOS does)
//   SIGTERM, SIGHUP      the program's end request at the next key wait
//                        (files closed, terminal given back, exit status
//                        128 + signal); a second one before that ends the
//                        process at once, terminal given back
//   SIGTSTP              terminal given back, then the process stops;
//   SIGCONT              after it, raw mode again and the screen redrawn
//                        (also when the stop was dropped, as it is for an
//                        orphaned process group)
//   SIGWINCH             the terminal's window drawn anew for its new size
//                        at the next wait (the text memory keeps its own)
//   SIGFPE               the program's divide (or overflow) trap when its
//                        entry is in vector 00h (04h), else a crash
//   SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGTRAP, SIGSYS, SIGQUIT and the other
//   signals that end a process by default: terminal given back, then the
//   signal's default action
//   SIGPIPE              ignored (a write to a closed pipe fails instead)
// A signal that the process was started with ignored stays ignored.
#pragma once

namespace kelm::host {

class HostDisplay;
class HostSystem;

// Installs the handlers for `display` and `system`, which must live until
// the process ends. REQUIRES: called once.
void InstallSignalHandlers(HostDisplay& display, HostSystem& system);

// Acts on the signals that arrived since the last call. Normal context only.
// May end the process (a termination signal).
void ServicePendingSignals();

}  // namespace kelm::host
