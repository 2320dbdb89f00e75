// Signal handling for the host machine; see signals.h.
#include "platform/host/process/signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/host/host_system.h"
#include "platform/host/terminal/host_display.h"

namespace kelm::host {
namespace {

HostDisplay* g_display = nullptr;
HostSystem* g_system = nullptr;
// The printer's waits watch the read end (PrinterWaitStop). Made when a
// printer wait first needs it: a run that waits for none makes no pipe.
int g_stop_read = -1;
volatile std::sig_atomic_t g_stop_write = -1;

volatile std::sig_atomic_t g_break_pending = 0;
volatile std::sig_atomic_t g_end_signal = 0;
// The end signal came from the parent process (kelm passing it on), and
// its copy from elsewhere or from the parent has come too.
volatile std::sig_atomic_t g_end_from_parent = 0;
volatile std::sig_atomic_t g_end_copy_seen = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_in_trap = 0;
// While a printer's wait looks at the keyboard, the wake handler leaves the
// end request and the break to that wait.
volatile std::sig_atomic_t g_in_printer_check = 0;
// For the print system's connection waits, which look at a flag, and the
// connection that its other waits are on.
int g_printer_cancel = 0;
volatile std::sig_atomic_t g_printer_connection = -1;

// Ends the print system library's wait on its connection, if there is one.
void BreakPrinterConnection() {
  const int fd = g_printer_connection;
  if (fd >= 0) (void)shutdown(fd, SHUT_RDWR);
}

void Wake() {
  if (g_display != nullptr) g_display->WakeFromSignal();
  const char byte = 1;
  // Non-blocking: a full pipe already holds a wake-up.
  if (const int fd = g_stop_write; fd >= 0) (void)!write(fd, &byte, 1);
}

void RestoreTerminal() {
  if (g_display != nullptr) g_display->RestoreFromSignal();
}

// The terminal given back, then the signal's default action.
void DieOf(int signal) {
  RestoreTerminal();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnInterrupt(int) {
  const int saved = errno;
  g_break_pending = 1;
  g_printer_cancel = 1;
  BreakPrinterConnection();
  Wake();
  errno = saved;
}

void OnEnd(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  // kelm passes an end signal on to its child, which may have had it
  // from elsewhere too (a signal to the process group, a hangup): one from
  // the parent and one from elsewhere, in either order, are one request.
  const int from_parent =
      info != nullptr && info->si_code == SI_USER && info->si_pid == getppid() ? 1 : 0;
  if (g_end_signal != 0) {
    if (from_parent != g_end_from_parent && g_end_copy_seen == 0) {
      g_end_copy_seen = 1;
      errno = saved;
      return;
    }
    // A print job is open, or a child runs that has the request passed on:
    // the request is on its way (the job is given up at its next write or
    // wait, the child's status comes back), and ending here would leave
    // the job half done. One more changes nothing.
    if (PrinterJob::AnyOpen() || (g_system != nullptr && g_system->InChild())) {
      errno = saved;
      return;
    }
    DieOf(signal);  // the program did not come to its end request in time
    return;
  }
  g_end_signal = signal;
  g_end_from_parent = from_parent;
  g_printer_cancel = 1;
  BreakPrinterConnection();
  if (g_system != nullptr) g_system->NoteEndSignal(signal);
  Wake();
  errno = saved;
}

void OnStop(int);

// Stops the process as the terminal would at its first use from the
// background: SIGTTOU, or SIGTTIN where that is ignored.
void StopForTerminal() {
  for (const int signal : {SIGTTOU, SIGTTIN}) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      raise(signal);
      return;
    }
  }
}

void InstallStopHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

void OnStop(int) {
  const int saved = errno;
  // While a child runs the terminal is already given back.
  const bool own_terminal = g_system == nullptr || !g_system->InChild();
  if (own_terminal) RestoreTerminal();
  DieOf(SIGTSTP);  // stops here; SIGCONT continues from this point
  InstallStopHandler();
  // The kernel drops a stop sent to an orphaned process group (kelm as the
  // session leader, or after its shell is gone): the process goes on without
  // SIGCONT, so the terminal is taken over again here in either case.
  if (own_terminal) {
    g_continued = 1;
    Wake();
  }
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  if (g_system == nullptr || !g_system->InChild()) {
    g_continued = 1;
    Wake();
  }
  errno = saved;
}

void OnResize(int) {
  // While a child runs the terminal is its own; the display reads the size
  // anew when it takes the terminal back.
  if (g_system != nullptr && g_system->InChild()) return;
  const int saved = errno;
  g_resized = 1;
  Wake();
  errno = saved;
}

void OnCrash(int signal) {
  // Installed with SA_RESETHAND: the default action is back already.
  RestoreTerminal();
  raise(signal);
}

// SIGQUIT: the request for a core to look at a hang with, except in the
// middle of a print job, which it would leave half done: there it is an
// end request as SIGTERM is (the job given up, status 128 + 3).
void OnQuit(int signal, siginfo_t* info, void* context) {
  if (PrinterJob::AnyOpen() || g_end_signal != 0) {
    OnEnd(signal, info, context);
    return;
  }
  DieOf(signal);
}

void OnArithmetic(int signal, siginfo_t* info, void*) {
  if (g_system != nullptr && g_in_trap == 0) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const FarPtr where = MakeFarPtr(static_cast<std::uint16_t>(address >> 16),
                                    static_cast<std::uint16_t>(address & 0xFFFF));
    const bool overflow = info->si_code == FPE_INTOVF;
    if (ProgramHandlers* handlers =
            g_system->TrapHandlers(overflow ? kOverflowVector : kDivideVector)) {
      // The trap's report runs from here and ends the process; a second
      // fault during it is a crash.
      g_in_trap = 1;
      if (overflow) {
        handlers->OverflowTrap(where);
      } else {
        handlers->DivideErrorTrap(where);
      }
    }
  }
  DieOf(signal);
}

