// The BIOS keyboard as both backends give it: the US keyboard's table of
// the keys that type each byte and the rule by which the standard
// functions 00h and 01h differ from the enhanced ones 10h and 11h, over
// the key codes of platform/keys.h.
//
// Freestanding: no heap, nothing beyond <cstdint>.
#pragma once

#include <cstdint>

#include "platform/keys.h"
#include "platform/platform.h"

namespace kelm {

// The key that types `character` on a US keyboard, as function 10h gives
// it: printable ASCII with its key's scan code (shifted or not), the
// control bytes as Ctrl with the key of their letter or sign (0 is Ctrl-2,
// 8 Backspace, 9 Tab, 13 Enter, 27 Esc, 28 to 31 Ctrl-\ Ctrl-] Ctrl-6
// Ctrl-minus), 127 Ctrl-Backspace, and every byte from 80h on with scan
// code 0, as typed with Alt on the numeric pad.
KeyCode UsKeyboardKey(Byte character);

// Keys that only the enhanced keyboard has, which functions 00h and 01h
// take out of the buffer without reporting them.
constexpr bool EnhancedOnlyKey(KeyCode key) { return (key >> 8) >= scan::kF11; }

// `key` as functions 00h and 01h report it: the grey keys with character 0.
constexpr KeyCode AsStandardKey(KeyCode key) {
  if ((key & 0xFF) == kGreyKeyCharacter && (key >> 8) != 0) {
    return static_cast<KeyCode>(key & 0xFF00);
  }
  return key;
}

// The key at the front of the buffer as a keyboard function reports it:
// the enhanced functions (10h, 11h: `extended`) as it is; 00h and 01h with
// the grey keys' character 0, and not at all for a key of the enhanced
// keyboard only, which they take out of the buffer (false).
constexpr bool ReportedKey(KeyCode key, bool extended, KeyCode* reported) {
  if (extended) {
    *reported = key;
    return true;
  }
  if (EnhancedOnlyKey(key)) return false;
  *reported = AsStandardKey(key);
  return true;
}

}  // namespace kelm
