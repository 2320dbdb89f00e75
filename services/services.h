// The console, file and command services on which the utility stands: the
// facade the program calls. Each public method is one service of the
// utility; none returns a failure: a failure ends the program through the
// fault report (services/fault_report.h), which never returns. The start,
// the hand-off to the command interpreter and the ends are the lifecycle's
// (services/lifecycle.h).
//
// Every service records the utility's call site, so that a report can say
// where the failing call was made: the default argument, and the service's
// own return address, the place just after the utility's call (the real
// address on DOS). The utility's code lies in other translation units, so a
// service is never inlined into it and its return address is that of the
// call.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "services/call_site.h"
#include "services/error_catalogue.h"
#include "services/fault_report.h"
#include "services/files.h"
#include "services/lifecycle.h"
#include "services/line_editor.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"

namespace kelm {

class Services final {
 public:
  explicit Services(Machine& machine);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Screen.
  void ClearScreen(CallSite site = CallSite::Here());
  void PrintText(const Text& text, CallSite site = CallSite::Here());
  void PrintLine(const Text& text, CallSite site = CallSite::Here());
  // Keyboard: writes the prompt and "? ", reads a line, returns its item.
  Text PromptedInput(const Text& prompt, CallSite site = CallSite::Here());
  // Files.
  void SelectOutputFile(FileNumber number, CallSite site = CallSite::Here());
  FileNumber NextFreeFileNumber(CallSite site = CallSite::Here());
  void OpenForOutput(const Text& path, FileNumber number, CallSite site = CallSite::Here());
  void CloseFile(FileNumber number, CallSite site = CallSite::Here());
  // The command interpreter: runs "/C " and `command`, waits for it and
  // hands back its return code, which the services never act on.
  std::uint8_t RunCommand(const Text& command, CallSite site = CallSite::Here());
  // A one-character text; a code outside 0 to 255 is error 5.
  Text Chr(int code, CallSite site = CallSite::Here());
  // The normal end: files closed, everything given back, exit status 0.
  [[noreturn]] void EndProgram(CallSite site = CallSite::Here());
  // The same end with another exit status (exit_status::kPrintFailed).
  [[noreturn]] void EndProgram(std::uint8_t status, CallSite site = CallSite::Here());
  // The fatal report: never returns.
  [[noreturn]] void FatalError(std::uint8_t number, CallSite site = CallSite::Here());
  [[noreturn]] void FatalError(Unnumbered failure, CallSite site = CallSite::Here());

  // The start, run by StartProgram: the lifecycle's start, then `program`,
  // then the normal end.
  [[noreturn]] void Start(Program program);
  // The break at the prompt.
  [[noreturn]] void StopOnBreak() { report_.Break(); }
  [[noreturn]] void LowLevelFailure(LowLevel failure) { report_.LowLevelFailure(failure); }

  const SavedSystemState& saved_state() const { return lifecycle_.saved_state(); }

 private:
  // Marks a service call for the report (FaultReport::EnterService);
  // `return_point` is the service's own return address.
  class Call {
   public:
    Call(Services& services, CallSite site, const void* return_point) : report_(services.report_) {
      report_.EnterService(site, return_point);
    }
    ~Call() { report_.LeaveService(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    FaultReport& report_;
  };

  Screen screen_;
  LineEditor editor_;
  FileTable files_;
  Lifecycle lifecycle_;
  FaultReport report_;

  FileNumber selected_ = 0;  // 0: the screen is the output channel
};

}  // namespace kelm
