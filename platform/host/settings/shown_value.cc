// Setting values as messages show them; see shown_value.h.
#include "platform/host/settings/shown_value.h"

#include <cstdint>

namespace kelm::host {
namespace {

// The length of the UTF-8 character of a printable code point at the
// start of `text`; 0 when the bytes there are not one, or encode a C1
// control.
std::size_t PrintableCharacterLength(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    if ((next & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates, beyond U+10FFFF and the C1 controls.
  const std::uint32_t least = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
  if (code < least || (code >= 0xD800u && code <= 0xDFFFu) || code > 0x10FFFFu) return 0;
  if (code <= 0x9Fu) return 0;
  return length;
}

}  // namespace

std::string ShownValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<std::uint8_t>(text[0]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += text[0];
      text.remove_prefix(1);
      continue;
    }
    if (byte >= 0x80) {
      if (const std::size_t length = PrintableCharacterLength(text); length != 0) {
        shown += text.substr(0, length);
        text.remove_prefix(length);
        continue;
      }
    }
    switch (byte) {
      case 0x1B:
        shown += "\\e";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      default:
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0x0F];
    }
    text.remove_prefix(1);
  }
  return shown;
}

}  // namespace kelm::host
