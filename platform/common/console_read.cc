// The console reads of a handle. See console_read.h.
#include "platform/common/console_read.h"

namespace kelm {
namespace {

constexpr Byte kBell = 7;
constexpr Byte kBackspace = 8;
constexpr Byte kLf = 10;
constexpr Byte kCr = 13;

Byte CharacterOf(KeyCode key) { return static_cast<Byte>(key & 0xFF); }

}  // namespace

void ConsoleReader::TakeLine(ConsoleKeys& keys) {
  size_ = 0;
  taken_ = 0;
  while (true) {
    const Byte c = CharacterOf(keys.ReadKey());
    if (c == kCr) break;
    if (c == kBackspace) {
      if (size_ > 0) {
        --size_;
        keys.Teletype(kBackspace);
        keys.Teletype(' ');
        keys.Teletype(kBackspace);
      }
      continue;
    }
    if (c == 0) continue;
    if (size_ >= kConsoleLineLimit) {
      keys.Teletype(kBell);
      continue;
    }
    line_[size_++] = c;
    keys.Teletype(c);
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

}  // namespace kelm
