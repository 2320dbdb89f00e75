// The host's signals, turned into what a DOS program knows. The handlers do
// only async-signal-safe work (a flag, a byte to the display's wake pipe,
// the terminal's signal-safe restore); what a signal asks for is done later
// in normal context by ServicePendingSignals, which the display's key wait
// and the system's waits on standard input call:
//   SIGINT from outside  a Ctrl-Break key (the keyboard buffer emptied first,
//                        as the BIOS does)
//   SIGTERM, SIGHUP      the program's end request at the next key wait,
//                        printer wait, read of a drive's file or write to
//                        the printer (files closed, a print job given up,
//                        terminal given back, exit status 128 + signal),
//                        passed on to a child program that runs; a second
//                        one before that ends the process at once, terminal
//                        given back (one that the parent passed on is not a
//                        second one), except while a print job is open or a
//                        child runs: the request is on its way then, and
//                        more change nothing
//   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO, SIGPWR
//   and the real-time signals: the same, being the other signals whose
//   default action ends a process without a core dump
//   SIGTSTP              terminal given back, then the process stops;
//   SIGCONT              after it, raw mode again and the screen redrawn
//                        (also when the stop was dropped, as it is for an
//                        orphaned process group), in the terminal's
//                        foreground only: continued in the background the
//                        process writes nothing and stops again (SIGTTOU,
//                        or SIGTTIN), as for a use of its terminal there
//   SIGWINCH             the terminal's window drawn anew for its new size
//                        at the next wait (the text memory keeps its own)
//   SIGFPE               the program's divide (or overflow) trap when its
//                        entry is in vector 00h (04h), else a crash
//   SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGTRAP, SIGSYS, SIGQUIT, SIGXCPU,
//   the signals that dump a core by default: terminal given back,
//   then the signal's default action. SIGQUIT stays the request for a core
//   to look at a hang with, except while a print job is open: there it is
//   an end request as SIGTERM is (status 128 + 3), so that the job is given
//   up rather than left half done; like SIGINT, it is ignored while a child
//   runs (Ctrl-\ at the terminal is the child's)
//   SIGPIPE              ignored (a write to a closed pipe fails instead)
//   SIGXFSZ              ignored (a write past the file-size limit fails
//                        with EFBIG instead)
// However the process ends (these, SIGKILL), a child program that runs is
// sent SIGTERM by the kernel (HostSystem::RunChild), so that kelm's
// interpreter never goes on printing after kelm has ended.
// A signal that the process was started with ignored stays ignored.
// Without a terminal (headless display) the handlers of SIGTSTP, SIGCONT,
// SIGWINCH and of the crash signals but SIGQUIT would have nothing to give
// back or redraw: they are not installed, and the default actions do the
// same.
#pragma once

#include "platform/host/printer/lpt1.h"

namespace kelm::host {

class HostDisplay;
class HostSystem;

// Installs the handlers for `display` and `system`, which must live until
// the process ends. REQUIRES: called once.
void InstallSignalHandlers(HostDisplay& display, HostSystem& system);

// Acts on the signals that arrived since the last call. Normal context only.
// May end the process (a termination signal).
void ServicePendingSignals();
// Acts on an end request alone (it ends the process), leaving the other
// signals for later. Normal context only.
void ServicePendingEnd();

// What ends the waits of LPT1's jobs in this process: an end signal; SIGINT
// from outside, which in a printer's wait is an end request (status 128 + 2)
// rather than a key; a Ctrl-C or Ctrl-Break key typed at the console, which
// is left as the next key for the program to read (as DOS looks for a
// break during device output; HostDisplay::BreakKeyWaiting); a terminal
// that is gone. A job stopped so fails with ECANCELED; ServicePendingSignals
// then ends the process for a signal. REQUIRES: InstallSignalHandlers first.
PrinterStop PrinterWaitStop();

}  // namespace kelm::host
