// The terminal on a pseudo-terminal of the test's own (not the controlling
// one): raw mode is exactly the flags its comment names, keys typed before
// it survive it, the modes come back as found, and a read ends for a
// wake-up, for bytes and for a terminal that hung up.
#include "platform/host/terminal/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/pty_session.h"
#include "tests/support/wait.h"

namespace kelm::host {
namespace {

// A pty pair, closed at the end.
struct Pty {
  Pty() { ok = openpty(&master, &slave, nullptr, nullptr, nullptr) == 0; }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  termios Modes() const {
    termios now{};
    tcgetattr(slave, &now);
    return now;
  }
  bool ok = false;
  int master = -1;
  int slave = -1;
};

TEST(Terminal, RawModeClearsItsFlagsKeepsTypeAheadAndTheModesComeBack) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  const termios before = pty.Modes();
  Terminal terminal;
  ASSERT_TRUE(terminal.Open(ttyname(pty.slave)));
  ASSERT_EQ(write(pty.master, "ab", 2), 2);  // typed while the terminal is cooked
  std::string echo;                          // the line discipline holds them once echoed
  while (echo.find("ab") == std::string::npos &&
         kelm::test::ReadPty(pty.master, kelm::test::kEventMs, &echo) ==
             kelm::test::PtyRead::kData) {
  }
  ASSERT_EQ(echo, "ab");
  ASSERT_TRUE(terminal.EnterRaw());
  EXPECT_TRUE(terminal.raw());
  const termios raw = pty.Modes();
  const tcflag_t local = ICANON | ECHO | ISIG | IEXTEN;
  const tcflag_t input = IXON | ICRNL;
  EXPECT_EQ(raw.c_lflag, before.c_lflag & ~local);
  EXPECT_EQ(raw.c_iflag, before.c_iflag & ~input);
  EXPECT_EQ(raw.c_oflag, before.c_oflag);  // output processing as found
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  Byte buffer[8];
  bool woken = true;
  EXPECT_EQ(terminal.ReadSome(buffer, sizeof buffer, 5000, -1, &woken), 2);  // never a flush
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "ab");
  EXPECT_FALSE(woken);

  terminal.RestoreModes(false);
  EXPECT_FALSE(terminal.raw());
  const termios after = pty.Modes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(Terminal, AReadEndsForAWakeUpForBytesAndForAHangUp) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  Terminal terminal;
  ASSERT_TRUE(terminal.Open(ttyname(pty.slave)));
  ASSERT_TRUE(terminal.EnterRaw());
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  Byte buffer[8];
  bool woken = false;

  ASSERT_EQ(write(wake[1], "w", 1), 1);
  EXPECT_EQ(terminal.ReadSome(buffer, sizeof buffer, -1, wake[0], &woken), 0);
  EXPECT_TRUE(woken);
  char drained;
  ASSERT_EQ(read(wake[0], &drained, 1), 1);

  ASSERT_EQ(write(pty.master, "x", 1), 1);
  EXPECT_EQ(terminal.ReadSome(buffer, sizeof buffer, -1, wake[0], &woken), 1);
  EXPECT_FALSE(woken);
  EXPECT_EQ(buffer[0], 'x');

  close(pty.slave);  // only the terminal's own descriptor is left on the slave side
  pty.slave = -1;
  close(pty.master);  // the window is closed
  pty.master = -1;
  EXPECT_EQ(terminal.ReadSome(buffer, sizeof buffer, -1, wake[0], &woken), -1);
  EXPECT_TRUE(terminal.dead());
  EXPECT_FALSE(terminal.Write("y"));
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
}  // namespace kelm::host
