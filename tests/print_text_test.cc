// The text made ready for the printer: line ends, code page 437 from
// UTF-8, the form feed at the end; each case also cut into two blocks at
// every place and fed one byte at a time, which must change nothing.
#include "platform/host/printer/print_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::host {
namespace {

struct Fed {
  std::string out;
  std::uint64_t unmapped = 0;
};

// `file` in blocks of `step` bytes, the first one `first` long.
Fed Feed(bool utf8, const std::string& file, std::size_t first, std::size_t step) {
  PrintText text(utf8);
  Fed fed;
  const auto* bytes = reinterpret_cast<const Byte*>(file.data());
  std::size_t at = std::min(first, file.size());
  text.Convert(bytes, at, &fed.out);
  while (at < file.size()) {
    const std::size_t count = std::min(step, file.size() - at);
    text.Convert(bytes + at, count, &fed.out);
    at += count;
  }
  text.EndFile(&fed.out);
  fed.unmapped = text.unmapped();
  return fed;
}

TEST(PrintText, LineEndsCodePageAndFormFeedInAnyBlocks) {
  struct Case {
    const char* name;
    bool utf8;
    std::string file;
    std::string printed;
    std::uint64_t unmapped;
  };
  const Case cases[] = {
      {"LF becomes CR LF", false, "a\nb\n", "a\r\nb\r\n\f", 0},
      {"CR LF stays", false, "a\r\nb", "a\r\nb\f", 0},
      {"lone CR and LF", true, "\r\r\n\n\n", "\r\r\n\r\n\r\n\f", 0},
      {"ends with a form feed", false, "page\f", "page\f", 0},
      {"form feed not at the end", true, "\f\n", "\f\r\n\f", 0},
      {"empty", true, "", "", 0},
      {"other codeset keeps bytes", false, "caf\xc3\xa9\n\xff", "caf\xc3\xa9\r\n\xff\f", 0},
      {"accented letter", true, "caf\xc3\xa9\n", "caf\x82\r\n\f", 0},
      {"half, shade, sharp s, no-break space", true, "\xc2\xbd\xe2\x96\x91\xc3\x9f\xc2\xa0",
       "\xab\xb0\xe1\xff\f", 0},
      {"euro sign has no form", true, "5\xe2\x82\xac", "5?\f", 1},
      {"a face is a control code there", true, "\xe2\x98\xba", "?\f", 1},
      {"four-byte character", true, "\xf0\x9f\x98\x80!", "?!\f", 1},
      {"stray and invalid bytes", true, "\xff\x80\xc0\xaf", "????\f", 4},
      {"broken off by ASCII", true,
       "\xe2\x82"
       "A\n",
       "?A\r\n\f", 1},
      {"surrogate", true, "\xed\xa0\x80", "???\f", 3},
      {"unfinished at the end", true, "x\xc3", "x?\f", 1},
      {"ESC sequences pass", true, "\x1b&l1O\xc3\xa9", "\x1b&l1O\x82\f", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed whole = Feed(c.utf8, c.file, c.file.size(), 1);
    EXPECT_EQ(whole.out, c.printed);
    EXPECT_EQ(whole.unmapped, c.unmapped);
    for (std::size_t cut = 0; cut <= c.file.size(); ++cut) {
      EXPECT_EQ(Feed(c.utf8, c.file, cut, c.file.size()).out, c.printed) << "cut at " << cut;
    }
    EXPECT_EQ(Feed(c.utf8, c.file, 0, 1).out, c.printed) << "byte by byte";
  }
}

// Long runs of ASCII, which are copied many bytes at a time, with each
// kind of byte that ends a run at every place among them: the same as the
// text fed one byte at a time, whole or cut in two anywhere.
TEST(PrintText, LongRunsAroundEachLineEndAndCharacter) {
  const char* const breaks[] = {"\n",
                                "\r\n",
                                "\r",
                                "\r\r\n",
                                "\n\n",
                                "\xc3\xa9",
                                "\xc2\xbd\xc3\x9f",
                                "\xe2\x96\x91",
                                "\xe2\x82\xac",
                                "\xe2\x98\xba",
                                "\xf0\x9f\x98\x80",
                                "\xff",
                                "\x80",
                                "\xe2\x82",
                                "\xc3\n",
                                "\xed\xa0\x80",
                                "\xe0\xa0\x80",
                                "\xe0\x80\x80",
                                "\xef\xbf\xbf",
                                "\xc3\xa9\n"};
  std::string file;
  for (std::size_t run = 0; run < 40; ++run) {
    for (const char* piece : breaks)
      file += std::string(run, static_cast<char>('a' + run % 26)) + piece;
  }
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "other codeset");
    const Fed by_byte = Feed(utf8, file, 0, 1);
    const Fed whole = Feed(utf8, file, file.size(), 1);
    EXPECT_EQ(whole.out, by_byte.out);
    EXPECT_EQ(whole.unmapped, by_byte.unmapped);
    for (std::size_t cut = 0; cut <= file.size(); cut += 7) {
      ASSERT_EQ(Feed(utf8, file, cut, file.size()).out, by_byte.out) << "cut at " << cut;
    }
  }
}

// Each file ends on its own: the next one's first LF is not after the
// last one's CR, and each gets its own form feed.
TEST(PrintText, EachFileEndsOnItsOwn) {
  PrintText text(true);
  std::string out;
  text.Convert(reinterpret_cast<const Byte*>("a\r"), 2, &out);
  text.EndFile(&out);
  text.Convert(reinterpret_cast<const Byte*>("\nb\f"), 3, &out);
  text.EndFile(&out);
  EXPECT_EQ(out, "a\r\f\r\nb\f");
}

}  // namespace
}  // namespace kelm::host
