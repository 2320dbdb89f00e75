// The printer format utility's run: the menu and its prompt until a valid
// entry, the setup line written to the setup file, and the copy of that
// file to the printer by the command interpreter.
#include "app/format_utility.h"

namespace kelm {

namespace {
constexpr int kEscape = 27;
}  // namespace

void RunFormatUtility(Services& services) {
  services.ClearScreen();
  ChoosePrintFormat(services, "C:\\FORMAT.RPT");
  services.PrintLine("Now printing file...");
  services.PrintLine("");
  // A copy that the interpreter reports as failed is not reported as
  // complete: its message stays on the screen and the exit status says so.
  if (services.RunCommand("Copy c:\\format.rpt LPT1:") != 0) {
    services.PrintLine("Printing failed");
    services.EndProgram(exit_status::kPrintFailed);
  }
  services.ClearScreen();
  services.PrintLine("Printing complete");
  services.EndProgram();
}

void ChoosePrintFormat(Services& services, const Text& path) {
  const FileNumber file = services.NextFreeFileNumber();
  services.OpenForOutput(path, file);
  services.ClearScreen();

  const PrintFormat* chosen = nullptr;
  while (chosen == nullptr) {
    services.PrintLine("Enter one of the following:");
    services.PrintLine("Portrait Printing");
    services.PrintLine(kPrintFormats[0].menu_line);
    services.PrintLine(kPrintFormats[1].menu_line);
    services.PrintLine(kPrintFormats[2].menu_line);
    services.PrintLine("Landscape Printing");
    services.PrintLine(kPrintFormats[3].menu_line);
    services.PrintLine(kPrintFormats[4].menu_line);
    services.PrintLine(kPrintFormats[5].menu_line);

    const Text entry = services.PromptedInput("Please enter your choice: ");
    for (const PrintFormat& format : kPrintFormats) {
      if (entry == Text(format.entry)) {
        chosen = &format;
        break;
      }
    }
    if (chosen == nullptr) {
      services.PrintLine("");
      services.PrintLine("You did not enter a valid selection, please try again");
      services.PrintLine("");
      services.PrintLine("");
    }
  }

  // The setup line as one print group: ESC & l, the page setup, ESC and
  // the font selection, then the line end.
  services.SelectOutputFile(file);
  services.PrintText(services.Chr(kEscape));
  services.PrintText(services.Chr(38));
  services.PrintText(services.Chr(108));
  services.PrintText(chosen->page_setup);
  services.PrintText(services.Chr(kEscape));
  services.PrintLine(chosen->font_selection);
  services.CloseFile(file);
}

}  // namespace kelm
