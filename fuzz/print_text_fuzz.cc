// Fuzzes the text made ready for the printer (PrintText). The first byte
// chooses UTF-8 or not, the second where the file is cut into two blocks,
// the rest is the file. Checks:
// - the two blocks give what the whole file gives at once, and so does the
//   file one byte at a time;
// - every LF in what is printed follows a CR;
// - what is printed ends with a form feed, and is empty only for an empty file;
// - in UTF-8, each '?' more than the file holds is one counted as having
//   no form, at most one for each byte of the file;
// - outside UTF-8 the file's bytes are all there, in order, with only CRs
//   and the form feed added.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/host/printer/print_text.h"

namespace {

using kelm::Byte;
using kelm::host::PrintText;

std::string Whole(bool utf8, const Byte* data, std::size_t size, std::size_t step,
                  std::uint64_t* unmapped) {
  PrintText text(utf8);
  std::string out;
  for (std::size_t at = 0; at < size; at += step) {
    text.Convert(data + at, size - at < step ? size - at : step, &out);
  }
  text.EndFile(&out);
  *unmapped = text.unmapped();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const std::size_t cut_at = data[1];
  const Byte* file = data + 2;
  const std::size_t length = size - 2;
  const std::size_t cut = length == 0 ? 0 : cut_at % (length + 1);

  std::uint64_t unmapped = 0;
  const std::string whole = Whole(utf8, file, length, length == 0 ? 1 : length, &unmapped);
  std::uint64_t single_unmapped = 0;
  KELM_FUZZ_CHECK(Whole(utf8, file, length, 1, &single_unmapped) == whole,
                  "byte by byte gives what the whole file gives");
  KELM_FUZZ_CHECK(single_unmapped == unmapped, "byte by byte counts the same");
  PrintText split(utf8);
  std::string halves;
  split.Convert(file, cut, &halves);
  split.Convert(file + cut, length - cut, &halves);
  split.EndFile(&halves);
  KELM_FUZZ_CHECK(halves == whole, "two blocks give what the whole file gives");

  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == '\n') KELM_FUZZ_CHECK(i > 0 && whole[i - 1] == '\r', "LF after CR");
  }
  KELM_FUZZ_CHECK(whole.empty() == (length == 0), "empty only for an empty file");
  KELM_FUZZ_CHECK(whole.empty() || whole.back() == '\f', "ends with a form feed");

  std::size_t questions_in = 0;
  std::size_t questions_out = 0;
  for (std::size_t i = 0; i < length; ++i) questions_in += file[i] == '?' ? 1 : 0;
  for (char c : whole) questions_out += c == '?' ? 1 : 0;
  if (utf8) {
    KELM_FUZZ_CHECK(questions_out == questions_in + unmapped, "each '?' added is counted");
    KELM_FUZZ_CHECK(unmapped <= length, "at most one '?' a byte");
  } else {
    KELM_FUZZ_CHECK(unmapped == 0, "nothing unmapped outside UTF-8");
    std::size_t at = 0;
    for (std::size_t i = 0; i < length; ++i) {
      while (at < whole.size() && static_cast<Byte>(whole[at]) != file[i] && whole[at] == '\r') {
        ++at;
      }
      KELM_FUZZ_CHECK(at < whole.size() && static_cast<Byte>(whole[at]) == file[i],
                      "the file's bytes in order");
      ++at;
    }
    KELM_FUZZ_CHECK(whole.size() - at <= 1, "only the form feed after the file");
  }
  return 0;
}
