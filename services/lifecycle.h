// The program's lifecycle on the machine: the start, which takes the
// machine over for the program; the hand-off of a command line to the
// command interpreter and the taking back after it; and the ends, each of
// which gives back what the start took, as far as the start got.
//
// A failure on the way goes to the fault report, which ends the program:
// no method returns a failure.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "services/files.h"
#include "services/line_editor.h"
#include "services/program.h"
#include "services/screen.h"
#include "services/text.h"

namespace kelm {

class FaultReport;

class Lifecycle {
 public:
  // The parts are the facade's; `report` takes the failures. None is used
  // before Start.
  Lifecycle(Machine& machine, Screen& screen, LineEditor& editor, FileTable& files,
            FaultReport& report)
      : machine_(machine), screen_(screen), editor_(editor), files_(files), report_(report) {}
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // Takes the machine over for the program: checks the system's version,
  // keeps the program's memory and grows it to the largest block, installs
  // `report` as the handlers of the traps and the critical error, takes
  // over the display, notes the redirection of standard input and output
  // and turns Ctrl-Break checking off. Returns when the program may run.
  // Under DOS 1 ends the process at once, silently; a start-up failure is
  // reported (and ends the program).
  void Start();

  // Runs the command interpreter with "/C " and `command` (an empty command
  // runs it bare): memory, the Ctrl-Break setting and the vectors are given
  // back for the child and taken over again after it, whatever its result.
  // Returns the child's return code. A command longer than 124 bytes is
  // error 5; a failed load is error 7 (no memory) or 5.
  std::uint8_t RunCommand(const Text& command);

  // The normal end: every file closed (a failure is reported instead), the
  // machine given back, the process ended with `status`.
  [[noreturn]] void End(std::uint8_t status);
  // An end without a report (a low-level failure, an end asked for from
  // outside): the files closed as far as they close, the machine given
  // back, the process ended with `status`.
  [[noreturn]] void EndWithoutReport(std::uint8_t status);
  // Gives back what the start took over, as far as it got: the display,
  // the Ctrl-Break setting, the vectors. For the end after a report.
  void GiveBack();
  // Ends the process with `status`; the system's terminate never returns.
  [[noreturn]] void Exit(std::uint8_t status);

  // What the start noted (valid once Start has got that far).
  const DosVersion& version() const { return version_; }
  bool input_redirected() const { return input_redirected_; }
  bool output_redirected() const { return output_redirected_; }
  const SavedSystemState& saved_state() const { return saved_; }

 private:
  [[noreturn]] void ResizeFailed(std::uint16_t dos_error);
  void TakeOverVectors();
  void GiveBackVectors();
  // The steps of RunCommand around the load-and-execute request.
  void FindInterpreter(char (&path)[256]) const;
  Byte EnvironmentByte(std::size_t offset) const;
  void GiveMachineToChild();
  void TakeMachineFromChild();
  void RegainReleasedMemory();

  Machine& machine_;
  Screen& screen_;
  LineEditor& editor_;
  FileTable& files_;
  FaultReport& report_;

  SavedSystemState saved_;
  DosVersion version_{};
  Environment environment_{};
  bool input_redirected_ = false;
  bool output_redirected_ = false;
  // The paragraphs of the program's memory block now.
  std::uint16_t program_paragraphs_ = 0;
  // How far the start got, for giving back.
  bool vectors_taken_ = false;
  bool break_taken_ = false;
};

}  // namespace kelm
