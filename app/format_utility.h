// The printer format utility: the operator picks one of six PCL page
// formats, the setup line goes into the setup file, and the command
// interpreter copies that file to the printer.
#pragma once

#include "services/services.h"
#include "services/text.h"

namespace kelm {

// One row of the format table, held as read-only data.
struct PrintFormat {
  TextLiteral entry;           // what the operator types: "1" to "6"
  TextLiteral menu_line;       // the menu line, 28 characters
  TextLiteral page_setup;      // parameters after ESC & l
  TextLiteral font_selection;  // the text after the second ESC
};

inline constexpr int kFormatCount = 6;
inline constexpr PrintFormat kPrintFormats[kFormatCount] = {
    {"1", "   1 =  60 lines/page 10 cpi", "2a0O", "(s0p10H"},
    {"2", "   2 =  60 lines/page 12 cpi", "2a0O", "(s0p12H"},
    {"3", "   3 =  60 lines/page 16 cpi", "2a0O", "(s0p16.67h8.5v0T"},
    {"4", "   4 =  45 lines/page 10 cpi", "2a1O", "(s0p10H"},
    {"5", "   5 =  45 lines/page 12 cpi", "2a1O", "(s0p12H"},
    {"6", "   6 =  45 lines/page 16 cpi", "2a1O", "(s0p16.67h8.5v0T"},
};

// The setup line of `format` as the utility writes it to the setup file:
// ESC & l, the page setup, ESC, the font selection, CR LF.
constexpr Text FormatSetupLine(const PrintFormat& format) {
  Text line;
  line.Append(27);
  line.Append('&');
  line.Append('l');
  line.Append(format.page_setup);
  line.Append(27);
  line.Append(format.font_selection);
  line.Append('\r');
  line.Append('\n');
  return line;
}

// The program's whole run; ends the program, never returns.
[[noreturn]] void RunFormatUtility(Services& services);
// Opens the setup file at `path`, shows the menu until a valid entry is
// made, writes that format's line and closes the file.
void ChoosePrintFormat(Services& services, const Text& path);

}  // namespace kelm
