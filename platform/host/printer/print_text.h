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

  // The most that Convert writes for `count` bytes: CR LF for each LF, and
  // a '?' for a character that the first byte breaks off.
  static constexpr std::size_t MaxOutput(std::size_t count) { return 2 * count + 1; }
  // Writes to `out`, which has room for MaxOutput(count) bytes, what the
  // printer gets for the next `count` bytes of the file; returns how many
  // bytes that is.
  std::size_t Convert(const Byte* data, std::size_t count, char* out);
  // Ends the file: an unfinished character is a '?', and a form feed goes
  // after the text unless it ends with one (an empty file gets none). The
  // next Convert starts a new file. Writes at most 2 bytes to `out`;
  // returns how many.
  std::size_t EndFile(char* out);
  // The same, appended to `out`.
  void Convert(const Byte* data, std::size_t count, std::string* out) {
    const std::size_t start = out->size();
    out->resize(start + MaxOutput(count));
    out->resize(start + Convert(data, count, out->data() + start));
  }
  void EndFile(std::string* out) {
    char end[2];
    out->append(end, EndFile(end));
  }
  // The characters (and bytes that are not UTF-8) printed as '?' so far.
  std::uint64_t unmapped() const { return unmapped_; }

 private:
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

}  // namespace kelm::host
