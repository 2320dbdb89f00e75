// The character set the terminal is written and read in: the codeset of the
// locale (LC_CTYPE from the environment, as nl_langinfo(CODESET) names it
// after setlocale).
// UTF-8 shows every code page 437 glyph as it is (cp437.h). Any other
// codeset shows each glyph as that codeset's character where it has one
// (by iconv), else as a plain ASCII stand-in ('+' for the box corners, 'e'
// for an e with an accent); a byte typed in a codeset of one byte a
// character is the code page 437 code of its character, or none.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelm::host {

class TerminalCharset {
 public:
  // UTF-8.
  TerminalCharset();
  // The codeset named `codeset` as iconv knows it ("UTF-8", "ISO-8859-1",
  // "ANSI_X3.4-1968", ...); one iconv does not know shows ASCII stand-ins
  // beyond ASCII.
  static TerminalCharset ForCodeset(const char* codeset);
  // The codeset of the locale the environment names; ASCII (the C locale's)
  // when that locale is not installed.
  static TerminalCharset FromLocale();

  bool utf8() const { return utf8_; }
  // Appends the bytes that show code page 437 `code`.
  void Append(Byte code, std::string* out) const;
  // The code page 437 code of `byte` typed in a codeset of one byte a
  // character (bytes 0x80 and above), or -1 when it has none there. Only
  // when !utf8().
  int KeyCode(Byte byte) const { return keys_[byte]; }
  const std::array<int, 256>& keys() const { return keys_; }

 private:
  bool utf8_ = true;
  // The bytes of each glyph, only when !utf8_ (256 entries then).
  std::vector<std::string> glyphs_;
  std::array<int, 256> keys_{};
};

}  // namespace kelm::host
