// The program's start, its end, and the state noted at start that is given
// back at the end and around each command hand-off.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelm {

class Services;

// What the start notes to give back: the Ctrl-Break checking setting and the
// three vectors as they were before the program took them over (noted again
// after each child), the display as found, and the paragraphs of memory
// released for the current child.
struct SavedSystemState {
  bool break_check = false;
  FarPtr vectors[3] = {};  // 00h, 04h, 24h
  VideoState display{};
  CursorState cursor{};
  std::uint16_t released_paragraphs = 0;
};

// The program's memory layout in paragraphs: the program segment prefix and
// code, and the one data area of at most 64 KB that holds data and stack.
inline constexpr std::uint16_t kCodeParagraphs = 0x0300;
inline constexpr std::uint16_t kDataParagraphs = 0x1000;
// The part of the data area in use while a child runs (the rest of the text
// storage is released for the child).
inline constexpr std::uint16_t kDataInUseParagraphs = 0x0200;

using Program = void (*)(Services&);

// The entry at which the system starts the program: checks the system,
// takes over memory, handlers and the display, notes the redirection marks,
// turns Ctrl-Break checking off and runs `program`. Never returns.
[[noreturn]] void StartProgram(Machine& machine, Program program);

}  // namespace kelm
