// What the host's files and system services need of the display and keyboard:
// the console is the controlling terminal, and a byte written to it goes
// through the BIOS teletype so that the text memory stays the truth. The host
// machine binds this to its HostDisplay; tests and runs without a terminal use
// NoConsole, for which no file descriptor is the console.
#pragma once

#include "platform/common/console_read.h"
#include "platform/platform.h"

namespace kelm::host {

// Its ReadKey and Teletype (ConsoleKeys) are what the console reads of the
// files take and echo; Teletype is only called when some descriptor is the
// console.
class ConsoleLink : public ConsoleKeys {
 public:
  // True when `fd` is a terminal and the same device as the controlling
  // terminal that the display drives.
  virtual bool IsConsole(int fd) = 0;
  // Discards every key waiting in the keyboard buffer.
  virtual void FlushKeys() = 0;
  // Gives the terminal back as it was found, for a child program.
  virtual void SuspendForChild() = 0;
  // Takes the terminal over again after the child and redraws it.
  virtual void ResumeAfterChild() = 0;
  // Writes out anything buffered and gives the terminal back for good.
  // Idempotent.
  virtual void Shutdown() = 0;
  // Before a wait that is not for a key (a delay, the printer): shows the
  // screen as the program has it, the cursor too while its shape is visible.
  virtual void ShowScreen() {}
  // Waits until `fd` has something to read (or its end), with the screen
  // shown first when nothing is there yet; signals that come meanwhile are
  // acted on. False when, with `break_is_input`, a Ctrl-Break reached the
  // keyboard instead (it is taken from the keyboard).
  virtual bool WaitForInput(int /*fd*/, bool /*break_is_input*/) { return true; }

 protected:
  ~ConsoleLink() = default;
};

// No terminal: nothing is the console, there are no keys (ReadKey answers
// Ctrl-Break rather than block for ever), and there is nothing to give back.
class NoConsole final : public ConsoleLink {
 public:
  bool IsConsole(int) override { return false; }
  void Teletype(Byte) override {}
  std::uint8_t CursorColumn() override { return 0; }
  KeyCode ReadKey() override { return kCtrlBreakKey; }
  void FlushKeys() override {}
  void SuspendForChild() override {}
  void ResumeAfterChild() override {}
  void Shutdown() override {}
};

}  // namespace kelm::host
