// The host's signal handling, each case in a child process of its own: the
// end signals at a key wait, the interrupt key, the arithmetic traps and a
// broken pipe; and the real kelm ended by a signal, or killed, while its
// interpreter waits for a printer.
#include "platform/host/process/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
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

#include "platform/host/drives/host_paths.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/terminal/host_display.h"
#include "tests/support/host_doubles.h"
#include "tests/support/wait.h"

namespace kelm::host {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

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
  QuietServices console;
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

// --- The real kelm ended while its interpreter waits for a printer ---------

// The printer: a terminal device whose output is held off (a serial printer
// off line), so that the interpreter's job waits to be sent.
struct HeldOffPrinter {
  HeldOffPrinter() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    tcflow(slave, TCOOFF);
    path = ttyname(slave);
  }
  ~HeldOffPrinter() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

// The children of `pid`, as the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; in >> child;) children.push_back(child);
  return children;
}

// Whether the process `pid` ends within `timeout_ms` (or has ended).
bool EndsWithin(pid_t pid, int timeout_ms) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd ended{pidfd, POLLIN, 0};
  const bool done = poll(&ended, 1, timeout_ms) == 1;
  close(pidfd);
  return done;
}

// Whether `pid` has the file `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

struct KelmEndCase {
  int signal;
  bool handled;  // an end request (exit status 128 + N), else kelm dies of it
};

void PrintTo(const KelmEndCase& c, std::ostream* out) {
  *out << "SIG" << sigabbrev_np(c.signal) << (c.handled ? " (an end request)" : " (killed)");
}

class KelmEndedInAPrinterWaitTest : public testing::TestWithParam<KelmEndCase> {};

// However kelm ends, its interpreter ends with it, and the job that waited
// is never sent: a signal kelm handles is passed on as SIGTERM is; one that
// ends kelm outright reaches the interpreter as SIGTERM from the kernel.
// This test process takes the orphaned interpreter (as a subreaper) to see
// its end.
TEST_P(KelmEndedInAPrinterWaitTest, TheInterpreterEndsWithKelmAndPrintsNothing) {
  const KelmEndCase& c = GetParam();
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  HeldOffPrinter printer;
  ASSERT_FALSE(printer.path.empty());
  WriteFile(dir / "keys", "6\r");
  const std::string program = std::string(KELM_BINARY_DIR) + "/kelm";
  std::vector<std::string> environment = {
      "KELM_DRIVE_C=" + drive_c,       "KELM_LPT1=" + printer.path,       "HOME=" + dir.path(),
      "XDG_DATA_HOME=" + dir / "data", "XDG_STATE_HOME=" + dir / "state", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string keys = dir / "keys";
  const std::string out = dir / "out";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::fflush(nullptr);
  const pid_t kelm = fork();
  if (kelm == 0) {
    const int in = open(keys.c_str(), O_RDONLY);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(output, 1);
    dup2(output, 2);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  ASSERT_GT(kelm, 0);
  // The interpreter has the printer open: its job is about to wait, or waits.
  pid_t interpreter = 0;
  for (int looks = 0; looks < 20000 && interpreter == 0; ++looks) {
    for (const pid_t child : ChildrenOf(kelm)) {
      if (HoldsOpen(child, printer.path)) interpreter = child;
    }
    if (interpreter == 0) usleep(500);  // a look again, not a wait for a time
  }
  ASSERT_GT(interpreter, 0) << "the interpreter did not open the printer";
  kill(kelm, c.signal);
  const bool kelm_ended = EndsWithin(kelm, 10000);
  if (!kelm_ended) kill(kelm, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(kelm, &status, 0), kelm);
  // The interpreter, this process's child now when kelm did not reap it,
  // ends at once or never.
  const bool interpreter_ended = EndsWithin(interpreter, 10000);
  if (!interpreter_ended) kill(interpreter, SIGKILL);
  (void)waitpid(interpreter, nullptr, 0);  // ECHILD when kelm reaped it
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  const std::string output = ReadFile(out);
  ASSERT_TRUE(kelm_ended) << output;
  EXPECT_TRUE(interpreter_ended) << "the interpreter outlived kelm: " << output;
  // Nothing of the job was left for the printer to send once it is on line.
  int queued = -1;
  ASSERT_EQ(ioctl(printer.slave, TIOCOUTQ, &queued), 0);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(output.find("copied"), std::string::npos) << output;
  EXPECT_EQ(output.find("Printing complete"), std::string::npos) << output;
  if (c.handled) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << output;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
}

INSTANTIATE_TEST_SUITE_P(RealKelm, KelmEndedInAPrinterWaitTest,
                         testing::Values(KelmEndCase{SIGKILL, false}, KelmEndCase{SIGUSR1, true},
                                         KelmEndCase{SIGUSR2, true}, KelmEndCase{SIGALRM, true},
                                         KelmEndCase{SIGVTALRM, true}, KelmEndCase{SIGPROF, true},
                                         KelmEndCase{SIGPWR, true},
                                         KelmEndCase{SIGRTMIN + 2, true}),
                         [](const testing::TestParamInfo<KelmEndCase>& named) {
                           const char* name = sigabbrev_np(named.param.signal);
                           return name != nullptr ? std::string(name)
                                                  : "RT" + std::to_string(named.param.signal);
                         });

}  // namespace
}  // namespace kelm::host
