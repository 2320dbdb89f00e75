// The item rules of the prompted input: one pass over the typed line that
// takes the quoted or unquoted item and refuses what may not follow it.
#include "services/item_rules.h"

namespace kelm {
namespace {
constexpr Byte kBlank = ' ';
constexpr Byte kTab = 9;
constexpr Byte kLineFeed = 10;
constexpr Byte kQuote = '"';
constexpr Byte kComma = ',';
}  // namespace

bool TakeItem(const Text& line, Text* item) {
  item->Clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && (line[i] == kBlank || line[i] == kTab || line[i] == kLineFeed)) ++i;
  if (i == n) return true;

  if (line[i] == kQuote) {
    ++i;
    while (i < n && line[i] != kQuote) item->Append(line[i++]);
    if (i == n) return true;  // no closing quote: the item runs to the end
    ++i;
    while (i < n && line[i] == kBlank) ++i;
    return i == n;
  }

  while (i < n && line[i] != kComma) item->Append(line[i++]);
  std::size_t end = item->size();
  while (end > 0 && (*item)[end - 1] == kBlank) --end;
  item->Truncate(end);
  return i == n;  // a comma, even a trailing one, refuses the line
}

}  // namespace kelm
