// The terminal's character set; see terminal_charset.h.
#include "platform/host/terminal/terminal_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include "platform/host/terminal/cp437.h"

namespace kelm::host {
namespace {

// An ASCII character that looks most like each code page 437 glyph.
constexpr char kStandIns[257] =
    " oO*****#o#mfdd*><|!PS_|^v><L-^v"   // 00-1F
    " !\"#$%&'()*+,-./0123456789:;<=>?"  // 20-3F
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"  // 40-5F
    "`abcdefghijklmnopqrstuvwxyz{|}~^"   // 60-7F
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"   // 80-9F
    "aiounNao?--24!<>###|++++++|+++++"   // A0-BF
    "++++-++++++++=+++++++++++++#_||-"   // C0-DF
    "aBGpSsmtFTOd8fen=+><||/~o..vn2# ";  // E0-FF

bool IsUtf8(const char* codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

}  // namespace

// UTF-8 encodes each glyph as it is written (the table of glyphs is only
// for the other codesets): a start without a terminal builds no table.
TerminalCharset::TerminalCharset() { keys_.fill(-1); }

TerminalCharset TerminalCharset::ForCodeset(const char* codeset) {
  TerminalCharset charset;
  if (codeset == nullptr || IsUtf8(codeset)) return charset;
  charset.utf8_ = false;
  charset.glyphs_.resize(256);
  // ASCII (the C locale's) and Latin-1 need no converter: the one has the
  // codes 20h to 7Eh, the other the first 256 code points.
  const bool ascii = strcasecmp(codeset, "ANSI_X3.4-1968") == 0 ||
                     strcasecmp(codeset, "ASCII") == 0 || strcasecmp(codeset, "US-ASCII") == 0;
  const bool latin1 = strcasecmp(codeset, "ISO-8859-1") == 0;
  if (ascii || latin1) {
    for (std::size_t code = 0; code < 256; ++code) {
      const char32_t cp = Cp437ToUnicode(static_cast<Byte>(code));
      const bool has = (cp >= 0x20 && cp < 0x7F) || (latin1 && cp >= 0xA0 && cp <= 0xFF);
      charset.glyphs_[code].assign(1, has ? static_cast<char>(cp) : kStandIns[code]);
    }
    for (std::size_t byte = 0xA0; latin1 && byte < 256; ++byte) {
      charset.keys_[byte] = UnicodeToCp437(static_cast<char32_t>(byte));
    }
    return charset;
  }
  iconv_t out = iconv_open(codeset, "UTF-32LE");
  iconv_t in = iconv_open("UTF-32LE", codeset);
  for (std::size_t code = 0; code < 256; ++code) {
    std::string& glyph = charset.glyphs_[code];
    glyph.assign(1, kStandIns[code]);
    const char32_t cp = Cp437ToUnicode(static_cast<Byte>(code));
    if (out == reinterpret_cast<iconv_t>(-1) || (cp >= 0x20 && cp < 0x7F)) continue;
    char source[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                      static_cast<char>((cp >> 16) & 0xFF), 0};
    char target[8];
    char* from = source;
    char* to = target;
    std::size_t from_left = sizeof source;
    std::size_t to_left = sizeof target;
    iconv(out, nullptr, nullptr, nullptr, nullptr);
    if (iconv(out, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1) &&
        from_left == 0 && to > target) {
      glyph.assign(target, static_cast<std::size_t>(to - target));
    }
  }
  for (std::size_t byte = 0x80; byte < 256; ++byte) {
    if (in == reinterpret_cast<iconv_t>(-1)) break;
    char source[1] = {static_cast<char>(byte)};
    unsigned char target[4];
    char* from = source;
    char* to = reinterpret_cast<char*>(target);
    std::size_t from_left = 1;
    std::size_t to_left = sizeof target;
    iconv(in, nullptr, nullptr, nullptr, nullptr);
    if (iconv(in, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1) ||
        to_left != 0) {
      continue;
    }
    const char32_t cp = char32_t{target[0]} | (char32_t{target[1]} << 8) |
                        (char32_t{target[2]} << 16) | (char32_t{target[3]} << 24);
    charset.keys_[byte] = UnicodeToCp437(cp);
  }
  if (out != reinterpret_cast<iconv_t>(-1)) iconv_close(out);
  if (in != reinterpret_cast<iconv_t>(-1)) iconv_close(in);
  return charset;
}

TerminalCharset TerminalCharset::FromLocale() {
  // The environment's LC_CTYPE only for the question: the rest of the
  // process keeps the C locale's character classes (the DOS name folding
  // relies on them).
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  std::string codeset = "ANSI_X3.4-1968";  // the C locale's, also when the named one is missing
  if (setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return ForCodeset(codeset.c_str());
}

void TerminalCharset::Append(Byte code, std::string* out) const {
  if (utf8_) {
    AppendCp437Utf8(code, out);
  } else {
    *out += glyphs_[code];
  }
}

}  // namespace kelm::host
