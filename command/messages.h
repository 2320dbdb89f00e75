// Every text the interpreter shows, and its output to standard output
// (handle 1), wherever that leads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm::command {

enum class Text : std::uint8_t {
  kOneCopied,
  kNoneCopied,
  kBadCommand,
  kFileNotFound,
  kUnableToRead,
  kUnableToWrite,
  kReasonSeparator,
  kOntoItself,
  kParameterMissing,
  kTooManyParameters,
  kInvalidSwitch,
  kDiskFull,
  kUnknownError,
  kNewLine,
  kPromptEnd,
  kBreak,
  kCancelLine,
  kRubOut,
  kBell,
  kRetryOrAbort,
  kRetry,
  kAbort,
  kCount,
};

// The message of a DOS error code, nullptr when there is none.
const char* ReasonText(std::uint16_t error);

class Output {
 public:
  explicit Output(Files& files) : files_(files) {}

  void Say(const char* text, std::size_t length);
  void Say(const char* text);
  void Say(Text text);
  void SayNumber(unsigned value);
  // " - reason" and the line end; "Error N" for a code without a message.
  void SayReason(std::uint16_t error);

 private:
  Files& files_;
};

}  // namespace kelm::command
