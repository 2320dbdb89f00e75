// The real kelm binary in a pseudo-terminal that the test owns (forkpty):
// the test plays the terminal on the master side. Keys typed before kelm
// reads (even before it set up its terminal, while the line discipline
// still turns Enter into a line feed) are the first keys of the entry; a
// cursor-position report answered late or never does not hang kelm and
// never turns into a key; the terminal modes are as found after the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_dir.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kSetupLine3 = "\x1b&l2a0O\x1b(s0p16.67h8.5v0T\r\n";
const std::string kSetupLine2 = "\x1b&l2a0O\x1b(s0p12H\r\n";
const std::string kSetupLine4 = "\x1b&l2a1O\x1b(s0p10H\r\n";

using kelm::test::PtyRead;
using kelm::test::ReadAll;
using kelm::test::RunDir;

// kelm started on a new pty of 80 x 25. `before_exec` bytes are written to
// the master before the child runs kelm, so they wait in the line
// discipline's cooked input.
class KelmOnPty {
 public:
  KelmOnPty(const RunDir& dir, const std::string& before_exec = "") {
    // Everything the child needs is made before the fork.
    const std::string binary = std::string(KELM_BINARY_DIR) + "/kelm";
    const std::vector<std::string> environment = dir.Environment();
    std::vector<const char*> env;
    for (const std::string& entry : environment) env.push_back(entry.c_str());
    env.push_back(nullptr);
    int ready[2];
    if (pipe(ready) != 0) return;
    session_.Start(25, 80, [&] {
      close(ready[1]);
      char go = 0;
      while (read(ready[0], &go, 1) < 0) {
      }
      const char* argv[] = {"kelm", nullptr};
      execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env.data()));
    });
    close(ready[0]);
    if (session_.pid() < 0) {
      close(ready[1]);
      return;
    }
    if (session_.slave() >= 0) tcgetattr(session_.slave(), &before_);
    if (!before_exec.empty()) {
      Type(before_exec);
      // Typed ahead while still cooked: the line discipline has it once it
      // has echoed it (printable keys as they are, Enter as a line end).
      std::string echo;
      for (char c : before_exec) echo += c == '\r' ? std::string("\r\n") : std::string(1, c);
      WaitForOutput(echo);
    }
    const char go = 1;
    (void)!write(ready[1], &go, 1);
    close(ready[1]);
  }

  bool started() const { return session_.started(); }
  const std::string& output() const { return session_.output(); }
  const termios& before() const { return before_; }
  int slave() const { return session_.slave(); }

  void Type(const std::string& bytes) { EXPECT_TRUE(session_.Type(bytes)); }
  // Reads the terminal's output until `needle` appears after `from`.
  bool WaitForOutput(const std::string& needle, std::size_t from = 0, int timeout_ms = 10000) {
    return session_.WaitForOutput(needle, from, timeout_ms);
  }
  // Waits for the exit, reading the terminal meanwhile; the exit status,
  // or -1 after `timeout_ms`.
  int Finish(int timeout_ms = 15000) {
    int status = 0;
    if (!session_.Wait(timeout_ms, &status)) return -1;
    while (session_.Read(0) == PtyRead::kData) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::size_t Queries() const {
    std::size_t n = 0;
    const std::string& shown = session_.output();
    for (std::size_t at = shown.find("\x1b[6n"); at != std::string::npos;
         at = shown.find("\x1b[6n", at + 1)) {
      ++n;
    }
    return n;
  }

 private:
  kelm::test::PtySession session_;
  termios before_{};
};

void ExpectModesAsFound(const KelmOnPty& kelm) {
  termios after{};
  ASSERT_EQ(tcgetattr(kelm.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, kelm.before().c_lflag);
  EXPECT_EQ(after.c_iflag, kelm.before().c_iflag);
  EXPECT_EQ(after.c_oflag, kelm.before().c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], kelm.before().c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VERASE], kelm.before().c_cc[VERASE]);
}

TEST(KelmPtyTest, KeysTypedBeforeKelmStartsAreTheEntry) {
  RunDir dir;
  // "3" and Enter typed before kelm runs: the cooked terminal holds "3\n".
  KelmOnPty kelm(dir, "3\r");
  ASSERT_TRUE(kelm.started());
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[6n"));
  kelm.Type("\x1b[2;1R");
  EXPECT_EQ(kelm.Finish(), 0) << kelm.output();
  EXPECT_EQ(ReadAll(dir.path() + "/drive_c/FORMAT.RPT"), kSetupLine3);
  EXPECT_EQ(ReadAll(dir.path() + "/lpt1.prn"), kSetupLine3);
  ExpectModesAsFound(kelm);
}

TEST(KelmPtyTest, KeysTypedWhileTheCursorQueryIsOutComeFirst) {
  RunDir dir;
  KelmOnPty kelm(dir);
  ASSERT_TRUE(kelm.started());
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[6n"));
  kelm.Type("7");  // before the answer: a key, not part of it
  kelm.Type("\x1b[1;1R");
  kelm.Type(
      "\x7f"
      "2\r");  // Backspace deletes the 7
  EXPECT_EQ(kelm.Finish(), 0) << kelm.output();
  EXPECT_EQ(ReadAll(dir.path() + "/drive_c/FORMAT.RPT"), kSetupLine2);
  ExpectModesAsFound(kelm);
}

TEST(KelmPtyTest, LateCursorReportIsNoKey) {
  RunDir dir;
  KelmOnPty kelm(dir);
  ASSERT_TRUE(kelm.started());
  ASSERT_TRUE(kelm.WaitForOutput("\x1b[6n"));
  // The prompt comes without the answer; the answer then arrives late, in
  // the middle of the entry, looking like a modified F3 (CSI 1;5R).
  ASSERT_TRUE(kelm.WaitForOutput("Please enter your choice: ?"));
  kelm.Type("4");
  ASSERT_TRUE(kelm::test::WaitForInputTaken(kelm.slave()));  // read before the answer comes
  const std::size_t before_answer = kelm.output().size();
  kelm.Type("\x1b[1;5R");
  ASSERT_TRUE(kelm::test::WaitForInputTaken(kelm.slave()));  // read apart from the Enter
  kelm.Type("\r");
  EXPECT_EQ(kelm.Finish(), 0) << kelm.output();
  // Taken as Ctrl-F3 it would have beeped; as a key's bytes it would have
  // spoilt the entry.
  EXPECT_EQ(kelm.output().find('\a', before_answer), std::string::npos);
  EXPECT_EQ(ReadAll(dir.path() + "/drive_c/FORMAT.RPT"), kSetupLine4);
  ExpectModesAsFound(kelm);
}

TEST(KelmPtyTest, UnansweredCursorQueriesDoNotHang) {
  RunDir dir;
  KelmOnPty kelm(dir);
  ASSERT_TRUE(kelm.started());
  const auto start = Clock::now();
  ASSERT_TRUE(kelm.WaitForOutput("Please enter your choice: ?"));
  kelm.Type("2\r");
  EXPECT_EQ(kelm.Finish(), 0) << kelm.output();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_LT(took.count(), 10000);
  EXPECT_GE(kelm.Queries(), 1u);
  EXPECT_EQ(ReadAll(dir.path() + "/drive_c/FORMAT.RPT"), kSetupLine2);
  ExpectModesAsFound(kelm);
  // The end gave the cursor back, shown; no alternate screen was taken.
  const std::string& out = kelm.output();
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
}

}  // namespace
