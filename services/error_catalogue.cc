// The catalogue's tables. A number finds its text by exact match; every
// number without a row reads as row 255.
#include "services/error_catalogue.h"

namespace kelm {
namespace {

struct NumberedRow {
  std::uint8_t number;
  const char* text;
};

constexpr NumberedRow kNumbered[] = {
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

struct LowLevelRow {
  const char* code;
  const char* text;
};

constexpr LowLevelRow kLowLevel[] = {
    {"R6000", "- stack overflow"},
    {"R6002", "- floating point not loaded"},
    {"R6003", "- integer divide by 0"},
};

}  // namespace

const char* NumberedErrorText(std::uint8_t number) {
  for (const NumberedRow& row : kNumbered) {
    if (row.number == number) return row.text;
  }
  return NumberedErrorText(error::kUnprintableError);
}

const char* UnnumberedText(Unnumbered failure) {
  switch (failure) {
    case Unnumbered::kStringSpaceCorrupt:
      return "String space corrupt";
    case Unnumbered::kOutOfStackSpace:
      return "Out of stack space";
    case Unnumbered::kRequiresDos210:
      return "Requires DOS 2.10 or later";
    case Unnumbered::kStartupOutOfMemory:
      return "Out of memory";
    case Unnumbered::kDosMemoryArenaError:
      return "DOS memory-arena error";
    case Unnumbered::kFarHeapCorrupt:
      return "Far heap corrupt";
  }
  return "";
}

bool IsStartupFailure(Unnumbered failure) {
  return failure != Unnumbered::kStringSpaceCorrupt && failure != Unnumbered::kOutOfStackSpace;
}

const char* LowLevelCode(LowLevel failure) { return kLowLevel[static_cast<int>(failure)].code; }
const char* LowLevelText(LowLevel failure) { return kLowLevel[static_cast<int>(failure)].text; }

}  // namespace kelm
