// Code page 437, the PC's character set, as Unicode: the glyph of every one of
// the 256 codes (the control codes 1-31 and 127 as the PC draws them, 0 as a
// blank), the UTF-8 encoding the host terminal is written in, and the reverse
// map for characters typed as UTF-8. No iconv and no locale: iconv's CP437
// turns 1-31 and 127 into control codes, which is not what the PC shows.
// A terminal in another codeset is written through terminal_charset.h.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kelm::host {

// The Unicode glyph shown for `code`.
char32_t Cp437ToUnicode(Byte code);

// The code page 437 code whose glyph is `code_point`, or -1 when there is
// none. Where two codes draw alike the printable one wins (U+0020 is 32, not
// 0). U+25B6 and U+25C0, the other common forms of codes 16 and 17, map there
// too.
int UnicodeToCp437(char32_t code_point);

// Writes the UTF-8 form of the code point `cp` (at most U+10FFFF) into `out` and
// returns its length, 1 to 4.
std::size_t EncodeUtf8(char32_t cp, char (&out)[4]);

// Appends the UTF-8 form of the glyph of `code` to `out`.
void AppendCp437Utf8(Byte code, std::string* out);

}  // namespace kelm::host
