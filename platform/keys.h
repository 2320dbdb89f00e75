// The key codes that the program and the interpreter read as the BIOS
// keyboard gives them (interrupt 16h: scan code in the high byte,
// character in the low byte), with the bytes of the BIOS data area and ROM
// that tell which keyboard and machine there are.
//
// Freestanding: no heap, nothing beyond <cstdint>.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelm {

// Scan codes of the keys (and key combinations) that give character 0 or
// E0h, as the BIOS reports them.
namespace scan {
inline constexpr Byte kAltEscape = 0x01;
inline constexpr Byte kCtrl2 = 0x03;
inline constexpr Byte kAltBackspace = 0x0E;
inline constexpr Byte kShiftTab = 0x0F;
inline constexpr Byte kAltEnter = 0x1C;
inline constexpr Byte kF1 = 0x3B;
inline constexpr Byte kF10 = 0x44;
inline constexpr Byte kHome = 0x47;
inline constexpr Byte kUp = 0x48;
inline constexpr Byte kPgUp = 0x49;
inline constexpr Byte kLeft = 0x4B;
inline constexpr Byte kRight = 0x4D;
inline constexpr Byte kEnd = 0x4F;
inline constexpr Byte kDown = 0x50;
inline constexpr Byte kPgDn = 0x51;
inline constexpr Byte kIns = 0x52;
inline constexpr Byte kDel = 0x53;
inline constexpr Byte kShiftF1 = 0x54;
inline constexpr Byte kAltF10 = 0x71;
inline constexpr Byte kCtrlPrtSc = 0x72;
inline constexpr Byte kCtrlLeft = 0x73;
inline constexpr Byte kCtrlRight = 0x74;
inline constexpr Byte kCtrlEnd = 0x75;
inline constexpr Byte kCtrlPgDn = 0x76;
inline constexpr Byte kCtrlHome = 0x77;
inline constexpr Byte kAlt1 = 0x78;  // Alt with the digit row, minus and equals: 78h-83h
inline constexpr Byte kAltEquals = 0x83;
inline constexpr Byte kCtrlPgUp = 0x84;
inline constexpr Byte kF11 = 0x85;  // from here on: keys of the enhanced keyboard only
inline constexpr Byte kF12 = 0x86;
inline constexpr Byte kShiftF11 = 0x87;
inline constexpr Byte kAltF12 = 0x8C;
}  // namespace scan

// Whole key codes of keys without a character of their own, and of the
// keys with one that programs look for by name.
namespace key {
inline constexpr KeyCode kEnter = 0x1C0D;
inline constexpr KeyCode kEscape = 0x011B;
inline constexpr KeyCode kBackspace = 0x0E08;
inline constexpr KeyCode kCtrlBackspace = 0x0E7F;
inline constexpr KeyCode kTab = 0x0F09;
inline constexpr KeyCode kCtrlC = 0x2E03;
inline constexpr KeyCode kCtrlH = 0x2308;
inline constexpr KeyCode kCtrl2 = scan::kCtrl2 << 8;  // Ctrl-2 or Ctrl-@: character 0
inline constexpr KeyCode kCtrlBreak = kCtrlBreakKey;
inline constexpr KeyCode kF1 = scan::kF1 << 8;
inline constexpr KeyCode kF10 = scan::kF10 << 8;
inline constexpr KeyCode kF11 = scan::kF11 << 8;  // enhanced keyboard only
inline constexpr KeyCode kF12 = scan::kF12 << 8;  // enhanced keyboard only
inline constexpr KeyCode kHome = scan::kHome << 8;
inline constexpr KeyCode kUp = scan::kUp << 8;
inline constexpr KeyCode kLeft = scan::kLeft << 8;
inline constexpr KeyCode kRight = scan::kRight << 8;
inline constexpr KeyCode kEnd = scan::kEnd << 8;
inline constexpr KeyCode kDown = scan::kDown << 8;
inline constexpr KeyCode kInsert = scan::kIns << 8;
inline constexpr KeyCode kDelete = scan::kDel << 8;
// The grey cursor keys of the enhanced keyboard (character E0h); function
// 00h reports them with character 0.
inline constexpr KeyCode kGreyLeft = 0x4BE0;
inline constexpr KeyCode kGreyRight = 0x4DE0;
inline constexpr KeyCode kGreyDelete = 0x53E0;
}  // namespace key

// The character that marks the enhanced keyboard's separate cursor block.
inline constexpr Byte kGreyKeyCharacter = 0xE0;

// The BIOS data area and ROM bytes that describe the keyboard and machine.
namespace bios {
inline constexpr std::uint16_t kDataSegment = 0x0040;
inline constexpr std::uint16_t kKeyboardFlags3 = 0x0096;  // bit 4: enhanced keyboard
inline constexpr Byte kEnhancedKeyboard = 0x10;
inline constexpr std::uint16_t kModelSegment = 0xFFFF;
inline constexpr std::uint16_t kModelOffset = 0x000E;
inline constexpr Byte kModelAt = 0xFC;
inline constexpr Byte kModelXt = 0xFE;
}  // namespace bios

}  // namespace kelm
