// How a value from outside is shown in a message: with its control
// characters written out, so that none reaches the terminal.
#include "platform/host/settings/shown_value.h"

#include <string>

#include "gtest/gtest.h"

namespace kelm::host {
namespace {

// A value echoed in a message never reaches the terminal with its control
// characters: each is written out, and text that is no control stays.
TEST(HostSettings, ShownValuesHaveTheirControlCharactersEscaped) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"socket://laser.lan:9100", "socket://laser.lan:9100"},
      {"C:\\COMMAND.COM", "C:\\COMMAND.COM"},    // backslashes stay
      {"\x1b]0;pwned\x07", "\\e]0;pwned\\x07"},  // an OSC sequence that retitles
      {"\x1b[2J", "\\e[2J"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x94\x8c", "caf\xc3\xa9 \xe2\x94\x8c"},  // UTF-8 text stays
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},  // the C1 CSI in UTF-8
      {"\x9b"
       "2J",
       "\\x9b2J"},                          // and as a raw byte
      {"\xc3(", "\\xc3("},                  // a cut UTF-8 character
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // an overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownValue(c.text), c.shown);
  }
}

}  // namespace
}  // namespace kelm::host
