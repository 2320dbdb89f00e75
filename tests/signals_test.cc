// The host's signal handling, each case in a child process of its own: the
// end signals at a key wait, the interrupt key, the arithmetic traps and a
// broken pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/console_link.h"
#include "platform/host/host_display.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_files.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_system.h"
#include "platform/host/signals.h"
#include "tests/support/host_doubles.h"
#include "tests/support/wait.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Signals, each case in a child process of its own so that this process
// keeps its own signal handling. The display is headless (no terminal).

// Runs `body` in a child process (which ends with status 0 if `body`
// returns) and returns its wait status.
int RunInChild(const std::function<void()>& body, const std::function<void(pid_t)>& parent = {}) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  if (parent) parent(child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The trap handlers end the process with a status that names the trap.
class ExitingHandlers final : public ProgramHandlers {
 public:
  void CriticalErrorTrap(const CriticalError&) override { _exit(24); }
  void DivideErrorTrap(FarPtr) override { _exit(40); }
  void OverflowTrap(FarPtr) override { _exit(44); }
  void EndRequest(int signal) override { _exit(100 + signal); }
};

struct SignalRig {
  SignalRig() : display(Headless()), system(HostSystemSettings(), console) {
    InstallSignalHandlers(display, system);
  }
  static HostDisplay::Options Headless() {
    HostDisplay::Options options;
    options.tty_path = "/nonexistent/tty";
    return options;
  }
  HostDisplay display;
  NoConsole console;
  HostSystem system;
};

// A real division instruction (1 / x would be folded into comparisons).
__attribute__((noinline, no_sanitize("undefined"))) int Divide(int a, int b) { return a / b; }

TEST(HostSignals, TerminationEndsAtTheKeyWaitWithTheProgramsEndRequest) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  // Without the program's handlers: the terminal given back, status 128 + 15.
  int status = RunInChild([&] {
    dup2(input[0], 0);
    SignalRig rig;
    raise(SIGTERM);  // before the wait: acted on when the wait begins
    (void)rig.system.FlushAndReadKey();
    _exit(1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;

  // With them, SIGHUP arriving during the wait on standard input.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  status = RunInChild(
      [&] {
        dup2(input[0], 0);
        SignalRig rig;
        ExitingHandlers handlers;
        rig.system.SetProgramHandlers(&handlers);
        (void)!write(ready[1], "r", 1);
        (void)rig.system.FlushAndReadKey();
        _exit(1);
      },
      [&](pid_t child) {
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_TRUE(test::WaitUntilAtRest(child));  // in its wait on standard input
        kill(child, SIGHUP);
        // The signal ends the wait; should it not, a key ends it, late.
        if (!test::WaitForEnd(child)) (void)!write(input[1], "k", 1);
      });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100 + SIGHUP) << status;

  // A second termination signal before the first is acted on ends at once.
  status = RunInChild([&] {
    SignalRig rig;
    raise(SIGTERM);
    raise(SIGTERM);
    _exit(1);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  for (int fd : {input[0], input[1], ready[0], ready[1]}) close(fd);
}

// The printer's waits watch a pipe that is made at the first of them: a
// request that came before it ends that wait at once, and so does one that
// comes during it.
TEST(HostSignals, PrinterWaitEndsForARequestBeforeOrDuringIt) {
  int never[2];
  ASSERT_EQ(pipe(never), 0);
  for (const int signal : {SIGTERM, SIGINT}) {
    const int status = RunInChild([&] {
      SignalRig rig;
      raise(signal);
      const PrinterStop stop = PrinterWaitStop();
      _exit(WaitForPrinter(never[0], POLLIN, 5000, stop) == kWaitStopped ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal << " " << status;
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int status = RunInChild(
      [&] {
        SignalRig rig;
        const PrinterStop stop = PrinterWaitStop();
        (void)!write(ready[1], "r", 1);
        int result = 0;
        do {
          result = WaitForPrinter(never[0], POLLIN, 5000, stop);
        } while (result == 0);
        _exit(result == kWaitStopped ? 0 : 1);
      },
      [&](pid_t child) {
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_TRUE(test::WaitUntilAtRest(child));  // in the printer's wait
        kill(child, SIGTERM);
      });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {never[0], never[1], ready[0], ready[1]}) close(fd);
}

TEST(HostSignals, InterruptIsACtrlBreakKey) {
  const int status = RunInChild([] {
    SignalRig rig;
    raise(SIGINT);
    KeyCode key = 0xFFFF;
    if (!rig.display.PeekKey(false, &key) || key != kCtrlBreakKey) _exit(1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HostSignals, DivideErrorEntersTheTrapOnlyWhileItsEntryIsInTheVector) {
  int status = RunInChild([] {
    SignalRig rig;
    ExitingHandlers handlers;
    rig.system.SetProgramHandlers(&handlers);
    rig.system.SetVector(kDivideVector, rig.system.HandlerEntry(kDivideVector));
    volatile int zero = 0;
    volatile int dividend = 1000;
    std::printf("%d", Divide(dividend, zero));
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 40) << status;

  status = RunInChild([] {
    SignalRig rig;
    ExitingHandlers handlers;
    rig.system.SetProgramHandlers(&handlers);  // vector 00h is still the system's
    volatile int zero = 0;
    volatile int dividend = 1000;
    std::printf("%d", Divide(dividend, zero));
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE) << status;
}

TEST(HostSignals, BrokenPipeIsAFailedWriteNotAnEnd) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const int status = RunInChild([&] {
    dup2(out[1], 1);
    SignalRig rig;
    rig.system.ConsoleOutput('x');
  });
  close(out[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kelm::host
