// The console, file and command services on which the utility stands. Each
// public method is one service of the utility; none returns a failure: a
// failure ends the program through the fatal report, which never returns.
//
// Every service records the utility's call site (the default argument), so
// that a report can say where the failing call was made.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "services/call_site.h"
#include "services/error_catalogue.h"
#include "services/files.h"
#include "services/line_editor.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"

namespace kelm {

class Services final : private ProgramHandlers {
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

  // The start, run by StartProgram.
  [[noreturn]] void Start(Program program);
  // The break at the prompt.
  [[noreturn]] void StopOnBreak();
  [[noreturn]] void LowLevelFailure(LowLevel failure);

  const SavedSystemState& saved_state() const { return saved_; }

 private:
  enum class FailureKind : std::uint8_t { kNone, kNumbered, kUnnumbered, kStartup, kBreak };

  // Marks a service call: the utility's call site is kept for the report
  // only at the outermost level, and the depth tells a trap inside a
  // service from one in the utility's own code.
  class Call {
   public:
    Call(Services& services, CallSite site) : services_(services) {
      if (services_.depth_++ == 0) services_.site_ = site;
    }
    ~Call() { --services_.depth_; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    Services& services_;
  };

  // ProgramHandlers.
  void CriticalErrorTrap(const CriticalError& fault) override;
  void DivideErrorTrap(FarPtr where) override;
  void OverflowTrap(FarPtr where) override;
  void EndRequest(int signal) override;

  [[noreturn]] void Report(FailureKind kind, const char* message, bool with_location);
  [[noreturn]] void EndAfterReport();
  void Out(const char* text);
  void OutLineEnd();
  void OutHex(std::uint16_t value);
  void Pause();
  // Ends the process; the system's terminate never returns.
  [[noreturn]] void Exit(std::uint8_t status);
  // Gives back what the start took over, as far as it got.
  void GiveBackMachine();
  void TakeOverVectors();
  void GiveBackVectors();
  void RaiseIfFailed(std::uint8_t error_number);
  void ResizeFailed(std::uint16_t dos_error);
  // The steps of RunCommand around the load-and-execute request.
  void FindInterpreter(char (&path)[256]) const;
  Byte EnvironmentByte(std::size_t offset) const;
  void GiveMachineToChild();
  void TakeMachineFromChild();
  void RegainReleasedMemory();

  Machine& machine_;
  Screen screen_;
  LineEditor editor_;
  FileTable files_;
  SavedSystemState saved_;

  CallSite site_{};
  int depth_ = 0;
  FileNumber selected_ = 0;  // 0: the screen is the output channel
  FailureKind current_failure_ = FailureKind::kNone;
  bool input_redirected_ = false;
  bool output_redirected_ = false;
  DosVersion version_{};
  Environment environment_{};
  std::uint16_t program_paragraphs_ = 0;
  // How far the start got, for giving back.
  bool vectors_taken_ = false;
  bool break_taken_ = false;
  // Guards of the fault handler.
  bool reporting_ = false;
  bool console_failed_ = false;
  bool ignoring_faults_ = false;  // during the drive reset and an abandoned close
};

}  // namespace kelm