struct sigaction Handler(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  return action;
}

struct sigaction Handler(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  return action;
}

// The signals that stay ignored when the process was started with them
// ignored (as a shell does for a program started in the background).
constexpr int kKeptIgnored[] = {SIGINT,  SIGTERM, SIGHUP,    SIGTSTP, SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// Besides SIGTERM and SIGHUP, the signals whose default action ends the
// process without a core dump: each is an end request as SIGTERM is (status
// 128 + N, passed on to a child that runs), so that a run they end gives
// its job up and ends its child with it rather than leaving the child to
// print after the run has ended. They, and the real-time signals, which
// end a process by default too, stay ignored as kKeptIgnored do.
constexpr int kOtherEndSignals[] = {SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                    SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR};

// Installs `action` with `flags` added for `signal`; with `keep_ignored`, a
// signal that the process was started with ignored stays ignored. Such a
// signal is installed and asked for in one call, and set back to ignored
// when it was: InstallSignalHandlers blocks these signals meanwhile, and
// setting one ignored drops it if it came in between.
void Install(int signal, struct sigaction action, int flags, bool keep_ignored) {
  action.sa_flags |= flags;
  sigemptyset(&action.sa_mask);
  struct sigaction before;
  if (sigaction(signal, &action, keep_ignored ? &before : nullptr) == 0 && keep_ignored &&
      before.sa_handler == SIG_IGN) {
    sigaction(signal, &before, nullptr);
  }
}

}  // namespace

void InstallSignalHandlers(HostDisplay& display, HostSystem& system) {
  g_display = &display;
  g_system = &system;
  display.SetWakeHandler(ServicePendingSignals);
  system.SetSignalService(ServicePendingSignals);

  sigset_t kept;
  sigemptyset(&kept);
  for (int signal : kKeptIgnored) sigaddset(&kept, signal);
  for (int signal : kOtherEndSignals) sigaddset(&kept, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&kept, signal);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &kept, &mask);
  // No SA_RESTART: a wait on standard input or the terminal returns EINTR
  // so that the request is acted on.
  Install(SIGINT, Handler(OnInterrupt), 0, true);
  Install(SIGTERM, Handler(OnEnd), 0, true);
  Install(SIGHUP, Handler(OnEnd), 0, true);
  for (int signal : kOtherEndSignals) Install(signal, Handler(OnEnd), 0, true);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    Install(signal, Handler(OnEnd), 0, true);
  }
  // The handlers of the stop, the continue, the resize and the crash
  // signals do nothing but look after the terminal: without one (headless)
  // they would act exactly as the default actions do, and are not installed.
  const bool terminal = display.HasTerminal();
  if (terminal) {
    Install(SIGTSTP, Handler(OnStop), 0, true);
    Install(SIGCONT, Handler(OnContinue), SA_RESTART, false);
    // The waits on the terminal and on standard input also watch the wake
    // pipe, so a resize needs no interrupted calls.
    Install(SIGWINCH, Handler(OnResize), SA_RESTART, false);
  }
  Install(SIGPIPE, Handler(SIG_IGN), 0, false);
  // A file that reaches the file-size limit (ulimit -f) fails the write with
  // EFBIG, as a full disk does, so that the request fails and is reported
  // (an LPT1 job is then given up) rather than the process killed mid-job.
  Install(SIGXFSZ, Handler(SIG_IGN), 0, false);
  if (terminal) {
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGTRAP, SIGSYS}) {
      Install(signal, Handler(OnCrash), static_cast<int>(SA_RESETHAND | SA_NODEFER), false);
    }
    Install(SIGXCPU, Handler(OnCrash), static_cast<int>(SA_RESETHAND | SA_NODEFER), true);
  }
  // With a terminal or without: a print job may be open either way.
  Install(SIGQUIT, Handler(OnQuit), 0, true);
  Install(SIGFPE, Handler(OnArithmetic), SA_NODEFER, false);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void ServicePendingEnd() {
  if (g_system == nullptr || g_in_printer_check != 0) return;
  if (const int signal = g_end_signal; signal != 0) g_system->EndForSignal(signal);
}

