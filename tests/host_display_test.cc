// HostDisplay on a pseudo-terminal this test owns (forkpty): the display runs
// in a child whose controlling terminal is the pty, the test plays the
// terminal on the master side (answering the cursor query late or never,
// typing ahead, answering the cursor-style request or not) and checks the
// modes on the slave and the shape given back afterwards. Also the headless
// display, for runs without any terminal.
#include "platform/host/terminal/host_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/pty_session.h"
#include "tests/support/wait.h"

namespace kelm::host {
namespace {

using Clock = std::chrono::steady_clock;

// A child process running `body` with the pty as its controlling terminal.
// What `body` returns comes back through a pipe.
class PtyChild {
 public:
  explicit PtyChild(const std::function<std::string()>& body, const char* term = "xterm")
      : PtyChild(false, term, body) {}
  // A child that waits for Go() before it runs `body`, so that the test can
  // look at the terminal as the child finds it.
  struct Gated {};
  PtyChild(Gated, const std::function<std::string()>& body) : PtyChild(true, "xterm", body) {}
  ~PtyChild() {
    if (results_ >= 0) close(results_);
    if (gate_ >= 0) close(gate_);
  }
  // Lets a gated child run its body.
  void Go() {
    if (gate_ >= 0) close(gate_);
    gate_ = -1;
  }

  bool started() const { return session_.started(); }
  int slave() const { return session_.slave(); }
  const std::string& output() const { return session_.output(); }

  void Type(const std::string& bytes) { EXPECT_TRUE(session_.Type(bytes)); }
  // Reads the terminal's output until `needle` has appeared after `from`.
  bool WaitForOutput(const std::string& needle, std::size_t from = 0, int timeout_ms = 5000) {
    return session_.WaitForOutput(needle, from, timeout_ms);
  }
  // Waits for the child's result and its exit, reading the terminal meanwhile.
  std::string Finish(int timeout_ms = 5000) {
    std::string result;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      session_.Read(0);
      pollfd p{results_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buffer[256];
        const ssize_t n = read(results_, buffer, sizeof buffer);
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
      }
      if (Clock::now() >= end) return "timeout: " + result;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    int status = 0;
    if (!session_.Wait(static_cast<int>(left.count()), &status)) return "no exit: " + result;
    session_.Read(0);
    return result;
  }

 private:
  PtyChild(bool gated, const char* term, const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    int gate[2] = {-1, -1};
    if (gated && pipe(gate) != 0) return;
    session_.Start(24, 80, [&] {
      close(fds[0]);
      if (gated) {
        close(gate[1]);
        char go = 0;
        while (read(gate[0], &go, 1) < 0) {
        }
      }
      setenv("TERM", term, 1);
      const std::string result = body();
      const ssize_t ignored = write(fds[1], result.data(), result.size());
      (void)ignored;
      _exit(0);
    });
    close(fds[1]);
    results_ = fds[0];
    if (gated) {
      close(gate[0]);
      gate_ = gate[1];
    }
  }

