// The BIOS key codes of typed characters on a US keyboard, for scripting
// the simulated keyboard.
#include <cstring>

#include "platform/sim/sim_pc.h"

namespace kelm::sim {
namespace {

// Scan codes of the main block, unshifted and shifted characters alike.
struct ScanRow {
  const char* characters;
  std::uint8_t first_scan;
};

constexpr ScanRow kRows[] = {
    {"1234567890-=", 0x02}, {"!@#$%^&*()_+", 0x02},  {"qwertyuiop[]", 0x10}, {"QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", 0x1E}, {"ASDFGHJKL:\"~", 0x1E}, {"zxcvbnm,./", 0x2C},   {"ZXCVBNM<>?", 0x2C},
};

std::uint8_t ScanOf(char c) {
  if (c == ' ') return 0x39;
  if (c == '\\' || c == '|') return 0x2B;
  for (const ScanRow& row : kRows) {
    if (const char* at = std::strchr(row.characters, c); at != nullptr && c != '\0') {
      return static_cast<std::uint8_t>(row.first_scan + (at - row.characters));
    }
  }
  return 0;
}

}  // namespace

KeyCode KeyFor(char c) {
  const Byte byte = static_cast<Byte>(c);
  switch (byte) {
    case '\r':
    case '\n':
      return key::kEnter;
    case 8:
      return key::kBackspace;
    case 9:
      return key::kTab;
    case 27:
      return key::kEscape;
    default:
      break;
  }
  if (byte >= 0x80) return byte;
  if (byte >= 1 && byte <= 26) {
    // Ctrl with a letter: the letter's scan code, the control character.
    return static_cast<KeyCode>((ScanOf(static_cast<char>('a' + byte - 1)) << 8) | byte);
  }
  return static_cast<KeyCode>((ScanOf(c) << 8) | byte);
}

}  // namespace kelm::sim