void ServicePendingSignals() {
  if (g_system == nullptr || g_in_printer_check != 0) return;
  if (const int signal = g_end_signal; signal != 0) g_system->EndForSignal(signal);
  if (g_break_pending != 0) {
    g_break_pending = 0;
    if (g_display != nullptr) {
      g_display->FlushKeys();
      g_display->InjectKey(kCtrlBreakKey);
    }
  }
  if (g_resized != 0) {
    g_resized = 0;
    if (g_display != nullptr) g_display->TerminalResized();
  }
  if (g_continued != 0) {
    g_continued = 0;
    if (g_display != nullptr && !g_system->InChild() && !g_display->ResumeAfterStop()) {
      // Continued in the background (bg): stopped again, as the terminal
      // stops a background job that uses it, so that the shell shows the
      // job as stopped for the terminal; the SIGCONT that the job's return
      // to the foreground brings (a shell sends none to a job that runs)
      // takes the terminal over. Where neither stop can be made (both
      // ignored, an orphaned process group, whose stops the kernel drops)
      // kelm stays quiet until a SIGCONT finds it in the foreground.
      StopForTerminal();
    }
  }
}

}  // namespace kelm::host

namespace kelm::host {
namespace {

// Whether a printer's wait must end (see signals.h).
bool PrinterStopRequested() {
  if (g_stop_read >= 0) {
    char bytes[64];
    while (read(g_stop_read, bytes, sizeof bytes) > 0) {
    }
  }
  if (g_end_signal != 0) return true;
  if (g_break_pending != 0) {
    // SIGINT from outside: in a printer's wait, an end request.
    g_break_pending = 0;
    g_end_signal = SIGINT;
    return true;
  }
  g_printer_cancel = 0;
  if (g_display == nullptr || g_display->KeyboardFd() < 0) return false;
  g_in_printer_check = 1;
  const bool break_key = g_display->BreakKeyWaiting();
  g_in_printer_check = 0;
  if (g_end_signal != 0 || g_break_pending != 0) return PrinterStopRequested();
  // A terminal that is gone sends no break any more: the wait ends as for
  // one, and the next key read answers Ctrl-Break.
  return break_key || g_display->TerminalLost();
}

// The read end of the stop pipe, made at the first printer wait.
int StopPipe() {
  int fds[2];
  if (g_stop_read < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    g_stop_read = fds[0];
    g_stop_write = fds[1];
    // A request that came before the pipe was there is in it too, so that
    // the wait ends at once.
    if (g_end_signal != 0 || g_break_pending != 0) {
      const char byte = 1;
      (void)!write(fds[1], &byte, 1);
    }
  }
  return g_stop_read;
}

}  // namespace

PrinterStop PrinterWaitStop() {
  PrinterStop stop;
  stop.late_fd = StopPipe;
  stop.fds[1] = g_display != nullptr ? g_display->KeyboardFd() : -1;
  stop.requested = PrinterStopRequested;
  stop.cancel = &g_printer_cancel;
  stop.connection = &g_printer_connection;
  return stop;
}

}  // namespace kelm::host
