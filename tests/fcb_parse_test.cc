// DOS function 29h as the shared parser does it: the program's own three
// parses of its command, and the rules of fields, wildcards and drives.
#include "platform/common/fcb_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kelm {
namespace {

constexpr std::uint32_t kDrivesAC = 0b101;  // A: and C:

struct Parsed {
  Byte result;
  std::string fields;  // drive digit, '|', name, '|', extension
  std::string rest;    // the text after the parse
};

std::string Fields(const Byte (&fcb)[kFcbSize]) {
  return std::to_string(fcb[0]) + "|" + std::string(reinterpret_cast<const char*>(fcb + 1), 8) +
         "|" + std::string(reinterpret_cast<const char*>(fcb + 9), 3);
}

Parsed Parse(const char* text, Byte options, Byte (&fcb)[kFcbSize]) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  const Byte result = ParseFilename(&p, options, fcb, kDrivesAC);
  for (std::size_t i = 12; i < kFcbSize; ++i) EXPECT_EQ(fcb[i], 0) << text << " byte " << i;
  return Parsed{result, Fields(fcb), reinterpret_cast<const char*>(p)};
}

// The program fills its two blocks from the command text: block 1 with
// option 01h, block 1 again with the first result, block 2 with the second.
struct HandOff {
  Parsed first, second, third;
  std::string block1, block2;
};

HandOff ParseThreeTimes(const char* text) {
  Byte fcb1[kFcbSize], fcb2[kFcbSize];
  std::memset(fcb1, 0x55, sizeof fcb1);
  std::memset(fcb2, 0x55, sizeof fcb2);
  const Byte* p = reinterpret_cast<const Byte*>(text);
  HandOff h;
  auto step = [&](Byte options, Byte(&fcb)[kFcbSize]) {
    const Byte result = ParseFilename(&p, options, fcb, kDrivesAC);
    return Parsed{result, Fields(fcb), reinterpret_cast<const char*>(p)};
  };
  h.first = step(0x01, fcb1);
  h.second = step(h.first.result, fcb1);
  h.third = step(h.second.result, fcb2);
  h.block1 = Fields(fcb1);
  h.block2 = Fields(fcb2);
  return h;
}

TEST(FcbParseTest, TheCopyCommandOfTheHandOff) {
  // The backslash ends a name: the second parse takes only the drive, and
  // the third finds nothing before the backslash.
  const HandOff h = ParseThreeTimes("Copy c:\\format.rpt LPT1:\r");
  EXPECT_EQ(h.first.fields, "0|COPY    |   ");
  EXPECT_EQ(h.first.result, 0x00);
  EXPECT_EQ(h.first.rest, " c:\\format.rpt LPT1:\r");
  EXPECT_EQ(h.second.result, 0x00);
  EXPECT_EQ(h.block1, "3|        |   ");
  EXPECT_EQ(h.second.rest, "\\format.rpt LPT1:\r");
  EXPECT_EQ(h.block2, "0|        |   ");
  EXPECT_EQ(h.third.rest, "\\format.rpt LPT1:\r");
}

TEST(FcbParseTest, ThreeParsesOfNamesWithoutDirectories) {
  const HandOff h = ParseThreeTimes("Copy c:format.rpt LPT1:\r");
  EXPECT_EQ(h.first.fields, "0|COPY    |   ");
  EXPECT_EQ(h.block1, "3|FORMAT  |RPT");
  EXPECT_EQ(h.block2, "0|LPT1    |   ");
  EXPECT_EQ(h.third.rest, ":\r");
}

TEST(FcbParseTest, TableOfTexts) {
  struct Case {
    const char* text;
    Byte options;
    Byte result;
    const char* fields;
    const char* rest;
  } const cases[] = {
      {"", 0x01, 0x00, "0|        |   ", ""},
      {"\r", 0x01, 0x00, "0|        |   ", "\r"},
      {"  \t name.ext rest", 0x00, 0x00, "0|NAME    |EXT", " rest"},
      // One separator is skipped, and the blanks after it; a second one
      // ends an empty name.
      {"; file", 0x01, 0x00, "0|FILE    |   ", ""},
      {";,=+ file", 0x01, 0x00, "0|        |   ", ",=+ file"},
      {";file", 0x00, 0x00, "0|        |   ", ";file"},
      {"a:x.y", 0x00, 0x00, "1|X       |Y  ", ""},
      {"longfilename.text", 0x00, 0x00, "0|LONGFILE|TEX", ""},
      {"*.*", 0x00, 0x01, "0|????????|???", ""},
      {"ab*.t?t", 0x00, 0x01, "0|AB??????|T?T", ""},
      {"ab*cd.x", 0x00, 0x01, "0|AB??????|X  ", ""},
      {"b:file", 0x00, 0xFF, "2|FILE    |   ", ""},
      {"z:", 0x01, 0xFF, "26|        |   ", ""},
      {"name.", 0x00, 0x00, "0|NAME    |   ", ""},
      {"a|b", 0x00, 0x00, "0|A       |   ", "|b"},
      {"one/two", 0x00, 0x00, "0|ONE     |   ", "/two"},
      {"q\"x", 0x00, 0x00, "0|Q       |   ", "\"x"},
      {"1:x", 0x00, 0x00, "0|1       |   ", ":x"},
  };
  for (const Case& c : cases) {
    Byte fcb[kFcbSize];
    std::memset(fcb, 0x55, sizeof fcb);
    const Parsed got = Parse(c.text, c.options, fcb);
    EXPECT_EQ(got.result, c.result) << '"' << c.text << '"';
    EXPECT_EQ(got.fields, c.fields) << '"' << c.text << '"';
    EXPECT_EQ(got.rest, c.rest) << '"' << c.text << '"';
  }
}

TEST(FcbParseTest, KeepOptionsKeepFieldsTheTextDoesNotGive) {
  struct Case {
    const char* text;
    Byte options;
    const char* fields;
  } const cases[] = {
      {"", 0x0E, "3|OLDNAME |OLD"},     {"", 0x00, "0|        |   "},
      {".new", 0x04, "0|OLDNAME |NEW"}, {"new", 0x08, "0|NEW     |OLD"},
      {"new.", 0x08, "0|NEW     |   "}, {"a:new", 0x02, "1|NEW     |   "},
      {"new", 0x02, "3|NEW     |   "},
  };
  for (const Case& c : cases) {
    Byte fcb[kFcbSize] = {3, 'O', 'L', 'D', 'N', 'A', 'M', 'E', ' ', 'O', 'L', 'D', 9, 9, 9, 9};
    EXPECT_EQ(Parse(c.text, c.options, fcb).fields, c.fields)
        << '"' << c.text << "\" " << int(c.options);
  }
}

TEST(FcbParseTest, KeptFieldsWithWildcardsCountAsWildcards) {
  Byte fcb[kFcbSize] = {0, '?', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(Parse("", 0x04, fcb).result, 0x01);
}

}  // namespace
}  // namespace kelm
