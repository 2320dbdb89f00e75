// The message catalogue as a run shows it: for each error a program raises,
// the report on a redirected standard output (its text, its location where
// it has one), "Unprintable error" for every number without a row, the
// failures without a number with their class (a start-up failure has no
// location), and the low-level failures' code and text.
#include "services/error_catalogue.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/sim/sim_pc.h"
#include "services/program.h"
#include "services/services.h"

namespace kelm {
namespace {

// What the program of a run raises.
std::uint8_t g_number = 0;
Unnumbered g_unnumbered = Unnumbered::kOutOfStackSpace;
LowLevel g_low_level = LowLevel::kStackOverflow;

// Standard output of a run of `program` with it redirected to a file (so
// that there is no pause), the report's address written as SSSS:OOOO.
std::string ReportOf(Program program) {
  sim::SimPc pc;
  pc.SetStdout(sim::Stream::kFile);
  (void)pc.RunProgram([program](Machine& m) { StartProgram(m, program); });
  static const std::regex address(" at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(pc.StdoutBytes(), address, " at address SSSS:OOOO");
}

std::string Numbered(std::uint8_t number) {
  g_number = number;
  return ReportOf([](Services& s) { s.FatalError(g_number); });
}

std::string Located(const std::string& text) {
  return "\r\n" + text + " in module KELM     at address SSSS:OOOO\r\n";
}

// Each numbered error with the text its report shows.
struct NumberedCase {
  int number;
  const char* text;
};

constexpr NumberedCase kNumberedCases[] = {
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

TEST(ErrorCatalogueTest, EachNumberedErrorIsReportedWithItsText) {
  for (const NumberedCase& c : kNumberedCases) {
    EXPECT_EQ(Numbered(static_cast<std::uint8_t>(c.number)), Located(c.text))
        << "number " << c.number;
  }
}

TEST(ErrorCatalogueTest, EveryOtherNumberIsReportedAsUnprintableError) {
  std::set<int> known;
  for (const NumberedCase& c : kNumberedCases) known.insert(c.number);
  for (int number = 0; number <= 255; ++number) {
    if (known.count(number) != 0) continue;
    EXPECT_EQ(Numbered(static_cast<std::uint8_t>(number)), Located("Unprintable error"))
        << "number " << number;
  }
}

TEST(ErrorCatalogueTest, FailuresWithoutANumberAndTheirClass) {
  const struct {
    Unnumbered failure;
    const char* text;
    bool startup;  // reported without a location
  } rows[] = {
      {Unnumbered::kStringSpaceCorrupt, "String space corrupt", false},
      {Unnumbered::kOutOfStackSpace, "Out of stack space", false},
      {Unnumbered::kRequiresDos210, "Requires DOS 2.10 or later", true},
      {Unnumbered::kStartupOutOfMemory, "Out of memory", true},
      {Unnumbered::kDosMemoryArenaError, "DOS memory-arena error", true},
      {Unnumbered::kFarHeapCorrupt, "Far heap corrupt", true},
  };
  for (const auto& row : rows) {
    g_unnumbered = row.failure;
    const std::string shown = ReportOf([](Services& s) { s.FatalError(g_unnumbered); });
    EXPECT_EQ(shown, row.startup ? "\r\n" + std::string(row.text) + "\r\n" : Located(row.text));
  }
}

TEST(ErrorCatalogueTest, LowLevelFailuresShowTheirCodeAndText) {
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
    g_low_level = row.failure;
    EXPECT_EQ(ReportOf([](Services& s) { s.LowLevelFailure(g_low_level); }),
              "\r\nrun-time error " + std::string(row.code) + "\r\n" + row.text + "\r\n");
  }
}

}  // namespace
}  // namespace kelm
