// A Linux text file made into what a PCL printer prints as that text: each
// LF that does not follow a CR becomes CR LF, and a file that does not end
// with a form feed gets one, so that what comes after it starts on a new
// page. Text in UTF-8 is written in code page 437, the printer's PC-8
// symbol set (which the job selects first, kPc8SymbolSet): each character
// with a printable code there becomes that code, any other (and each byte
// that is not UTF-8) becomes '?'. Text in another codeset keeps its bytes.
// The file comes in blocks of any size, split anywhere: a character or a
// CR LF pair split between two blocks is read as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kelm::host {

// ESC ( 1 0 U: the PC-8 symbol set, code page 437.
inline constexpr char kPc8SymbolSet[] = "\x1b(10U";

class PrintText {
 public:
  explicit PrintText(bool utf8) : utf8_(utf8) {}

  // Appends to `out` what the printer gets for the next `count` bytes of
  // the file.
  void Convert(const Byte* data, std::size_t count, std::string* out);
  // Ends the file: an unfinished character is a '?', and a form feed goes
  // after the text unless it ends with one (an empty file gets none). The
  // next Convert starts a new file.
  void EndFile(std::string* out);
  // The characters (and bytes that are not UTF-8) printed as '?' so far.
  std::uint64_t unmapped() const { return unmapped_; }

 private:
  // Writes the code for `code_point`, or '?', at `*at`.
  void PutCharacter(char32_t code_point, char*& at);

  bool utf8_;
  bool after_cr_ = false;  // the last byte of the file so far was CR
  bool empty_ = true;      // nothing of this file so far
  Byte last_ = 0;          // the last byte written for this file
  // An unfinished UTF-8 sequence: its value so far, how many more bytes it
  // needs, and the range its next byte must be in.
  char32_t pending_ = 0;
  int needed_ = 0;
  Byte next_low_ = 0x80;
  Byte next_high_ = 0xBF;
  std::uint64_t unmapped_ = 0;
};

// The code page 437 code from 128 to 255 whose glyph is `code_point`
// (U+0080 and above), or -1 when none is.
int PrintableCp437(char32_t code_point);

}  // namespace kelm::host
