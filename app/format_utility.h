// The printer format utility: the operator picks one of six PCL page
// formats, the setup line goes into the setup file, and the command
// interpreter copies that file to the printer.
#pragma once

#include "services/services.h"
#include "services/text.h"

namespace kelm {

// One row of the format table.
struct PrintFormat {
  Text entry;           // what the operator types: "1" to "6"
  Text group;           // the menu group the row is shown under
  Text menu_line;       // the menu line, 28 characters
  Text page_setup;      // parameters after ESC & l
  Text font_selection;  // the text after the second ESC
};

inline constexpr int kFormatCount = 6;
extern const PrintFormat kPrintFormats[kFormatCount];

// The program's whole run; ends the program, never returns.
[[noreturn]] void RunFormatUtility(Services& services);
// Opens the setup file at `path`, shows the menu until a valid entry is
// made, writes that format's line and closes the file.
void ChoosePrintFormat(Services& services, const Text& path);

}  // namespace kelm
