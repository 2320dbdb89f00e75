// The message catalogue: every error number with its fixed text, the
// failures without a number, the start-up failures, the low-level failures
// with their codes, and the fragments from which a report is put together.
// All report texts live here and nowhere else.
#pragma once

#include <cstdint>

namespace kelm {

// The program's error numbers that its services raise.
namespace error {
inline constexpr std::uint8_t kIllegalFunctionCall = 5;
inline constexpr std::uint8_t kOverflow = 6;
inline constexpr std::uint8_t kOutOfMemory = 7;
inline constexpr std::uint8_t kDivisionByZero = 11;
inline constexpr std::uint8_t kOutOfStringSpace = 14;
inline constexpr std::uint8_t kStringFormulaTooComplex = 16;
inline constexpr std::uint8_t kDeviceTimeout = 24;
inline constexpr std::uint8_t kDeviceFault = 25;
inline constexpr std::uint8_t kOutOfPaper = 27;
inline constexpr std::uint8_t kBadFileNameOrNumber = 52;
inline constexpr std::uint8_t kFileNotFound = 53;
inline constexpr std::uint8_t kFileAlreadyOpen = 55;
inline constexpr std::uint8_t kDeviceIoError = 57;
inline constexpr std::uint8_t kDiskFull = 61;
inline constexpr std::uint8_t kInputPastEndOfFile = 62;
inline constexpr std::uint8_t kBadRecordNumber = 63;
inline constexpr std::uint8_t kBadFileName = 64;
inline constexpr std::uint8_t kTooManyFiles = 67;
inline constexpr std::uint8_t kDeviceUnavailable = 68;
inline constexpr std::uint8_t kPermissionDenied = 70;
inline constexpr std::uint8_t kDiskNotReady = 71;
inline constexpr std::uint8_t kDiskMediaError = 72;
inline constexpr std::uint8_t kPathFileAccessError = 75;
inline constexpr std::uint8_t kPathNotFound = 76;
inline constexpr std::uint8_t kUnprintableError = 255;
}  // namespace error

// The failures that have a message of their own instead of a number.
enum class Unnumbered : std::uint8_t {
  // Unnumbered errors: reported with location and pause.
  kStringSpaceCorrupt,
  kOutOfStackSpace,
  // Start-up failures: no location, never a pause.
  kRequiresDos210,
  kStartupOutOfMemory,
  kDosMemoryArenaError,
  kFarHeapCorrupt,
};

enum class LowLevel : std::uint8_t {
  kStackOverflow,
  kFloatingPointNotLoaded,
  kIntegerDivideByZero
};

// The text of error `number`; "Unprintable error" for a number without a row.
const char* NumberedErrorText(std::uint8_t number);
const char* UnnumberedText(Unnumbered failure);
// True for the start-up failures, which are reported without location.
bool IsStartupFailure(Unnumbered failure);
const char* LowLevelCode(LowLevel failure);  // "R6000"
const char* LowLevelText(LowLevel failure);  // "- stack overflow"

// Report fragments.
namespace fragment {
inline constexpr char kIn[] = " in ";
inline constexpr char kModule[] = "module ";
inline constexpr char kModuleName[] = "KELM    ";  // exactly 8 characters
inline constexpr char kAtAddress[] = " at address ";
inline constexpr char kAddressSeparator[] = ":";
inline constexpr char kHitAnyKey[] = "Hit any key to return to system";
inline constexpr char kBreak[] = "*Break*";
inline constexpr char kRunTimeError[] = "run-time error ";
inline constexpr char kRedoFromStart[] = "Redo from start";
}  // namespace fragment

}  // namespace kelm
