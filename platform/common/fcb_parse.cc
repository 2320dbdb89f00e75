// DOS function 29h: the file name parser behind System::ParseFilename.
#include "platform/common/fcb_parse.h"

#include "platform/dos_upper.h"

namespace kelm {
namespace {

constexpr Byte kBlank = ' ';
constexpr Byte kTab = '\t';

bool IsBlank(Byte c) { return c == kBlank || c == kTab; }

bool IsSeparator(Byte c) {
  return c == ':' || c == '.' || c == ';' || c == ',' || c == '=' || c == '+';
}

bool IsTerminator(Byte c) {
  if (c < 0x20 || c == kBlank) return true;
  switch (c) {
    case '.':
    case '"':
    case '/':
    case '\\':
    case '[':
    case ']':
    case ':':
    case '|':
    case '<':
    case '>':
    case '+':
    case '=':
    case ';':
    case ',':
      return true;
    default:
      return false;
  }
}

// Reads one field of `length` bytes into `field` from `*p`, stopping at a
// terminator. Returns whether the text gave any character of the field.
bool ReadField(const Byte** p, Byte* field, int length) {
  const Byte* s = *p;
  int filled = 0;
  bool any = false;
  while (!IsTerminator(*s)) {
    any = true;
    if (*s == '*') {
      while (filled < length) field[filled++] = '?';
    } else if (filled < length) {
      field[filled++] = DosUpper(*s);
    }
    ++s;
  }
  if (any) {
    while (filled < length) field[filled++] = kBlank;
  }
  *p = s;
  return any;
}

}  // namespace

Byte ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize],
                   std::uint32_t valid_drives) {
  const Byte* p = *text;
  while (IsBlank(*p)) ++p;
  if ((options & parse_option::kSkipSeparators) != 0 && IsSeparator(*p)) {
    ++p;
    while (IsBlank(*p)) ++p;
  }

  bool invalid_drive = false;
  const Byte letter = DosUpper(p[0]);
  if (letter >= 'A' && letter <= 'Z' && p[1] == ':') {
    const int drive = letter - 'A';
    fcb[0] = static_cast<Byte>(drive + 1);
    invalid_drive = (valid_drives & (std::uint32_t{1} << drive)) == 0;
    p += 2;
  } else if ((options & parse_option::kKeepDrive) == 0) {
    fcb[0] = 0;
  }

  Byte name[8];
  if (ReadField(&p, name, 8)) {
    for (int i = 0; i < 8; ++i) fcb[1 + i] = name[i];
  } else if ((options & parse_option::kKeepName) == 0) {
    for (int i = 0; i < 8; ++i) fcb[1 + i] = kBlank;
  }

  bool has_extension = false;
  Byte extension[3] = {kBlank, kBlank, kBlank};
  if (*p == '.') {
    ++p;
    has_extension = true;
    (void)ReadField(&p, extension, 3);
  }
  if (has_extension || (options & parse_option::kKeepExtension) == 0) {
    for (int i = 0; i < 3; ++i) fcb[9 + i] = extension[i];
  }
  for (std::size_t i = 12; i < kFcbSize; ++i) fcb[i] = 0;

  *text = p;
  if (invalid_drive) return kParseInvalidDrive;
  for (int i = 1; i < 12; ++i) {
    if (fcb[i] == '?') return kParseWildcards;
  }
  return kParseNoWildcards;
}

}  // namespace kelm
