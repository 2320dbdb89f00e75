// The fault report: the fatal report of a numbered or unnumbered error and
// the end after it, the break at the prompt, the run-time error of a
// low-level failure, and the handlers that the system calls for disk and
// device faults and for the arithmetic traps.
//
// Every report character goes out through the system's direct console
// output, so that a report follows standard output wherever it leads. A
// report says where the failing call was made: the facade marks each
// service call (EnterService, LeaveService).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "services/call_site.h"
#include "services/error_catalogue.h"
#include "services/files.h"
#include "services/screen.h"

namespace kelm {

class Lifecycle;

class FaultReport final : public ProgramHandlers {
 public:
  // The parts are the facade's; `lifecycle` gives back the machine and ends
  // the process after a report. None is used before the start.
  FaultReport(Machine& machine, Screen& screen, FileTable& files, Lifecycle& lifecycle)
      : machine_(machine), screen_(screen), files_(files), lifecycle_(lifecycle) {}
  FaultReport(const FaultReport&) = delete;
  FaultReport& operator=(const FaultReport&) = delete;

  // A service call begins / ends. `return_point` is where the call returns
  // to, the place just after it: on a machine that loaded the program's
  // image (DOS), its real address is the call site; elsewhere `site`. The
  // utility's call site is kept for the report only at the outermost level,
  // and the depth tells a trap inside a service from one in the utility's
  // own code.
  void EnterService(CallSite site, const void* return_point) {
    if (depth_++ != 0) return;
    const FarPtr real = machine_.system.CodeAddress(return_point);
    if (real != 0) {
      SetSite(real);
    } else {
      site_ = site;
    }
  }
  void LeaveService() { --depth_; }

  // The fatal report of error `number` (or of `failure`) at the current
  // call site, then the end: files closed, a pause for a key on the
  // console, the machine given back, exit status 3. A start-up failure has
  // no location and no pause. Never returns.
  [[noreturn]] void Fatal(std::uint8_t number);
  [[noreturn]] void Fatal(Unnumbered failure);
  // Fatal(number) unless `number` is 0.
  void RaiseIfFailed(std::uint8_t number) {
    if (number != 0) Fatal(number);
  }
  // The break at the prompt: the keyboard emptied, "*Break*", then the end
  // as after a report with exit status 4.
  [[noreturn]] void Break();
  // The run-time error of `failure`, then the end without a pause, with
  // exit status 255.
  [[noreturn]] void LowLevelFailure(LowLevel failure);

  // ProgramHandlers: a fault or trap ends the program with its report; a
  // fault while a report is written silences the rest of that report.
  void CriticalErrorTrap(const CriticalError& fault) override;
  void DivideErrorTrap(FarPtr where) override;
  void OverflowTrap(FarPtr where) override;
  // The end asked for from outside: no report and no pause, status
  // 128 + signal.
  void EndRequest(int signal) override;

 private:
  enum class FailureKind : std::uint8_t { kNone, kNumbered, kUnnumbered, kStartup, kBreak };

  [[noreturn]] void Report(FailureKind kind, const char* message, bool with_location);
  [[noreturn]] void EndAfterReport();
  void Out(const char* text);
  void OutLineEnd();
  void OutHex(std::uint16_t value);
  void Pause();
  void SetSite(FarPtr where);

  Machine& machine_;
  Screen& screen_;
  FileTable& files_;
  Lifecycle& lifecycle_;

  CallSite site_{};
  int depth_ = 0;  // service calls under way
  FailureKind current_failure_ = FailureKind::kNone;
  // Re-entrancy guards: a report is being written (a fault then only sets
  // console_failed_, which silences the rest of it); the faults of the
  // drive reset and of an abandoned close are ignored.
  bool reporting_ = false;
  bool console_failed_ = false;
  bool ignoring_faults_ = false;
};

}  // namespace kelm
