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
  const bool after_cr = after_cr_;
  char32_t pending = pending_;
  int needed = needed_;
  Byte next_low = next_low_;
  Byte next_high = next_high_;
  std::uint64_t unmapped = unmapped_;
  const GlyphTable& glyphs = Glyphs();
  char* at = out;
  const Byte* p = data;
  const Byte* const end = data + count;
  // Whether the byte of the file before `q` is CR: a CR passes as it is, so
  // the line ends need no state of their own within the block.
  const auto cr_before = [&](const Byte* q) { return q == data ? after_cr : q[-1] == kCr; };
  // The code of a character, or '?' (counted) for one with no form.
  const auto put = [&](char32_t code_point) {
    const Byte code = code_point < kGlyphLimit ? glyphs.codes[code_point] : 0;
    unmapped += code == 0 ? 1 : 0;
    *at++ = code == 0 ? '?' : static_cast<char>(code);
  };
  while (p != end) {
    if (needed == 0) {
      // Most text is runs of bytes that pass as they are (none is LF, or in
      // UTF-8 a byte from 80h): copied sixteen at a time where the
      // processor can, with the LFs and the whole characters of two or
      // three bytes among them written in the same loop; the last 48 bytes
      // of the block, and a character of four bytes or a byte that is not
      // UTF-8, go one byte at a time below. Each store of sixteen stays
      // within the room MaxOutput gives, as no more than two bytes (and one
      // for a character broken off at the block's start) are written for
      // each byte read, and at least 48 bytes are left to read.
#if defined(__SSE2__)
      const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
      const __m128i high = utf8 ? _mm_set1_epi8(static_cast<char>(0x80)) : _mm_setzero_si128();
      bool by_byte = false;
      while (!by_byte && end - p >= 48) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const auto highs = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(v, high)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
        if ((lfs | highs) == 0) {
          p += 16;
          at += 16;
          continue;
        }
        // The sixteen bytes hold line ends or characters beyond ASCII: each
        // written in its place, and the bytes after it stored again where
        // they now go (`shift` on from their place in the input). The next
        // sixteen are read from where these end whatever they hold, unless
        // a character runs on into them, so that the reads do not wait for
        // what is found here.
        const Byte* next = p + 16;
        std::ptrdiff_t shift = 0;
        unsigned events = lfs | highs;
        while (events != 0) {
          const auto i = static_cast<unsigned>(__builtin_ctz(events));
          const Byte* const q = p + i;
          char* const o = at + shift + i;
          const Byte b = *q;
          unsigned length = 1;
          if (b == kLf) {
            events &= events - 1;
            if (cr_before(q)) continue;
            o[0] = static_cast<char>(kCr);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
            ++shift;
            continue;
          }
          char32_t code_point = 0;
          if (b >= 0xC2 && b <= 0xDF && (q[1] & 0xC0) == 0x80) {
            code_point = ((b & 0x1Fu) << 6) | (q[1] & 0x3Fu);
            length = 2;
          } else if (b >= 0xE0 && b <= 0xEF && (q[1] & 0xC0) == 0x80 && (q[2] & 0xC0) == 0x80 &&
                     (b != 0xE0 || q[1] >= 0xA0) && (b != 0xED || q[1] <= 0x9F)) {
            code_point = ((b & 0x0Fu) << 12) | ((q[1] & 0x3Fu) << 6) | (q[2] & 0x3Fu);
            length = 3;
          } else {
            // Four bytes, or not UTF-8: from here one byte at a time.
            at = o;
            p = q;
            by_byte = true;
            break;
          }
          const Byte code = code_point < kGlyphLimit ? glyphs.codes[code_point] : 0;
          unmapped += code == 0 ? 1 : 0;
          o[0] = code == 0 ? '?' : static_cast<char>(code);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + length)));
          shift -= static_cast<std::ptrdiff_t>(length) - 1;
          // Its bytes after the first are no events of their own.
          events &= ~((2u << (i + length - 1)) - 1);
          if (q + length > next) next = q + length;
        }
        if (by_byte) break;
        at += shift + (next - p);
        p = next;
      }
#endif
      while (p != end && *p != kLf && (*p < 0x80 || !utf8)) *at++ = static_cast<char>(*p++);
      if (p == end) break;
    }
    const Byte b = *p++;
    // A whole character of two bytes, the common case of accented
    // letters, at once.
    if (needed == 0 && b >= 0xC2 && b <= 0xDF && p != end && (*p & 0xC0) == 0x80) {
      put(((b & 0x1Fu) << 6) | (*p++ & 0x3Fu));
      continue;
    }
    if (needed > 0) {
      if (b >= next_low && b <= next_high) {
        pending = (pending << 6) | (b & 0x3Fu);
        next_low = 0x80;
        next_high = 0xBF;
        if (--needed == 0) put(pending);
        continue;
      }
      // Broken off: what came of it is one character without a form.
      needed = 0;
      ++unmapped;
      *at++ = '?';
    }
    if (b < 0x80 || !utf8) {
      if (b == kLf && !cr_before(p - 1)) *at++ = static_cast<char>(kCr);
      *at++ = static_cast<char>(b);
      continue;
    }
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
  after_cr_ = end[-1] == kCr;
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
