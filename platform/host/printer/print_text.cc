// Text made ready for the printer; see print_text.h.
#include "platform/host/printer/print_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/host/cp437.h"

namespace kelm::host {
namespace {

constexpr Byte kCr = 13;
constexpr Byte kLf = 10;
constexpr Byte kFormFeed = 12;

// The glyphs of codes 128 to 255 in the order of their code points, for a
// binary search.
using GlyphTable = std::array<std::pair<char32_t, Byte>, 128>;

GlyphTable MakeGlyphTable() {
  GlyphTable table{};
  for (std::size_t code = 128; code < 256; ++code) {
    table[code - 128] = {Cp437ToUnicode(static_cast<Byte>(code)), static_cast<Byte>(code)};
  }
  std::sort(table.begin(), table.end());
  return table;
}

}  // namespace

int PrintableCp437(char32_t code_point) {
  static const GlyphTable table = MakeGlyphTable();
  const auto* found = std::lower_bound(table.begin(), table.end(), std::pair(code_point, Byte{0}));
  if (found == table.end() || found->first != code_point) return -1;
  return found->second;
}

void PrintText::PutCharacter(char32_t code_point, char*& at) {
  const int code = code_point < 0x80 ? static_cast<int>(code_point) : PrintableCp437(code_point);
  if (code < 0) {
    ++unmapped_;
    *at++ = '?';
  } else {
    *at++ = static_cast<char>(code);
  }
}

void PrintText::Convert(const Byte* data, std::size_t count, std::string* out) {
  if (count == 0) return;
  // At most two bytes out for one in (CR LF for LF), and one '?' more for
  // an unfinished character that the first byte breaks off.
  const std::size_t start = out->size();
  out->resize(start + 2 * count + 1);
  char* const begin = out->data() + start;
  char* at = begin;
  const Byte* const end = data + count;
  for (const Byte* p = data; p != end; ++p) {
    const Byte b = *p;
    if (needed_ > 0) {
      if (b >= next_low_ && b <= next_high_) {
        pending_ = (pending_ << 6) | (b & 0x3Fu);
        next_low_ = 0x80;
        next_high_ = 0xBF;
        if (--needed_ == 0) PutCharacter(pending_, at);
        continue;
      }
      // Broken off: what came of it is one character without a form.
      needed_ = 0;
      ++unmapped_;
      *at++ = '?';
    }
    if (b < 0x80 || !utf8_) {
      if (b == kLf && !after_cr_) *at++ = static_cast<char>(kCr);
      *at++ = static_cast<char>(b);
      after_cr_ = b == kCr;
      continue;
    }
    after_cr_ = false;
    // A lead byte and the range of the byte after it.
    next_low_ = 0x80;
    next_high_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      pending_ = b & 0x1Fu;
      needed_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending_ = b & 0x0Fu;
      needed_ = 2;
      if (b == 0xE0) next_low_ = 0xA0;   // no overlong form
      if (b == 0xED) next_high_ = 0x9F;  // no surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending_ = b & 0x07u;
      needed_ = 3;
      if (b == 0xF0) next_low_ = 0x90;   // no overlong form
      if (b == 0xF4) next_high_ = 0x8F;  // none above U+10FFFF
    } else {
      ++unmapped_;  // a byte that starts no character
      *at++ = '?';
    }
  }
  const auto written = static_cast<std::size_t>(at - begin);
  if (written > 0) {
    empty_ = false;
    last_ = static_cast<Byte>(at[-1]);
  }
  out->resize(start + written);
}

void PrintText::EndFile(std::string* out) {
  if (needed_ > 0) {
    needed_ = 0;
    ++unmapped_;
    out->push_back('?');
    empty_ = false;
    last_ = '?';
  }
  if (!empty_ && last_ != kFormFeed) out->push_back(static_cast<char>(kFormFeed));
  after_cr_ = false;
  empty_ = true;
  last_ = 0;
}

}  // namespace kelm::host
