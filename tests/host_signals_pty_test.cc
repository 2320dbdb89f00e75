// The real kelm binary on a pseudo-terminal that the test owns, sent the
// signals and put through the terminal changes that happen to a program at
// its prompt: an end signal (SIGTERM, SIGHUP) closes the files and gives the
// terminal back; a crash signal gives the terminal back, the cursor left at
// the text, before the process dies; SIGINT from outside is a Ctrl-Break
// key; a stop gives the terminal back and the continue takes it over again
// with the screen drawn anew; a window resize draws the window anew for its
// size; a terminal that goes away ends kelm rather than leaving it spinning.
//
// kelm runs either as the foreground job of a stand-in shell (its own
// process group under a session leader that passes a hangup on, as an
// interactive shell does) or as the session leader itself (as a terminal
// emulator starts a command; its process group is then orphaned, and the
// kernel drops stop signals sent to it). The test plays the terminal: it
// answers each cursor-position query with the cursor of a small model of
// the screen, and reads the modes from the slave side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/program.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_dir.h"
#include "tests/support/terminal_model.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRows = 25;
constexpr int kColumns = 80;
const std::string kPrompt = "Please enter your choice: ?";
const std::string kSetupLine1 = "\x1b&l2a0O\x1b(s0p10H\r\n";
const std::string kSetupLine2 = "\x1b&l2a0O\x1b(s0p12H\r\n";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using kelm::test::PtyRead;
using kelm::test::ReadAll;
using kelm::test::RunDir;

using kelm::test::Position;

enum class Launch {
  kJob,            // the foreground job of a shell that passes a hangup on
  kJobNoHangup,    // the same, started with SIGHUP ignored (as under nohup)
  kJobNoTtou,      // the same, started with SIGTTOU ignored
  kSessionLeader,  // the session leader itself, its process group orphaned
};

const char* LaunchName(Launch launch) {
  switch (launch) {
    case Launch::kJob:
      return "job";
    case Launch::kJobNoHangup:
      return "job with the hangup ignored";
    case Launch::kJobNoTtou:
      return "job with SIGTTOU ignored";
    case Launch::kSessionLeader:
      return "session leader";
  }
  return "?";
}

// What the shell's wait found.
struct Ending {
  int status = -1;  // the wait status; -1 when kelm did not end in time
  long cpu_ms = 0;  // user and system time kelm used
};

pid_t g_job = 0;
int g_shell_done = -1;  // the stand-in shell's answer to a job control request
void PassHangupOn(int) {
  if (g_job > 0) kill(-g_job, SIGHUP);
}
// bg, asked by SIGUSR1: the shell takes the terminal back and continues
// the job in the background. fg, asked by SIGUSR2: it gives the terminal
// to the job and continues it. Each answers with a byte once done.
void ContinueInBackground(int) {
  tcsetpgrp(STDIN_FILENO, getpgrp());
  kill(-g_job, SIGCONT);
  (void)!write(g_shell_done, "b", 1);
}
void ContinueInForeground(int) {
  tcsetpgrp(STDIN_FILENO, g_job);
  kill(-g_job, SIGCONT);
  (void)!write(g_shell_done, "f", 1);
}

long CpuMs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

