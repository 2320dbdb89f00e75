// DOS function 29h, parse a file name into a file control block: the pure
// parser that both backends' System::ParseFilename use. It reads one name of
// the 8.3 form, with an optional drive letter and colon, from a text such as
// a command tail, and fills the drive, name and extension fields of a 16-byte
// block as DOS does.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelm {

// Bits of the option byte of ParseFilename.
namespace parse_option {
inline constexpr Byte kSkipSeparators = 0x01;  // skip one leading : . ; , = + (and blanks)
inline constexpr Byte kKeepDrive = 0x02;       // keep the block's drive when none is given
inline constexpr Byte kKeepName = 0x04;        // keep the block's name when none is given
inline constexpr Byte kKeepExtension = 0x08;   // keep the block's extension when none is given
}  // namespace parse_option

// Results of ParseFilename.
inline constexpr Byte kParseNoWildcards = 0x00;
inline constexpr Byte kParseWildcards = 0x01;
inline constexpr Byte kParseInvalidDrive = 0xFF;

// Parses a file name from `*text` into `fcb` and advances `*text` to the
// first byte not taken (the terminator that ended the name).
//
// Blanks and tabs before the name are always skipped; with kSkipSeparators
// one of the separators : . ; , = + after them is skipped too, and the
// blanks after it (a second separator ends an empty name). A letter followed by a
// colon is the drive (byte 0: 1 = A:); without one, byte 0 becomes 0 (the
// default drive) unless kKeepDrive. The name (bytes 1-8) and the extension
// after a dot (bytes 9-11) are upper-cased and padded with blanks; '*' fills
// the rest of its field with '?'; characters beyond a field's length are
// skipped. A name or extension ends at a control character, a blank or one
// of . " / \ [ ] : | < > + = ; , (a dot ends the name and begins the
// extension). A field that the text does not give is blanked unless its
// keep option is set. Bytes 12-15 become zero.
//
// `valid_drives` holds one bit per drive, bit 0 = A:. Returns
// kParseInvalidDrive when the text names a drive without its bit (the rest is
// still parsed), else kParseWildcards when the name or extension holds '?',
// else kParseNoWildcards.
Byte ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize],
                   std::uint32_t valid_drives);

}  // namespace kelm
