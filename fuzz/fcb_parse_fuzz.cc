// Fuzzes the file-control-block parse (DOS function 29h) on texts ended as
// a command tail is, by a CR, in a buffer of exactly that size so that
// AddressSanitizer sees any read past the CR. The input gives the option
// byte, the valid drives, the block as it was before and the text. Runs
// the parse three times as a command hand-off does (options 01h, then the
// previous result, twice) and checks after each:
// - the result is 00h, 01h or FFh, and 01h exactly when the name or
//   extension holds '?' (FFh exactly when the text named an invalid drive);
// - the text pointer moved forward and stays at or before the CR;
// - each name and extension field the text gave holds no lower case, no
//   control byte, no '*', no byte that ends a name, and blanks only as
//   padding at its end; a field the text did not give is blanks or, with
//   its keep option, what the block held; bytes 12-15 are zero; the drive
//   byte is the drive the text named (1 = A:), else 0 or the kept one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "platform/common/fcb_parse.h"

namespace {

using kelm::Byte;

constexpr Byte kCr = 0x0D;

bool EndsName(Byte c) {
  return c < 0x20 || c == ' ' || (c != 0 && std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr);
}

// A field given by the text: name characters, then only blanks.
void CheckGivenField(const Byte* field, int length) {
  bool padding = false;
  for (int i = 0; i < length; ++i) {
    const Byte c = field[i];
    if (c == ' ') {
      padding = true;
      continue;
    }
    KELM_FUZZ_CHECK(!padding, "blanks only pad the end of a field");
    KELM_FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "a field holds no lower case");
    KELM_FUZZ_CHECK(c != '*', "'*' becomes '?'");
    KELM_FUZZ_CHECK(!EndsName(c), "a field holds no byte that ends a name");
  }
}

bool Blank(const Byte* field, int length) {
  for (int i = 0; i < length; ++i) {
    if (field[i] != ' ') return false;
  }
  return true;
}

Byte ParseOnce(const Byte** text, const Byte* cr, Byte options, Byte (&fcb)[kelm::kFcbSize],
               std::uint32_t valid_drives) {
  Byte before[kelm::kFcbSize];
  std::memcpy(before, fcb, sizeof before);
  const Byte* start = *text;
  const Byte result = kelm::ParseFilename(text, options, fcb, valid_drives);

  KELM_FUZZ_CHECK(result == kelm::kParseNoWildcards || result == kelm::kParseWildcards ||
                      result == kelm::kParseInvalidDrive,
                  "the result is 00h, 01h or FFh");
  KELM_FUZZ_CHECK(*text >= start && *text <= cr, "the text pointer stays within the text");
  for (int i = 12; i < 16; ++i) KELM_FUZZ_CHECK(fcb[i] == 0, "bytes 12-15 are zero");

  // Which fields the text gave: decided from the text itself.
  // Blanks, then with option bit 0 one separator and the blanks after it.
  const Byte* p = start;
  while (*p == ' ' || *p == '\t') ++p;
  if ((options & 1) != 0 && *p != 0 && std::strchr(":.;,=+", *p) != nullptr) {
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
  }
  bool invalid = false;
  const Byte letter = (p[0] >= 'a' && p[0] <= 'z') ? static_cast<Byte>(p[0] - 32) : p[0];
  if (letter >= 'A' && letter <= 'Z' && p[1] == ':') {
    KELM_FUZZ_CHECK(fcb[0] == letter - 'A' + 1, "the drive the text named");
    invalid = ((valid_drives >> (letter - 'A')) & 1) == 0;
    p += 2;
  } else {
    KELM_FUZZ_CHECK(fcb[0] == ((options & 2) != 0 ? before[0] : 0), "the default drive or kept");
  }
  const bool name_given = !EndsName(*p);
  while (!EndsName(*p)) ++p;
  const bool extension_given = *p == '.';

  if (name_given) {
    CheckGivenField(fcb + 1, 8);
  } else if ((options & 4) != 0) {
    KELM_FUZZ_CHECK(std::memcmp(fcb + 1, before + 1, 8) == 0, "a kept name is unchanged");
  } else {
    KELM_FUZZ_CHECK(Blank(fcb + 1, 8), "a name not given is blanked");
  }
  if (extension_given) {
    CheckGivenField(fcb + 9, 3);
  } else if ((options & 8) != 0) {
    KELM_FUZZ_CHECK(std::memcmp(fcb + 9, before + 9, 3) == 0, "a kept extension is unchanged");
  } else {
    KELM_FUZZ_CHECK(Blank(fcb + 9, 3), "an extension not given is blanked");
  }

  bool wildcard = false;
  for (int i = 1; i < 12; ++i) wildcard = wildcard || fcb[i] == '?';
  if (invalid) {
    KELM_FUZZ_CHECK(result == kelm::kParseInvalidDrive, "an invalid drive gives FFh");
  } else {
    KELM_FUZZ_CHECK(result == (wildcard ? kelm::kParseWildcards : kelm::kParseNoWildcards),
                    "01h exactly when the block holds '?'");
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 1 + 4 + 16;
  if (size < kHeader || size - kHeader > 127) return 0;
  const Byte options = data[0];
  std::uint32_t valid_drives = 0;
  std::memcpy(&valid_drives, data + 1, 4);
  Byte fcb[kelm::kFcbSize];
  std::memcpy(fcb, data + 5, sizeof fcb);

  // The text and its CR, alone in a buffer of their size; the text holds
  // no CR of its own (a command tail's first CR is its end).
  const std::size_t length = size - kHeader;
  Byte* tail = static_cast<Byte*>(std::malloc(length + 1));
  for (std::size_t i = 0; i < length; ++i) {
    const Byte c = data[kHeader + i];
    tail[i] = c == kCr ? ' ' : c;
  }
  tail[length] = kCr;
  const Byte* cr = tail + length;

  const Byte* text = tail;
  (void)ParseOnce(&text, cr, options, fcb, valid_drives);
  // As the command hand-off fills its two blocks: options 01h, then each
  // parse's result as the next one's options, going on where it stopped.
  Byte second[kelm::kFcbSize];
  std::memcpy(second, fcb, sizeof second);
  text = tail;
  const Byte first = ParseOnce(&text, cr, 0x01, fcb, valid_drives);
  const Byte again = ParseOnce(&text, cr, first, fcb, valid_drives);
  (void)ParseOnce(&text, cr, again, second, valid_drives);

  std::free(tail);
  return 0;
}
