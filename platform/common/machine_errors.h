// What the files and the system of one machine share about failing
// requests: its one extended error (function 59h), which both leave after a
// failing request, and the way into the program's critical-error handler,
// which only the system knows (whether the handler's entry is in vector
// 24h). Each backend's system implements RaiseCriticalError; its files reach
// it through this class.
//
// A request that meets a disk or device fault answers as DOS does
// (FailCritical): while the handler runs, the extended error is 19 plus the
// driver's code (13h write protect ... 1Fh general failure); when it
// returns, or when the program has none, the request fails with 83 (fail on
// interrupt 24h), which is then the extended error too.
//
// Freestanding: no heap, nothing beyond <cstdint>.
#pragma once

#include <cstdint>

#include "platform/common/process_blocks.h"
#include "platform/platform.h"

namespace kelm {

// What a request that met a disk or device fault answers, as DOS has it:
// the extended error while the handler runs, and the request's error (and
// extended error) after it.
struct CriticalAnswer {
  std::uint16_t during = dos::kOk;
  std::uint16_t after = dos::kFailOnInt24;
};
constexpr CriticalAnswer CriticalAnswerOf(const CriticalError& fault) {
  return CriticalAnswer{CriticalErrorNumber(fault.code), dos::kFailOnInt24};
}

class MachineErrors {
 public:
  // Enters the program's critical-error handler when its entry is installed;
  // returns when it is not, or when the handler returns.
  virtual void RaiseCriticalError(const CriticalError& fault) = 0;

  // The answer of a request that met `fault` (see above).
  DosResult FailCritical(const CriticalError& fault);
  // A refusal with `error`: the extended error is `extended`, or `error`
  // when that is 0.
  DosResult Fail(std::uint16_t error, std::uint16_t extended = dos::kOk);

  ExtendedErrorState extended_error;

 protected:
  ~MachineErrors() = default;
};

}  // namespace kelm
