// Code page 437 glyphs as Unicode and UTF-8, and the reverse map for typed
// characters.
#include "platform/host/terminal/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::host {
namespace {

TEST(Cp437Test, GlyphsOfControlAndGraphicCodes) {
  struct Case {
    Byte code;
    const char* utf8;
  };
  const Case cases[] = {
      {0, " "},        {1, "\u263A"},   {16, "\u25BA"},  {17, "\u25C4"},
      {27, "\u2190"},  {'A', "A"},      {127, "\u2302"}, {130, "\u00E9"},
      {176, "\u2591"}, {219, "\u2588"}, {224, "\u03B1"}, {255, "\u00A0"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCp437Utf8(c.code, &out);
    EXPECT_EQ(out, c.utf8) << "code " << int{c.code};
  }
}

TEST(Cp437Test, EveryCodeRoundTripsThroughItsGlyph) {
  for (int code = 1; code < 256; ++code) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<Byte>(code))), code) << code;
  }
  EXPECT_EQ(UnicodeToCp437(U' '), 32);  // not 0, which also draws blank
  EXPECT_EQ(UnicodeToCp437(U'\u00E9'), 130);
  EXPECT_EQ(UnicodeToCp437(U'\u25B6'), 16);
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // the euro sign has no code
  EXPECT_EQ(UnicodeToCp437(U'\U0001F600'), -1);
}

TEST(Cp437Test, Utf8EncoderLengths) {
  char out[4];
  EXPECT_EQ(EncodeUtf8(U'a', out), 1u);
  EXPECT_EQ(EncodeUtf8(U'\u00E9', out), 2u);
  EXPECT_EQ(std::string(out, 2), "\xC3\xA9");
  EXPECT_EQ(EncodeUtf8(U'\u2591', out), 3u);
  EXPECT_EQ(std::string(out, 3), "\xE2\x96\x91");
  EXPECT_EQ(EncodeUtf8(U'\U0001F600', out), 4u);
  EXPECT_EQ(std::string(out, 4), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kelm::host
