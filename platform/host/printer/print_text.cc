// Text made ready for the printer; see print_text.h.
#include "platform/host/printer/print_text.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host/terminal/cp437.h"

namespace kelm::host {
namespace {

constexpr Byte kCr = 13;
constexpr Byte kLf = 10;
constexpr Byte kFormFeed = 12;

// Every glyph of codes 128 to 255 is below U+2600: the code of each code
// point below that, 0 for none.
constexpr char32_t kGlyphLimit = 0x2600;

struct GlyphTable {
  GlyphTable() {
    for (std::size_t code = 128; code < 256; ++code) {
      const char32_t glyph = Cp437ToUnicode(static_cast<Byte>(code));
      if (glyph < kGlyphLimit && codes[glyph] == 0) codes[glyph] = static_cast<Byte>(code);
    }
  }
  std::array<Byte, kGlyphLimit> codes{};
};

const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

}  // namespace

std::size_t PrintText::Convert(const Byte* data, std::size_t count, char* out) {
  if (count == 0) return 0;
  // The state in locals, which the stores to `out` cannot touch.
  const bool utf8 = utf8_;
  bool after_cr = after_cr_;
  char32_t pending = pending_;
  int needed = needed_;
  Byte next_low = next_low_;
  Byte next_high = next_high_;
  std::uint64_t unmapped = unmapped_;
  const GlyphTable& glyphs = Glyphs();
  char* at = out;
  const Byte* p = data;
  const Byte* const end = data + count;
  while (p != end) {
    if (needed == 0) {
      // Most text is runs of bytes that pass as they are (none is LF, CR,
      // or in UTF-8 a byte from 80h): copied as they are found, sixteen at
      // a time where the processor can. Each store of sixteen stays within
      // the room MaxOutput gives, as two bytes are left for each byte read.
      const Byte* run = p;
#if defined(__SSE2__)
      const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
      const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
      while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (utf8) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
        const unsigned passed = mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
        p += passed;
        at += passed;
        if (mask != 0) break;
      }
#endif
      while (p != end && *p != kLf && *p != kCr && (*p < 0x80 || !utf8)) {
        *at++ = static_cast<char>(*p++);
      }
      if (p != run) after_cr = false;
      if (p == end) break;
    }
    const Byte b = *p++;
    // A whole character of two bytes, the common case of accented
    // letters, at once.
    if (needed == 0 && b >= 0xC2 && b <= 0xDF && p != end && (*p & 0xC0) == 0x80) {
      const char32_t code_point = ((b & 0x1Fu) << 6) | (*p++ & 0x3Fu);
      const Byte code = glyphs.codes[code_point];
      if (code == 0) ++unmapped;
      *at++ = code == 0 ? '?' : static_cast<char>(code);
      after_cr = false;
      continue;
    }
    if (needed > 0) {
      if (b >= next_low && b <= next_high) {
        pending = (pending << 6) | (b & 0x3Fu);
        next_low = 0x80;
        next_high = 0xBF;
        if (--needed == 0) {
          const Byte code = pending < kGlyphLimit ? glyphs.codes[pending] : 0;
          if (code == 0) ++unmapped;
          *at++ = code == 0 ? '?' : static_cast<char>(code);
        }
        continue;
      }
      // Broken off: what came of it is one character without a form.
      needed = 0;
      ++unmapped;
      *at++ = '?';
    }
    if (b < 0x80 || !utf8) {
      if (b == kLf && !after_cr) *at++ = static_cast<char>(kCr);
      *at++ = static_cast<char>(b);
      after_cr = b == kCr;
      continue;
    }
    after_cr = false;
    // A lead byte and the range of the byte after it.
    next_low = 0x80;
    next_high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      pending = b & 0x1Fu;
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending = b & 0x0Fu;
      needed = 2;
      if (b == 0xE0) next_low = 0xA0;   // no overlong form
      if (b == 0xED) next_high = 0x9F;  // no surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending = b & 0x07u;
      needed = 3;
      if (b == 0xF0) next_low = 0x90;   // no overlong form
      if (b == 0xF4) next_high = 0x8F;  // none above U+10FFFF
    } else {
      ++unmapped;  // a byte that starts no character
      *at++ = '?';
    }
  }
  after_cr_ = after_cr;
  pending_ = pending;
  needed_ = needed;
  next_low_ = next_low;
  next_high_ = next_high;
  unmapped_ = unmapped;
  const auto written = static_cast<std::size_t>(at - out);
  if (written > 0) {
    empty_ = false;
    last_ = static_cast<Byte>(at[-1]);
  }
  return written;
}

std::size_t PrintText::EndFile(char* out) {
  std::size_t written = 0;
  if (needed_ > 0) {
    needed_ = 0;
    ++unmapped_;
    out[written++] = '?';
    empty_ = false;
    last_ = '?';
  }
  if (!empty_ && last_ != kFormFeed) out[written++] = static_cast<char>(kFormFeed);
  after_cr_ = false;
  empty_ = true;
  last_ = 0;
  return written;
}

}  // namespace kelm::host
