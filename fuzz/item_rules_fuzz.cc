// Fuzzes the item rules: any line of 0 to 255 bytes gives an item or a
// refusal, never a crash. Also checks what the rules promise of the item:
// it is never longer than the line and is a run of the line's own bytes; a
// line with no comma and no double quote is never refused; an unquoted item
// has no trailing blank; and the same line always gives the same answer.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "services/item_rules.h"
#include "services/text.h"

namespace {

bool Contains(const kelm::Text& line, const kelm::Text& item) {
  if (item.size() > line.size()) return false;
  for (std::size_t at = 0; at + item.size() <= line.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; same && i < item.size(); ++i) same = line[at + i] == item[i];
    if (same) return true;
  }
  return false;
}

bool IsSkipped(kelm::Byte b) { return b == ' ' || b == '\t' || b == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kelm::Text::kCapacity) return 0;
  const kelm::Text line(data, size);
  KELM_FUZZ_CHECK(line.size() == size, "the line holds every input byte");

  kelm::Text item("garbage left from before");
  const bool accepted = kelm::TakeItem(line, &item);

  KELM_FUZZ_CHECK(item.size() <= line.size(), "the item is never longer than the line");
  KELM_FUZZ_CHECK(Contains(line, item), "the item is a run of the line's bytes");

  bool comma = false;
  bool quote = false;
  std::size_t first = 0;
  while (first < size && IsSkipped(data[first])) ++first;
  for (std::size_t i = 0; i < size; ++i) {
    comma = comma || data[i] == ',';
    quote = quote || data[i] == '"';
  }
  if (!comma && !quote) {
    KELM_FUZZ_CHECK(accepted, "a line without comma and double quote is accepted");
  }
  const bool quoted = first < size && data[first] == '"';
  if (accepted && !quoted && !item.empty()) {
    KELM_FUZZ_CHECK(item[item.size() - 1] != ' ', "an unquoted item loses its trailing blanks");
    KELM_FUZZ_CHECK(!IsSkipped(item[0]), "an unquoted item loses its leading blanks");
  }
  if (first == size) {
    KELM_FUZZ_CHECK(accepted && item.empty(), "a line of blanks gives the empty item");
  }

  kelm::Text again;
  KELM_FUZZ_CHECK(kelm::TakeItem(line, &again) == accepted && again == item,
                  "the same line gives the same answer");
  return 0;
}
