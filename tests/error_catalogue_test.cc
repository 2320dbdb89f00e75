// The message catalogue against the texts the reports must show: every
// numbered row, "Unprintable error" for every other number, the failures
// without a number with their class, the low-level codes and texts, and the
// fragments a report is put together from.
#include "services/error_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace kelm {
namespace {

// Each error the services raise, by the name they raise it under, with the
// number a program sees and the text a report shows.
struct NumberedCase {
  std::uint8_t raised;
  int number;
  const char* text;
};

constexpr NumberedCase kNumberedCases[] = {
    {error::kIllegalFunctionCall, 5, "Illegal function call"},
    {error::kOverflow, 6, "Overflow"},
    {error::kOutOfMemory, 7, "Out of memory"},
    {error::kDivisionByZero, 11, "Division by zero"},
    {error::kOutOfStringSpace, 14, "Out of string space"},
    {error::kStringFormulaTooComplex, 16, "String formula too complex"},
    {error::kDeviceTimeout, 24, "Device timeout"},
    {error::kDeviceFault, 25, "Device fault"},
    {error::kOutOfPaper, 27, "Out of paper"},
    {error::kBadFileNameOrNumber, 52, "Bad file name or number"},
    {error::kFileNotFound, 53, "File not found"},
    {error::kFileAlreadyOpen, 55, "File already open"},
    {error::kDeviceIoError, 57, "Device I/O error"},
    {error::kDiskFull, 61, "Disk full"},
    {error::kInputPastEndOfFile, 62, "Input past end of file"},
    {error::kBadRecordNumber, 63, "Bad record number"},
    {error::kBadFileName, 64, "Bad file name"},
    {error::kTooManyFiles, 67, "Too many files"},
    {error::kDeviceUnavailable, 68, "Device unavailable"},
    {error::kPermissionDenied, 70, "Permission denied"},
    {error::kDiskNotReady, 71, "Disk not ready"},
    {error::kDiskMediaError, 72, "Disk-media error"},
    {error::kPathFileAccessError, 75, "Path/File access error"},
    {error::kPathNotFound, 76, "Path not found"},
    {error::kUnprintableError, 255, "Unprintable error"},
};

TEST(ErrorCatalogueTest, EachRaisedErrorHasItsNumberAndText) {
  for (const NumberedCase& c : kNumberedCases) {
    EXPECT_EQ(c.raised, c.number) << c.text;
    EXPECT_STREQ(NumberedErrorText(c.raised), c.text) << "number " << c.number;
  }
}

TEST(ErrorCatalogueTest, EveryOtherNumberReadsUnprintableError) {
  std::set<int> known;
  for (const NumberedCase& c : kNumberedCases) known.insert(c.number);
  for (int number = 0; number <= 255; ++number) {
    if (known.count(number) != 0) continue;
    EXPECT_STREQ(NumberedErrorText(static_cast<std::uint8_t>(number)), "Unprintable error")
        << "number " << number;
  }
}

TEST(ErrorCatalogueTest, FailuresWithoutANumberAndTheirClass) {
  const struct {
    Unnumbered failure;
    const char* text;
    bool startup;
  } rows[] = {
      {Unnumbered::kStringSpaceCorrupt, "String space corrupt", false},
      {Unnumbered::kOutOfStackSpace, "Out of stack space", false},
      {Unnumbered::kRequiresDos210, "Requires DOS 2.10 or later", true},
      {Unnumbered::kStartupOutOfMemory, "Out of memory", true},
      {Unnumbered::kDosMemoryArenaError, "DOS memory-arena error", true},
      {Unnumbered::kFarHeapCorrupt, "Far heap corrupt", true},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(UnnumberedText(row.failure), row.text);
    EXPECT_EQ(IsStartupFailure(row.failure), row.startup) << row.text;
  }
}

TEST(ErrorCatalogueTest, LowLevelCodesAndTexts) {
  const struct {
    LowLevel failure;
    const char* code;
    const char* text;
  } rows[] = {
      {LowLevel::kStackOverflow, "R6000", "- stack overflow"},
      {LowLevel::kFloatingPointNotLoaded, "R6002", "- floating point not loaded"},
      {LowLevel::kIntegerDivideByZero, "R6003", "- integer divide by 0"},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(LowLevelCode(row.failure), row.code);
    EXPECT_STREQ(LowLevelText(row.failure), row.text);
  }
}

TEST(ErrorCatalogueTest, ReportFragments) {
  EXPECT_STREQ(fragment::kIn, " in ");
  EXPECT_STREQ(fragment::kModule, "module ");
  EXPECT_STREQ(fragment::kModuleName, "KELM    ");
  EXPECT_EQ(std::strlen(fragment::kModuleName), 8u);
  EXPECT_STREQ(fragment::kAtAddress, " at address ");
  EXPECT_STREQ(fragment::kAddressSeparator, ":");
  EXPECT_STREQ(fragment::kHitAnyKey, "Hit any key to return to system");
  EXPECT_STREQ(fragment::kBreak, "*Break*");
  EXPECT_STREQ(fragment::kRunTimeError, "run-time error ");
  EXPECT_STREQ(fragment::kRedoFromStart, "Redo from start");
}

}  // namespace
}  // namespace kelm
