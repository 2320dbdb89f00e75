// The fault report: the fatal report and the end after it, break handling,
// and the handlers for disk and device faults and the arithmetic traps.
#include "services/fault_report.h"

#include "services/lifecycle.h"

namespace kelm {
namespace {
// The pause before the keyboard is emptied, long enough for keys that the
// operator was still typing to arrive and be discarded.
constexpr std::uint16_t kPauseMilliseconds = 150;
}  // namespace

void FaultReport::Out(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (console_failed_) return;
    machine_.system.ConsoleOutput(static_cast<Byte>(*c));
  }
}

void FaultReport::OutLineEnd() { Out("\r\n"); }

void FaultReport::OutHex(std::uint16_t value) {
  char digits[5] = {};
  for (int i = 3; i >= 0; --i) {
    const int nibble = value & 0xF;
    digits[i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    value = static_cast<std::uint16_t>(value >> 4);
  }
  Out(digits);
}

void FaultReport::Fatal(std::uint8_t number) {
  Report(FailureKind::kNumbered, NumberedErrorText(number), true);
}

void FaultReport::Fatal(Unnumbered failure) {
  const bool startup = IsStartupFailure(failure);
  Report(startup ? FailureKind::kStartup : FailureKind::kUnnumbered, UnnumberedText(failure),
         !startup);
}

void FaultReport::Report(FailureKind kind, const char* message, bool with_location) {
  current_failure_ = kind;
  if (!lifecycle_.output_redirected()) screen_.PrepareConsoleOutput(/*line_end_first=*/true);
  reporting_ = true;
  OutLineEnd();
  Out(message);
  if (with_location) {
    Out(fragment::kIn);
    Out(fragment::kModule);
    Out(fragment::kModuleName);
    Out(fragment::kAtAddress);
    OutHex(site_.segment);
    Out(fragment::kAddressSeparator);
    OutHex(site_.offset);
  }
  OutLineEnd();
  reporting_ = false;
  if (!lifecycle_.output_redirected()) screen_.TakeConsolePosition();
  EndAfterReport();
}

void FaultReport::Break() {
  machine_.system.FlushKeyboard();
  current_failure_ = FailureKind::kBreak;
  if (!lifecycle_.output_redirected()) screen_.PrepareConsoleOutput(/*line_end_first=*/false);
  reporting_ = true;
  Out(fragment::kBreak);
  reporting_ = false;
  if (!lifecycle_.output_redirected()) screen_.TakeConsolePosition();
  EndAfterReport();
}

void FaultReport::EndAfterReport() {
  // A file whose closing fails is dropped before its own report, which then
  // ends the program in turn; so the closing goes on with the other files
  // and the pause comes once.
  RaiseIfFailed(files_.CloseAll());
  const bool pause = current_failure_ == FailureKind::kNumbered ||
                     current_failure_ == FailureKind::kUnnumbered ||
                     current_failure_ == FailureKind::kBreak;
  if (pause && !lifecycle_.input_redirected() && !lifecycle_.output_redirected()) Pause();
  lifecycle_.GiveBack();
  lifecycle_.Exit(current_failure_ == FailureKind::kBreak ? exit_status::kBreak
                                                          : exit_status::kFatalReport);
}

void FaultReport::Pause() {
  reporting_ = true;
  OutLineEnd();
  Out(fragment::kHitAnyKey);
  machine_.system.Delay(kPauseMilliseconds);
  (void)machine_.system.FlushAndReadKey();
  OutLineEnd();
  reporting_ = false;
  screen_.TakeConsolePosition();
}

void FaultReport::LowLevelFailure(LowLevel failure) {
  if (!lifecycle_.output_redirected()) screen_.PrepareConsoleOutput(/*line_end_first=*/true);
  reporting_ = true;
  OutLineEnd();
  Out(fragment::kRunTimeError);
  Out(LowLevelCode(failure));
  OutLineEnd();
  Out(LowLevelText(failure));
  OutLineEnd();
  reporting_ = false;
  if (!lifecycle_.output_redirected()) screen_.TakeConsolePosition();
  // The end as the normal end makes it, with no pause and status 255.
  lifecycle_.EndWithoutReport(exit_status::kLowLevel);
}

void FaultReport::CriticalErrorTrap(const CriticalError& fault) {
  // A fault while the report itself is written (standard output on a
  // failing device) silences the rest of the report instead of starting it
  // again; the end goes on. A fault during the drive reset, or while the
  // file whose close was abandoned is closed (its drive refuses again), is
  // ignored: the request fails and the handler goes on with the first fault.
  if (reporting_) {
    console_failed_ = true;
    return;
  }
  if (ignoring_faults_) return;

  // The extended error is asked for first, while it still tells about the
  // abandoned request.
  std::uint8_t number = 0;
  if (lifecycle_.version().major >= 3) {
    const std::uint16_t extended = machine_.files.ExtendedError();
    if (extended == dos::kSharingViolation || extended == dos::kLockViolation) {
      number = error::kPermissionDenied;
    }
  }
  ignoring_faults_ = true;
  files_.AbandonClosing();
  ignoring_faults_ = false;

  if (number == 0) {
    switch (fault.code) {
      case fault::kWriteProtected:
        ignoring_faults_ = true;
        machine_.files.ResetDrives();
        ignoring_faults_ = false;
        number = error::kPermissionDenied;
        break;
      case fault::kUnknownUnit:
        number = error::kDeviceUnavailable;
        break;
      case fault::kOutOfPaper:
        number = error::kOutOfPaper;
        break;
      case fault::kWriteFault:
        number = error::kDeviceFault;
        break;
      case fault::kNotReady:
        number = fault.disk ? error::kDiskNotReady : error::kDeviceTimeout;
        break;
      case fault::kUnknownMedium:
        number = fault.disk ? error::kDiskMediaError : error::kDeviceIoError;
        break;
      default:
        number = error::kDeviceIoError;
    }
  }
  // The request is abandoned: one harmless request lets the system finish
  // with it before the program goes on to its end.
  (void)machine_.system.Version();
  Fatal(number);
}

void FaultReport::SetSite(FarPtr where) {
  site_.segment = static_cast<std::uint16_t>(where >> 16);
  site_.offset = static_cast<std::uint16_t>(where & 0xFFFF);
}

void FaultReport::DivideErrorTrap(FarPtr where) {
  SetSite(where);
  ++depth_;
  Report(FailureKind::kNumbered, NumberedErrorText(error::kDivisionByZero), true);
}

void FaultReport::OverflowTrap(FarPtr where) {
  const bool in_service = depth_ > 0;
  SetSite(where);
  ++depth_;
  Report(FailureKind::kNumbered,
         NumberedErrorText(in_service ? error::kIllegalFunctionCall : error::kOverflow), true);
}

void FaultReport::EndRequest(int signal) {
  // Asked from outside to end: files closed as any end closes them, the
  // machine given back, no report and no pause.
  lifecycle_.EndWithoutReport(static_cast<std::uint8_t>(128 + signal));
}

}  // namespace kelm