  test::PtySession session_;
  int results_ = -1;
  int gate_ = -1;
};

std::string KeyList(HostDisplay& display, int count) {
  std::string out;
  char buffer[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "%04X ", display.ReadKey(true));
    out += buffer;
  }
  return out;
}

TEST(HostDisplayPtyTest, TypeAheadSurvivesALateCursorReport) {
  PtyChild child(PtyChild::Gated{}, [] {
    HostDisplay::Options options;
    options.report_wait_ms = 2000;
    HostDisplay display(options);
    const CursorState cursor = display.GetCursor();
    const VideoState state = display.GetState();
    std::string result = std::to_string(display.HasTerminal()) + " " + std::to_string(state.rows) +
                         "x" + std::to_string(state.columns) + " " + std::to_string(cursor.row) +
                         "," + std::to_string(cursor.column) + " ";
    result += KeyList(display, 5);
    display.Shutdown();
    return result;
  });
  ASSERT_TRUE(child.started());
  child.Type("x");                        // typed before the display even set raw mode
  ASSERT_TRUE(child.WaitForOutput("x"));  // its echo: the line discipline holds it
  child.Go();
  ASSERT_TRUE(child.WaitForOutput("\x1b[6n"));
  child.Type("ab\x1b[D");                               // typed while the query is out
  ASSERT_TRUE(test::WaitForInputTaken(child.slave()));  // and read before the answer
  child.Type("\x1b[5;10R");
  child.Type("c");
  EXPECT_EQ(child.Finish(), "1 24x80 4,9 2D78 1E61 3062 4B00 2E63 ");
}

TEST(HostDisplayPtyTest, UnansweredCursorQueryDoesNotHang) {
  PtyChild child([] {
    HostDisplay::Options options;
    options.report_wait_ms = 150;
    const auto start = Clock::now();
    HostDisplay display(options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const CursorState cursor = display.GetCursor();
    std::string result = std::to_string(cursor.row) + "," + std::to_string(cursor.column) +
                         (took.count() < 2000 ? " quick " : " slow ");
    display.WriteCell(3, 4, TextCell{'Z', 7});
    result += KeyList(display, 1);  // flushes the screen, then waits
    display.Shutdown();
    return result;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForOutput("\x1b[6n"));
  const std::size_t after_query = child.output().size();
  ASSERT_TRUE(child.WaitForOutput("Z", after_query));  // the key wait drew the screen
  child.Type("q");
  EXPECT_EQ(child.Finish(), "23,0 quick 1071 ");  // the bottom row
}

TEST(HostDisplayPtyTest, ModesAndScreenGivenBackAfterShutdown) {
  PtyChild child(PtyChild::Gated{}, [] {
    HostDisplay display;
    display.SetCursorShape(6, 7);
    display.SetCursorPosition(2, 3);
    display.WriteCell(2, 0, TextCell{'!', 7});
    display.Shutdown();
    display.Shutdown();  // idempotent
    return std::string(display.HasTerminal() ? "still" : "done");
  });
  ASSERT_TRUE(child.started());
  termios before{};
  ASSERT_EQ(tcgetattr(child.slave(), &before), 0);  // as the child finds them
  child.Go();
  ASSERT_TRUE(child.WaitForOutput("\x1b[6n"));
  termios raw{};
  ASSERT_EQ(tcgetattr(child.slave(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag, before.c_oflag);  // output processing as found
  child.Type("\x1b[1;1R");
  EXPECT_EQ(child.Finish(), "done");
  termios after{};
  ASSERT_EQ(tcgetattr(child.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  // The end sequence: full margins, cursor at the program's place, shown.
  const std::string& out = child.output();
  const std::size_t end = out.rfind("\x1b[r");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(out.find("\x1b[3;4H", end), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h", end), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // no alternate screen
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);      // no clear
}

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

struct ShapeCase {
  const char* name;
  const char* term;
  std::string answer;   // what the terminal answers to the style request
  std::string restore;  // the shape sequence every end must send
};

// The terminal's own cursor shape, asked at start just before the cursor
// query, is given back at each end: around a child, in the signal-time
// restore and at the end. Without an answer (tmux 3.3a), DECSCUSR 0, with no
// wait of its own. A late answer is neither a key nor the style, and keys
// typed around the answers keep their order.
TEST(HostDisplayPtyTest, CursorShapeOfTheTerminalGivenBack) {
  const std::string request = "\x1bP$q q\x1b\\";
  const ShapeCase cases[] = {
      {"answered", "xterm", "\x1bP1$r4 q\x1b\\", "\x1b[4 q"},
      {"answered, 8-bit ST", "xterm-256color", "\x1bP1$r6 q\x9c", "\x1b[6 q"},
      {"refused", "xterm", "\x1bP0$r\x1b\\", "\x1b[0 q"},
      {"not answered", "tmux-256color", "", "\x1b[0 q"},
      {"Linux console", "linux", "", "\x1b[?0c"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool linux_console = std::strcmp(c.term, "linux") == 0;
    // The program's own cursor (6-7: underline), shown while a key is awaited.
    const std::string underline = linux_console ? "\x1b[?2c" : "\x1b[3 q";
    PtyChild child(
        [] {
          HostDisplay::Options options;
          options.report_wait_ms = 5000;
          const auto start = Clock::now();
          HostDisplay display(options);
          const auto took =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
          display.SetCursorShape(6, 7);
          std::string result = took.count() < 2500 ? "quick " : "waited ";
          result += KeyList(display, 2);
          display.SuspendForChild();
          display.ResumeAfterChild();
          result += KeyList(display, 1);
          display.RestoreFromSignal();
          display.Shutdown();
          return result;
        },
        c.term);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.WaitForOutput("\x1b[6n"));
    const std::size_t first_query = child.output().find("\x1b[6n");
    // Type-ahead, the answers, and in the same read a style answer after the
    // position report: too late to be one.
    child.Type("x" + c.answer + "\x1b[2;3R" + "\x1bP1$r2 q\x1b\\");
    ASSERT_TRUE(child.WaitForOutput(underline, first_query));
    child.Type("k");
    ASSERT_TRUE(child.WaitForOutput("\x1b[6n", first_query + 1));  // after the child
    const std::size_t second_query = child.output().find("\x1b[6n", first_query + 1);
    child.Type("\x1b[2;3R");
    ASSERT_TRUE(child.WaitForOutput(underline, second_query));
    child.Type("j");
    EXPECT_EQ(child.Finish(), "quick 2D78 256B 246A ");
    const std::string& out = child.output();
    if (linux_console) {
      EXPECT_EQ(out.find("\x1bP"), std::string::npos);  // its parser knows no DCS
    } else {
      // The request right before the first cursor query, in the same write,
      // and only at start.
      EXPECT_EQ(out.rfind(request, first_query), first_query - request.size());
      EXPECT_EQ(Count(out, request), 1u);
    }
    // The end around the child, then the signal-time restore and the end.
    EXPECT_EQ(Count(out.substr(first_query, second_query - first_query), c.restore), 1u);
    EXPECT_EQ(Count(out.substr(second_query), c.restore), 2u);
    for (const char* other : {"\x1b[0 q", "\x1b[2 q", "\x1b[4 q", "\x1b[6 q", "\x1b[?0c"}) {
      if (c.restore != other) {
        EXPECT_EQ(out.find(other), std::string::npos) << other;
      }
    }
  }
}

volatile int wake_fd_for_signal = -1;
extern "C" void WriteWakeByte(int) {
  const char byte = 1;
  const ssize_t ignored = write(wake_fd_for_signal, &byte, 1);
  (void)ignored;
}

TEST(HostDisplayPtyTest, SignalWakesAWaitingReadKey) {
  PtyChild child([] {
    HostDisplay display;
    wake_fd_for_signal = display.WakeFd();
    int wakes = 0;
    display.SetWakeHandler([&] {
      ++wakes;
      display.FlushKeys();
      display.InjectKey(kCtrlBreakKey);
    });
    struct sigaction action {};
    action.sa_handler = WriteWakeByte;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    const KeyCode key = display.ReadKey(true);
    display.Shutdown();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04X %d", key, wakes);
    return std::string(buffer);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForOutput("\x1b[6n"));
  child.Type("\x1b[1;1R");
  EXPECT_EQ(child.Finish(), "0000 1");
}

// A signal that comes after the first key wait has shown the screen but
// before its wake pipe is there (played here by a wake-up noted in the
// output flush that the wait makes): what its wake-up changes is drawn while
// the wait goes on, with no key typed.
class WakeOnFirstFlush final : public MachineServices {
 public:
  void FlushOutput() override {
    if (display == nullptr || noted) return;
    noted = true;
    display->WakeFromSignal();
  }
  HostDisplay* display = nullptr;
  bool noted = false;
};

TEST(HostDisplayPtyTest, WakeUpBeforeTheWakePipeIsDrawnWithoutAKey) {
  PtyChild child([] {
    WakeOnFirstFlush hooks;
    HostDisplay display(HostDisplay::Options{}, hooks);
    hooks.display = &display;
    display.SetWakeHandler([&] { display.WriteCell(0, 0, TextCell{'W', 7}); });
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X", display.ReadKey(true));
    display.Shutdown();
    return std::string(buffer);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForOutput("\x1b[6n"));
  const std::size_t mark = child.output().size();
  child.Type("\x1b[1;1R");
  ASSERT_TRUE(child.WaitForOutput("W", mark)) << "the wake-up's change not drawn";
  child.Type("a");
  EXPECT_EQ(child.Finish(), "1E61");
}

TEST(HostDisplayTest, HeadlessWhenThereIsNoTerminal) {
  HostDisplay::Options options;
  options.tty_path = "/nonexistent/tty";
  HostDisplay display(options);
  EXPECT_FALSE(display.HasTerminal());
  EXPECT_FALSE(display.IsTerminalFd(0));
  const VideoState state = display.GetState();
  EXPECT_EQ(state.rows, 25);
  EXPECT_EQ(state.columns, 80);
  EXPECT_EQ(display.ReadBiosByte(0x0040, 0x0084), 24);
  EXPECT_EQ(display.ReadBiosByte(0x0040, 0x0096) & 0x10, 0x10);
  EXPECT_EQ(display.ReadBiosByte(0xFFFF, 0x000E), 0xFC);

  KeyCode key = 1;
  EXPECT_FALSE(display.PeekKey(true, &key));
  display.InjectKey(0x1E61);
  EXPECT_TRUE(display.PeekKey(true, &key));
  EXPECT_EQ(key, 0x1E61);
  EXPECT_EQ(display.ReadKey(true), 0x1E61);
  EXPECT_EQ(display.ReadKey(true), kCtrlBreakKey);  // never blocks

  bool woken = false;
  display.SetWakeHandler([&] { woken = true; });
  const char byte = 1;
  ASSERT_EQ(write(display.WakeFd(), &byte, 1), 1);
  display.PeekKey(true, &key);
  EXPECT_TRUE(woken);
}

// Headless, the text memory is made only when something needs it: the
// cursor set before, and the blanks written or scrolled in before, are what
// it starts with.
TEST(HostDisplayTest, HeadlessScreenKeepsWhatCameBeforeItsFirstWrite) {
  HostDisplay::Options options;
  options.tty_path = "/nonexistent/tty";
  HostDisplay display(options);
  CursorState cursor = display.GetCursor();
  EXPECT_EQ(cursor.row, 24);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_EQ(cursor.start_line, 6);
  EXPECT_EQ(cursor.end_line, 7);
  display.ScrollUp(0, 23, 0, 7);
  display.WriteCell(24, 79, TextCell{});
  display.SetCursorPosition(3, 5);
  display.SetCursorPosition(25, 0);  // off the screen: ignored
  display.SetCursorShape(0x20, 7);
  EXPECT_EQ(display.ReadCell(3, 5), TextCell{});
  display.Teletype('A');
  EXPECT_EQ(display.ReadCell(3, 5), (TextCell{'A', 7}));
  EXPECT_EQ(display.ReadCell(3, 6), TextCell{});
  cursor = display.GetCursor();
  EXPECT_EQ(cursor.row, 3);
  EXPECT_EQ(cursor.column, 6);
  EXPECT_EQ(cursor.start_line, 0x20);
  EXPECT_EQ(cursor.end_line, 7);
  // A scroll in another attribute makes the text memory too.
  HostDisplay other(options);
  other.ScrollUp(0, 24, 0, 0x1F);
  EXPECT_EQ(other.ReadCell(10, 10), (TextCell{' ', 0x1F}));
  other.WriteCell(0, 0, TextCell{'x', 0x70});
  EXPECT_EQ(other.ReadCell(0, 0), (TextCell{'x', 0x70}));
}

}  // namespace
}  // namespace kelm::host
