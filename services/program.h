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

// The exit statuses of a run, the same on every machine: the services
// decide them and the system's end passes them on (ERRORLEVEL on DOS).
namespace exit_status {
inline constexpr std::uint8_t kComplete = 0;        // "Printing complete"
inline constexpr std::uint8_t kPrintFailed = 1;     // "Printing failed"
inline constexpr std::uint8_t kSettingRefused = 2;  // a host setting, before the start
inline constexpr std::uint8_t kFatalReport = 3;     // a fatal error report, start-up ones too
inline constexpr std::uint8_t kBreak = 4;           // the operator's break, "*Break*"
inline constexpr std::uint8_t kLowLevel = 255;      // "run-time error"
// 128 + N: ended by host signal N. The DOS 1 end carries no status: 0.
}  // namespace exit_status

using Program = void (*)(Services&);

// The entry at which the system starts the program: checks the system,
// takes over memory, handlers and the display, notes the redirection marks,
// turns Ctrl-Break checking off and runs `program`. Never returns.
[[noreturn]] void StartProgram(Machine& machine, Program program);

}  // namespace kelm
