// The message catalogue against the texts the reports must show: every
// numbered row, "Unprintable error" for every other number, the failures
// without a number with their class, the low-level codes and texts, and the
// fragments a report is put together from.
#include "services/error_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace kelm {
namespace {

const std::map<int, std::string> kNumbered = {
    {5, "Illegal function call"},   {6, "Overflow"},
    {7, "Out of memory"},           {11, "Division by zero"},
    {14, "Out of string space"},    {16, "String formula too complex"},
    {24, "Device timeout"},         {25, "Device fault"},
    {27, "Out of paper"},           {52, "Bad file name or number"},
    {53, "File not found"},         {55, "File already open"},
    {57, "Device I/O error"},       {61, "Disk full"},
    {62, "Input past end of file"}, {63, "Bad record number"},
    {64, "Bad file name"},          {67, "Too many files"},
    {68, "Device unavailable"},     {70, "Permission denied"},
    {71, "Disk not ready"},         {72, "Disk-media error"},
    {75, "Path/File access error"}, {76, "Path not found"},
    {255, "Unprintable error"},
};

TEST(ErrorCatalogueTest, EveryNumberFindsItsRowOrUnprintableError) {
  for (int number = 1; number <= 255; ++number) {
    const auto row = kNumbered.find(number);
    const std::string want = row != kNumbered.end() ? row->second : "Unprintable error";
    EXPECT_EQ(NumberedErrorText(static_cast<std::uint8_t>(number)), want) << "number " << number;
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
