// Reading and writing the CON device through a handle, as DOS does it,
// over whichever keyboard and screen a backend has.
//
// Writes: raw, each byte goes to the teletype as it is (a tab is its glyph,
// 09h); cooked, a tab is blanks up to the next column that is a multiple of
// 8 (at least one), and every other byte goes to the teletype.
//
// Raw (the handle's raw bit set): `count` keys, each waited for, their
// characters without echo or editing.
// Cooked: one line typed with echo, handed out over as many reads as it
// takes. Backspace takes back the last character (shown as BS, blank, BS);
// a key without a character of its own (character 0: the cursor and
// function keys) is left out, but F6 types Ctrl-Z, the end of a text. A
// control character (Ctrl-Z among them; Tab, LF and Esc not) is shown as ^
// and its letter, and Backspace takes back both. The line holds up to 127
// characters, and a character typed when it is full rings the bell instead;
// Enter ends it, and the line is handed out with CR LF after it. Ctrl-C or
// Ctrl-Break is the break: ^C and CR LF are shown, the line typed so far is
// dropped, and the read hands out the one byte 03h, the break key's code,
// for the program to act on (a stand-in enters no vector 23h). A read of 0
// bytes takes nothing from the keyboard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm {

// What a console read needs of the machine: its keyboard buffer and its
// teletype.
class ConsoleKeys {
 public:
  // Waits for one key and takes it from the BIOS keyboard buffer.
  virtual KeyCode ReadKey() = 0;
  // The BIOS teletype at the cursor of the active page (bell, backspace, CR
  // and LF included).
  virtual void Teletype(Byte character) = 0;
  // The column of the cursor of the active page.
  virtual std::uint8_t CursorColumn() = 0;

 protected:
  ~ConsoleKeys() = default;
};

// The most characters a cooked console line holds, CR and LF not counted.
inline constexpr std::size_t kConsoleLineLimit = 127;

// The line of a cooked read that is not yet handed out: one per console.
class ConsoleReader {
 public:
  // Reads up to `count` bytes of the console into `buffer` (see above);
  // returns how many.
  std::uint16_t Read(ConsoleKeys& keys, bool raw, Byte* buffer, std::uint16_t count);

 private:
  void TakeLine(ConsoleKeys& keys);

  Byte line_[kConsoleLineLimit + 2] = {};  // the characters, CR, LF
  Byte columns_[kConsoleLineLimit] = {};   // the columns each one's echo took
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
};

// Writes `count` bytes of `buffer` to the console (see above).
void WriteConsole(ConsoleKeys& keys, bool raw, const Byte* buffer, std::uint16_t count);

}  // namespace kelm