// kelm started on a new pty of 25 x 80, in the way `launch` says.
class KelmOnTerminal {
 public:
  KelmOnTerminal(const RunDir& dir, Launch launch) : launch_(launch) {
    const std::string binary = std::string(KELM_BINARY_DIR) + "/kelm";
    const std::vector<std::string> environment = dir.Environment();
    std::vector<const char*> env;
    for (const std::string& entry : environment) env.push_back(entry.c_str());
    env.push_back(nullptr);
    const char* argv[] = {"kelm", nullptr};
    int start[2];
    int report[2];
    int done[2];
    if (pipe2(start, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC) != 0) return;
    if (pipe2(done, O_CLOEXEC) != 0) return;
    session_.EmulateTerminal(kRows, kColumns);
    session_.Start(kRows, kColumns, [&] {
      close(start[1]);
      close(report[0]);
      close(done[0]);
      g_shell_done = done[1];
      char go = 0;
      while (read(start[0], &go, 1) < 0) {
      }
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // the crash cases leave no core file
      if (launch == Launch::kJobNoHangup) signal(SIGHUP, SIG_IGN);
      if (launch == Launch::kJobNoTtou) signal(SIGTTOU, SIG_IGN);
      if (launch != Launch::kSessionLeader) RunAsJob(binary.c_str(), argv, env.data(), report[1]);
      execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env.data()));
    });
    close(start[0]);
    close(report[1]);
    close(done[1]);
    report_ = report[0];
    shell_done_ = done[0];
    if (session_.pid() < 0) {
      close(start[1]);
      return;
    }
    child_ = session_.pid();
    if (session_.slave() >= 0) tcgetattr(session_.slave(), &before_);
    const char go = 1;
    (void)!write(start[1], &go, 1);
    close(start[1]);
    if (launch == Launch::kSessionLeader) {
      pid_ = child_;
    } else if (!ReadReport(&pid_, sizeof pid_, 10000)) {
      pid_ = -1;
    }
  }

  ~KelmOnTerminal() {
    if (pid_ > 0 && !ended_) kill(pid_, SIGKILL);
    if (report_ >= 0) close(report_);  // the session kills and reaps the session leader
    if (shell_done_ >= 0) close(shell_done_);
  }

  bool started() const { return pid_ > 0 && session_.slave() >= 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return session_.output(); }
  Position cursor() const { return session_.terminal()->cursor(); }

  void Type(const std::string& bytes) { EXPECT_TRUE(session_.Type(bytes)); }
  void Signal(int signal) { ASSERT_EQ(kill(pid_, signal), 0); }
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(session_.master(), TIOCSWINSZ, &size), 0);  // the kernel sends SIGWINCH
  }
  // The stand-in shell's bg and fg (a job of a shell only): true once done.
  bool ShellBg() { return AskShell(SIGUSR1); }
  bool ShellFg() { return AskShell(SIGUSR2); }

  // The terminal goes away, as when its window is closed.
  void CloseTerminal() { session_.CloseMaster(); }

  // Reads the terminal until `done` holds; false after `timeout_ms`.
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = Clock::now() + milliseconds(timeout_ms);
    while (!done()) {
      if (Clock::now() >= end) return false;
      Pump(10);
    }
    return true;
  }
  bool WaitForOutput(const std::string& needle, std::size_t from = 0, int timeout_ms = 10000) {
    return WaitUntil([&] { return output().find(needle, from) != std::string::npos; }, timeout_ms);
  }
  // Waits until kelm is past its timed sleeps and waits for a key.
  bool WaitForKeyWait() { return kelm::test::WaitUntilAtRest(pid_, kelm::test::kTimedSleeps); }

  termios Modes() const {
    termios now{};
    tcgetattr(session_.slave(), &now);
    return now;
  }
  bool Raw() const { return (Modes().c_lflag & ICANON) == 0; }
  bool ModesAsFound() const {
    const termios now = Modes();
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag &&
           now.c_oflag == before_.c_oflag && now.c_cc[VMIN] == before_.c_cc[VMIN];
  }
  bool Stopped() const {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid_) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T';
  }

  // Waits for kelm's end, reading the terminal meanwhile.
  Ending Finish(int timeout_ms = 10000) {
    Ending ending;
    const auto end = Clock::now() + milliseconds(timeout_ms);
    while (Clock::now() < end) {
      if (launch_ == Launch::kSessionLeader) {
        int status = 0;
        rusage usage{};
        if (wait4(child_, &status, WNOHANG, &usage) == child_) {
          session_.Reaped();
          child_ = -1;
          ending = {status, CpuMs(usage)};
          break;
        }
      } else if (ReadReport(&ending, sizeof ending, 0)) {
        break;
      }
      Pump(10);
    }
    if (ending.status != -1) {
      ended_ = true;
      while (Pump(0)) {
      }
    }
    return ending;
  }

 private:
  // In the forked session leader: starts kelm as its foreground job, sends
  // its pid, waits for it and sends the wait's outcome. Never returns.
  [[noreturn]] static void RunAsJob(const char* binary, const char* const* argv,
                                    const char* const* env, int report) {
    int go[2];
    if (pipe(go) != 0) _exit(126);
    const pid_t job = fork();
    if (job == 0) {
      close(go[1]);
      setpgid(0, 0);
      char byte = 0;
      while (read(go[0], &byte, 1) < 0) {
      }
      execve(binary, const_cast<char* const*>(argv), const_cast<char* const*>(env));
      _exit(127);
    }
    close(go[0]);
    setpgid(job, job);
    // As an interactive shell does: it may take the terminal back from the
    // background.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, job);
    g_job = job;
    signal(SIGUSR1, ContinueInBackground);
    signal(SIGUSR2, ContinueInForeground);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = PassHangupOn;
    struct sigaction current;
    sigaction(SIGHUP, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    (void)!write(go[1], "g", 1);
    (void)!write(report, &job, sizeof job);
    int status = 0;
    rusage usage{};
    while (wait4(job, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const Ending ending{status, CpuMs(usage)};
    (void)!write(report, &ending, sizeof ending);
    _exit(0);
  }

  bool AskShell(int signal) {
    if (launch_ == Launch::kSessionLeader || kill(child_, signal) != 0) return false;
    pollfd p{shell_done_, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, 10000) == 1 && read(shell_done_, &byte, 1) == 1;
  }

  bool ReadReport(void* into, std::size_t size, int timeout_ms) {
    pollfd p{report_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    return read(report_, into, size) == static_cast<ssize_t>(size);
  }

  // Reads what the terminal shows, answering cursor-position queries; false
  // when nothing more can come.
  bool Pump(int timeout_ms) {
    if (session_.master() < 0) {
      // Nothing can be read: wait for the end instead.
      if (launch_ == Launch::kSessionLeader) {
        if (child_ > 0) kelm::test::WaitForEnd(child_, timeout_ms);
      } else {
        pollfd p{report_, POLLIN, 0};
        (void)poll(&p, 1, timeout_ms);
      }
      return false;
    }
    return session_.Read(timeout_ms) == PtyRead::kData;
  }

  Launch launch_;
  pid_t child_ = -1;  // the session leader
  pid_t pid_ = -1;    // kelm
  int report_ = -1;
  int shell_done_ = -1;
  bool ended_ = false;
  termios before_{};
  kelm::test::PtySession session_;
};

// Waits for kelm's prompt, the cursor shown after it, then types `typed`
// and waits for its echo.
void AtPrompt(KelmOnTerminal& kelm, const std::string& typed) {
  ASSERT_TRUE(kelm.started());
  ASSERT_TRUE(kelm.WaitForOutput(kPrompt)) << kelm.output();
  const std::size_t prompt = kelm.output().rfind(kPrompt);
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[?25h", prompt)) << kelm.output();
  const Position entry = kelm.cursor();
  if (typed.empty()) return;
  kelm.Type(typed);
  const Position echoed{entry.row, entry.column + static_cast<int>(typed.size())};
  ASSERT_TRUE(kelm.WaitUntil([&] {
    return kelm.output().find(typed, prompt) != std::string::npos && kelm.cursor() == echoed;
  })) << kelm.output();
}

// After a stop: the screen drawn anew since `mark`, the prompt with the
// typed "12" and the cursor at `at_text`, the terminal raw again.
void TakenOverAgainWith12(KelmOnTerminal& kelm, std::size_t mark, const Position& at_text) {
  ASSERT_TRUE(kelm.WaitUntil([&] {
    const std::size_t prompt = kelm.output().find(kPrompt, mark);
    return prompt != std::string::npos && kelm.output().find("12", prompt) != std::string::npos &&
           kelm.cursor() == at_text && kelm.Raw();
  })) << "not taken over again: "
      << kelm.output().substr(mark);
}

// Backspace and Enter after "12": the run ends 0 with format 1 printed and
// the terminal as it was found.
void EndsWithFormat1(KelmOnTerminal& kelm, const RunDir& dir) {
  kelm.Type("\x7f\r");  // Backspace leaves 1
  const Ending ending = kelm.Finish();
  ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
  EXPECT_EQ(WEXITSTATUS(ending.status), 0);
  EXPECT_EQ(ReadAll(dir.Report()), kSetupLine1);
  EXPECT_TRUE(kelm.ModesAsFound());
}

// --- Signals that end kelm -------------------------------------------------

struct EndCase {
  int signal;
  bool handled;  // an end request (files closed, exit 128 + signal), else a crash
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << sigabbrev_np(c.signal) << (c.handled ? " (an end request)" : " (a crash)");
}

class EndingSignalTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndingSignalTest, GivesTheTerminalBackWithTheCursorAtTheText) {
  const EndCase& c = GetParam();
  RunDir dir;
  KelmOnTerminal kelm(dir, Launch::kJob);
  AtPrompt(kelm, "4");
  const Position at_text = kelm.cursor();
  ASSERT_NE(at_text, (Position{0, 0}));
  const std::size_t mark = kelm.output().size();
  kelm.Signal(c.signal);
  const Ending ending = kelm.Finish();
  ASSERT_NE(ending.status, -1) << "kelm did not end";
  if (c.handled) {
    ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
    EXPECT_EQ(WEXITSTATUS(ending.status), 128 + c.signal);
    // The setup file was opened before the prompt and closed without a line.
    EXPECT_TRUE(Exists(dir.Report()));
    EXPECT_EQ(ReadAll(dir.Report()), "");
  } else {
    ASSERT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
    EXPECT_EQ(WTERMSIG(ending.status), c.signal);
  }
  EXPECT_TRUE(kelm.ModesAsFound());
  const std::string after = kelm.output().substr(mark);
  EXPECT_NE(after.find("\x1b[r"), std::string::npos) << "the scrolling region stays set";
  EXPECT_NE(after.find("\x1b[?25h"), std::string::npos) << "the cursor stays hidden";
  EXPECT_EQ(kelm.cursor(), at_text) << "the cursor left the text";
}

INSTANTIATE_TEST_SUITE_P(KelmOnPty, EndingSignalTest,
                         testing::Values(EndCase{SIGTERM, true}, EndCase{SIGHUP, true},
                                         EndCase{SIGSEGV, false}, EndCase{SIGABRT, false},
                                         EndCase{SIGQUIT, false}),
                         [](const testing::TestParamInfo<EndCase>& named) {
                           return std::string(sigabbrev_np(named.param.signal));
                         });

// --- SIGINT ----------------------------------------------------------------

TEST(HostSignalsPtyTest, InterruptFromOutsideIsABreakKey) {
  RunDir dir;
  KelmOnTerminal kelm(dir, Launch::kJob);
  AtPrompt(kelm, "2");
  const std::size_t mark = kelm.output().size();
  kelm.Signal(SIGINT);
  ASSERT_TRUE(kelm.WaitForOutput("*Break*", mark)) << kelm.output();
  // The pause's text, drawn a word at a time.
  ASSERT_TRUE(kelm.WaitForOutput("Hit", mark)) << kelm.output();
  ASSERT_TRUE(kelm.WaitForOutput("system", kelm.output().find("Hit", mark))) << kelm.output();
  // The text is shown before the pause's delay, whose keys are discarded.
  ASSERT_TRUE(kelm.WaitForKeyWait());
  kelm.Type("x");
  const Ending ending = kelm.Finish();
  ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
  EXPECT_EQ(WEXITSTATUS(ending.status), kelm::exit_status::kBreak);
  EXPECT_EQ(ReadAll(dir.Report()), "");  // the entry was not taken
  EXPECT_TRUE(kelm.ModesAsFound());
}

// --- SIGTSTP and SIGCONT ---------------------------------------------------

struct StopCase {
  Launch launch;
  bool stops;  // false: the kernel drops the stop (orphaned process group)
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << LaunchName(c.launch) << (c.stops ? ", stops" : ", the stop dropped");
}

class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, GivesTheTerminalBackAndTakesItOverAgain) {
  const StopCase& c = GetParam();
  RunDir dir;
  KelmOnTerminal kelm(dir, c.launch);
  AtPrompt(kelm, "12");
  const Position at_text = kelm.cursor();
  ASSERT_TRUE(kelm.Raw());
  const std::size_t mark = kelm.output().size();
  kelm.Signal(SIGTSTP);
  if (c.stops) {
    ASSERT_TRUE(kelm.WaitUntil([&] { return kelm.Stopped(); })) << "kelm did not stop";
    EXPECT_TRUE(kelm.ModesAsFound()) << "stopped with the terminal raw";
    EXPECT_EQ(kelm.cursor(), at_text) << "the cursor left the text";
    kelm.Signal(SIGCONT);
  }
  // The screen drawn anew, prompt and typed text with it, the terminal raw.
  ASSERT_NO_FATAL_FAILURE(TakenOverAgainWith12(kelm, mark, at_text));
  EXPECT_FALSE(kelm.Stopped());
  ASSERT_NO_FATAL_FAILURE(EndsWithFormat1(kelm, dir));
}

INSTANTIATE_TEST_SUITE_P(KelmOnPty, StopTest,
                         testing::Values(StopCase{Launch::kJob, true},
                                         StopCase{Launch::kSessionLeader, false}),
                         [](const testing::TestParamInfo<StopCase>& named) {
                           return named.param.stops ? "Stopped" : "StopDropped";
                         });

// Stopped, then continued in the background (the shell's bg): the terminal
// is the shell's, and kelm writes nothing to it and leaves its modes alone;
// it stops again, as a background job that wants its terminal does, and the
// shell's fg brings the screen back. A shell sends no SIGCONT to a job that
// runs, so a kelm that went on running in the background would never learn
// of its fg. With SIGTTOU ignored the terminal lets a background process set
// its modes and write: kelm must hold back on its own.
class BackgroundTest : public testing::TestWithParam<Launch> {};

TEST_P(BackgroundTest, ContinuedInTheBackgroundStaysQuietUntilItIsTheForegroundJob) {
  RunDir dir;
  KelmOnTerminal kelm(dir, GetParam());
  AtPrompt(kelm, "12");
  const Position at_text = kelm.cursor();
  const std::size_t before_stop = kelm.output().size();
  kelm.Signal(SIGTSTP);
  ASSERT_TRUE(kelm.WaitUntil([&] { return kelm.Stopped(); })) << "kelm did not stop";
  // All it wrote before it stopped: the terminal given back (the region
  // reset, the cursor shown last).
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[r", before_stop)) << kelm.output().substr(before_stop);
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[?25h", kelm.output().find("\x1b[r", before_stop)))
      << kelm.output().substr(before_stop);
  const std::size_t mark = kelm.output().size();
  ASSERT_TRUE(kelm.ShellBg());
  // The continue has woken it (a SIGCONT resumes at once); it stops again.
  ASSERT_TRUE(kelm.WaitUntil([&] { return kelm.Stopped(); }))
      << "kelm went on in the background: " << kelm.output().substr(mark);
  EXPECT_EQ(kelm.output().substr(mark), "") << "drawn over the shell";
  EXPECT_TRUE(kelm.ModesAsFound()) << "the shell's terminal made raw";

  ASSERT_TRUE(kelm.ShellFg());
  ASSERT_NO_FATAL_FAILURE(TakenOverAgainWith12(kelm, mark, at_text));
  ASSERT_NO_FATAL_FAILURE(EndsWithFormat1(kelm, dir));
}

INSTANTIATE_TEST_SUITE_P(KelmOnPty, BackgroundTest,
                         testing::Values(Launch::kJob, Launch::kJobNoTtou),
                         [](const testing::TestParamInfo<Launch>& named) {
                           return named.param == Launch::kJob ? "Job" : "JobWithSigttouIgnored";
                         });

// --- Window resize ---------------------------------------------------------

// kelm keeps its 25 x 80 text memory and draws the window anew for its new
// size: no cursor move ever leaves the 6 x 20 window, and the entry goes on.
TEST(HostSignalsPtyTest, WindowResizeDrawsTheWindowAnewWithinItsSize) {
  RunDir dir;
  KelmOnTerminal kelm(dir, Launch::kJob);
  AtPrompt(kelm, "");
  const std::size_t mark = kelm.output().size();
  kelm.Resize(6, 20);
  // Every row of the window erased, then the view drawn.
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[6H\x1b[2K", mark)) << kelm.output().substr(mark);
  kelm.Type("2\r");
  const Ending ending = kelm.Finish();
  ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
  EXPECT_EQ(WEXITSTATUS(ending.status), 0);
  EXPECT_EQ(ReadAll(dir.Report()), kSetupLine2);
  EXPECT_TRUE(kelm.ModesAsFound());
  const std::string after = kelm.output().substr(mark);
  const std::regex cup("\x1b\\[([0-9]+)(;([0-9]+))?H");
  int moves = 0;
  for (auto m = std::sregex_iterator(after.begin(), after.end(), cup); m != std::sregex_iterator();
       ++m, ++moves) {
    EXPECT_LE(std::stoi((*m)[1]), 6) << m->str().substr(1);
    if ((*m)[3].matched) {
      EXPECT_LE(std::stoi((*m)[3]), 20) << m->str().substr(1);
    }
  }
  EXPECT_GT(moves, 6);
}

// --- The terminal goes away ------------------------------------------------

// With the terminal gone kelm's reads fail and a key wait answers Ctrl-Break:
// the break end (files closed, the pause finding no key, exit status 4). A
// hangup signal that comes first ends it as SIGHUP does (exit status 129);
// which comes first is the kernel's race, so both count where one is sent.
struct GoneCase {
  Launch launch;
  bool hangup_may_win;
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << LaunchName(c.launch); }

class TerminalGoneTest : public testing::TestWithParam<GoneCase> {};

TEST_P(TerminalGoneTest, EndsKelmWithoutSpinning) {
  const GoneCase& c = GetParam();
  RunDir dir;
  KelmOnTerminal kelm(dir, c.launch);
  AtPrompt(kelm, "4");
  const auto start = Clock::now();
  kelm.CloseTerminal();
  const Ending ending = kelm.Finish(5000);
  ASSERT_NE(ending.status, -1) << "kelm did not end after its terminal went away";
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
  const int status = WEXITSTATUS(ending.status);
  if (c.hangup_may_win) {
    EXPECT_TRUE(status == 128 + SIGHUP || status == kelm::exit_status::kBreak) << status;
  } else {
    EXPECT_EQ(status, kelm::exit_status::kBreak);
  }
  // A spin would have burnt the time between the hangup and the end.
  EXPECT_LT(ending.cpu_ms, 1000) << "took " << took << " ms";
  EXPECT_EQ(ReadAll(dir.Report()), "");
}

INSTANTIATE_TEST_SUITE_P(KelmOnPty, TerminalGoneTest,
                         testing::Values(GoneCase{Launch::kJob, true},
                                         GoneCase{Launch::kJobNoHangup, false},
                                         GoneCase{Launch::kSessionLeader, true}),
                         [](const testing::TestParamInfo<GoneCase>& named) {
                           std::string name = LaunchName(named.param.launch);
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

}  // namespace
