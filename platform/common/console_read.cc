// The console reads of a handle. See console_read.h.
#include "platform/common/console_read.h"

namespace kelm {
namespace {

constexpr Byte kCtrlC = 3;
constexpr Byte kBell = 7;
constexpr Byte kBackspace = 8;
constexpr Byte kTab = 9;
constexpr Byte kLf = 10;
constexpr Byte kCr = 13;
constexpr Byte kCtrlZ = 26;
constexpr Byte kEsc = 27;
constexpr KeyCode kF6Key = 0x4000;  // no character of its own

Byte CharacterOf(KeyCode key) { return static_cast<Byte>(key & 0xFF); }

// Whether the line shows `c` as ^ and its letter: the control characters
// but Tab, LF and Esc, which the teletype shows as it does.
bool ShownAsCaret(Byte c) { return c < ' ' && c != kTab && c != kLf && c != kEsc; }

// A character as the line shows it; returns the columns it took. A Tab
// is blanks up to the next multiple of 8, as a write of one shows it.
Byte Echo(ConsoleKeys& keys, Byte c) {
  if (ShownAsCaret(c)) {
    keys.Teletype('^');
    keys.Teletype(static_cast<Byte>('@' + c));
    return 2;
  }
  if (c == kTab) {
    const auto columns = static_cast<Byte>(8 - keys.CursorColumn() % 8);
    for (Byte i = 0; i < columns; ++i) keys.Teletype(' ');
    return columns;
  }
  keys.Teletype(c);
  return 1;
}

}  // namespace

void ConsoleReader::TakeLine(ConsoleKeys& keys) {
  size_ = 0;
  taken_ = 0;
  while (true) {
    const KeyCode key = keys.ReadKey();
    Byte c = CharacterOf(key);
    if (key == kCtrlBreakKey || c == kCtrlC) {
      // The break: the line typed so far is dropped.
      Echo(keys, kCtrlC);
      keys.Teletype(kCr);
      keys.Teletype(kLf);
      size_ = 0;
      line_[size_++] = kCtrlC;
      return;
    }
    if (c == kCr) break;
    if (c == kBackspace) {
      if (size_ > 0) {
        // As many columns as the character's echo took: both of ^ and
        // its letter, each blank of a Tab.
        const Byte columns = columns_[--size_];
        for (Byte i = 0; i < columns; ++i) {
          keys.Teletype(kBackspace);
          keys.Teletype(' ');
          keys.Teletype(kBackspace);
        }
      }
      continue;
    }
    if (key == kF6Key) c = kCtrlZ;
    if (c == 0) continue;
    if (size_ >= kConsoleLineLimit) {
      keys.Teletype(kBell);
      continue;
    }
    line_[size_] = c;
    columns_[size_++] = Echo(keys, c);
  }
  keys.Teletype(kCr);
  keys.Teletype(kLf);
  line_[size_++] = kCr;
  line_[size_++] = kLf;
}

std::uint16_t ConsoleReader::Read(ConsoleKeys& keys, bool raw, Byte* buffer, std::uint16_t count) {
  if (raw) {
    for (std::uint16_t i = 0; i < count; ++i) buffer[i] = CharacterOf(keys.ReadKey());
    return count;
  }
  if (count == 0) return 0;
  if (taken_ >= size_) TakeLine(keys);
  std::uint16_t got = 0;
  while (got < count && taken_ < size_) buffer[got++] = line_[taken_++];
  return got;
}

void WriteConsole(ConsoleKeys& keys, bool raw, const Byte* buffer, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) {
    if (buffer[i] != kTab || raw) {
      keys.Teletype(buffer[i]);
      continue;
    }
    do keys.Teletype(' ');
    while (keys.CursorColumn() % 8 != 0);
  }
}

}  // namespace kelm
