// Signal handling for the host machine; see signals.h.
#include "platform/host/signals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/host/host_display.h"
#include "platform/host/host_system.h"

namespace kelm::host {
namespace {

HostDisplay* g_display = nullptr;
HostSystem* g_system = nullptr;
int g_wake_fd = -1;

volatile std::sig_atomic_t g_break_pending = 0;
volatile std::sig_atomic_t g_end_signal = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_in_trap = 0;

void Wake() {
  if (g_wake_fd < 0) return;
  const char byte = 1;
  // Non-blocking: a full pipe already holds a wake-up.
  (void)!write(g_wake_fd, &byte, 1);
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
  Wake();
  errno = saved;
}

void OnEnd(int signal) {
  if (g_end_signal != 0) {
    DieOf(signal);  // the program did not come to its end request in time
    return;
  }
  const int saved = errno;
  g_end_signal = signal;
  Wake();
  errno = saved;
}

void OnStop(int);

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

bool StartedIgnored(int signal) {
  struct sigaction current;
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void Install(int signal, void (*handler)(int), int flags, bool keep_ignored) {
  if (keep_ignored && StartedIgnored(signal)) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers(HostDisplay& display, HostSystem& system) {
  g_display = &display;
  g_system = &system;
  g_wake_fd = display.WakeFd();
  display.SetWakeHandler(ServicePendingSignals);
  system.SetSignalService(ServicePendingSignals);

  // No SA_RESTART: a wait on standard input or the terminal returns EINTR
  // so that the request is acted on.
  Install(SIGINT, OnInterrupt, 0, true);
  Install(SIGTERM, OnEnd, 0, true);
  Install(SIGHUP, OnEnd, 0, true);
  Install(SIGTSTP, OnStop, 0, true);
  Install(SIGCONT, OnContinue, SA_RESTART, false);
  // The waits on the terminal and on standard input also watch the wake
  // pipe, so a resize needs no interrupted calls.
  Install(SIGWINCH, OnResize, SA_RESTART, false);
  Install(SIGPIPE, SIG_IGN, 0, false);
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGTRAP, SIGSYS}) {
    Install(signal, OnCrash, SA_RESETHAND | SA_NODEFER, false);
  }
  for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ}) {
    Install(signal, OnCrash, SA_RESETHAND | SA_NODEFER, true);
  }
  struct sigaction arithmetic;
  std::memset(&arithmetic, 0, sizeof arithmetic);
  arithmetic.sa_sigaction = OnArithmetic;
  arithmetic.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&arithmetic.sa_mask);
  sigaction(SIGFPE, &arithmetic, nullptr);
}

void ServicePendingSignals() {
  if (g_system == nullptr) return;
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
    if (g_display != nullptr && !g_system->InChild()) g_display->ResumeAfterStop();
  }
}

}  // namespace kelm::host
