// The interpreter's texts and output; see messages.h.
#include "command/messages.h"

#include "command/scanner.h"

namespace kelm::command {
namespace {

// Turns message ids and DOS error codes into text and writes it to standard output. Fixed messages
// are looked up by position in one table, while reasons are found by searching a second table for
// the error code. Both end in the length-taking Say, the one place that calls Write, so a failed
// write drops the rest of that text and the caller is not told.
constexpr const char* kTexts[] = {
    "        1 file(s) copied\r\n",           // kOneCopied
    "        0 file(s) copied\r\n",           // kNoneCopied
    "Bad command or file name\r\n",           // kBadCommand
    "File not found - ",                      // kFileNotFound, then the name
    "Unable to read ",                        // kUnableToRead, then the name
    "Unable to write to ",                    // kUnableToWrite, then the name
    " - ",                                    // kReasonSeparator, then the reason
    "File cannot be copied onto itself\r\n",  // kOntoItself
    "Required parameter missing\r\n",         // kParameterMissing
    "Too many parameters - ",                 // kTooManyParameters, then the word
    "Invalid switch - ",                      // kInvalidSwitch, then the switch
    "Insufficient disk space",                // kDiskFull: a reason
    "Error ",                                 // kUnknownError, then the number
    "\r\n",                                   // kNewLine
    ">",                                      // kPromptEnd
    "^C\r\n",                                 // kBreak
    "\\\r\n",                                 // kCancelLine: Esc at the prompt
    "\b \b",                                  // kRubOut: Backspace at the prompt
    "\a",                                     // kBell
    "Retry or Abort (R/A)? ",                 // kRetryOrAbort: after a device fault
    "R\r\n",                                  // kRetry: the answer, echoed
    "A\r\n",                                  // kAbort
};
// Catches an entry added to only one of the table and the enum. It compares counts alone, so two
// rows in the wrong order still compile and show the wrong message; keep the rows in enum order.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<std::size_t>(Text::kCount));

struct Reason {
  std::uint16_t error;
  const char* text;
};

// Searched by code, so the order of rows is free as long as no code appears twice: the first match
// wins.
constexpr Reason kReasons[] = {
    {dos::kFileNotFound, "File not found"},
    {dos::kPathNotFound, "Path not found"},
    {dos::kTooManyOpenFiles, "Too many open files"},
    {dos::kAccessDenied, "Access denied"},
    {dos::kInvalidHandle, "Invalid handle"},
    {dos::kInvalidAccess, "Invalid access code"},
    {dos::kInvalidDrive, "Invalid drive"},
    {dos::kWriteProtect, "Write protect error"},
    {dos::kUnknownUnit, "Invalid unit"},
    {dos::kNotReady, "Device not ready"},
    {dos::kUnknownCommand, "Invalid device request"},
    {dos::kDataError, "Data error"},
    {dos::kBadRequestLength, "Invalid device request parameters"},
    {dos::kSeekError, "Seek error"},
    {dos::kUnknownMedium, "Invalid media type"},
    {dos::kSectorNotFound, "Sector not found"},
    {dos::kOutOfPaper, "Out of paper"},
    {dos::kWriteFault, "Write fault"},
    {dos::kReadFault, "Read fault"},
    {dos::kGeneralFailure, "General failure"},
    {dos::kSharingViolation, "Sharing violation"},
    {dos::kLockViolation, "Lock violation"},
    {dos::kCannotMake, "Cannot make directory entry"},
    {dos::kFailOnInt24, "Device fault"},
};

}  // namespace

const char* ReasonText(std::uint16_t error) {
  for (const Reason& reason : kReasons) {
    if (reason.error == error) return reason.text;
  }
  return nullptr;
}

void Output::Say(const char* text, std::size_t length) {
  while (length > 0) {
    // Write takes a 16-bit count, so a longer text goes out in pieces: 70000 bytes are requested
    // as 65535 and then 4465.
    std::uint16_t piece = length > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(length);
    DosResult written = files_.Write(kStdOut, reinterpret_cast<const Byte*>(text), piece);
    // A write that succeeds with 0 bytes must also stop here, since length would never shrink and
    // the loop would not end.
    if (!written.ok() || written.value == 0) return;  // nowhere left to report to
    // Advances by what was taken, not by what was asked, so a short write resumes at the first
    // unsent byte.
    text += written.value;
    length -= written.value;
  }
}

void Output::Say(const char* text) { Say(text, Length(text)); }

// The id must be below kCount, which is itself one past the last row.
void Output::Say(Text text) { Say(kTexts[static_cast<std::size_t>(text)]); }

void Output::SayNumber(unsigned value) {
  // Ten digits hold the largest 32-bit value, 4294967295.
  char digits[10];
  std::size_t n = 0;
  // The body runs before the test so that 0 still gives one digit. Digits come out lowest first:
  // 305 is stored as 5, 0, 3 and turned round below.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[10];
  for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  Say(text, n);
}

// Finishes a line the caller has begun with the failed action and the name; kNotReady adds " -
// Device not ready" and the line end.
void Output::SayReason(std::uint16_t error) {
  Say(Text::kReasonSeparator);
  if (const char* text = ReasonText(error)) {
    Say(text);
  } else {
    Say(Text::kUnknownError);
    SayNumber(error);
  }
  Say(Text::kNewLine);
}

}  // namespace kelm::command
