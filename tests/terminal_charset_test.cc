// The terminal's character set: code page 437 glyphs in UTF-8, in ISO-8859-1
// where it has them, as ASCII stand-ins elsewhere; the bytes typed in a
// codeset of one byte a character as their code page 437 codes; the codeset
// taken from the locale that the environment names.
#include "platform/host/terminal/terminal_charset.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host/terminal/key_decoder.h"

extern char** environ;

namespace kelm::host {
namespace {

std::string Shown(const TerminalCharset& charset, Byte code) {
  std::string out;
  charset.Append(code, &out);
  return out;
}

TEST(TerminalCharsetTest, GlyphsInTheCodesetWhereItHasThemElseAsciiStandIns) {
  struct Case {
    const char* codeset;
    Byte code;
    const char* shown;
  };
  const Case cases[] = {
      {"UTF-8", 'A', "A"},
      {"UTF-8", 0x82, "\xC3\xA9"},      // e acute
      {"UTF-8", 0xC9, "\xE2\x95\x94"},  // the double top left corner
      {"UTF-8", 0x01, "\xE2\x98\xBA"},  // the smiling face
      {"ISO-8859-1", 'A', "A"},
      {"ISO-8859-1", 0x82, "\xE9"},
      {"ISO-8859-1", 0xE1, "\xDF"},  // sharp s
      {"ISO-8859-1", 0x15, "\xA7"},  // the section sign of code 21
      {"ISO-8859-1", 0xC9, "+"},
      {"ISO-8859-1", 0xB3, "|"},
      {"ISO-8859-1", 0xDB, "#"},
      {"ISO-8859-1", 0x01, "o"},
      {"ISO-8859-1", 0x00, " "},
      {"ANSI_X3.4-1968", 0x82, "e"},  // the C locale's codeset: ASCII
      {"ANSI_X3.4-1968", 0x9A, "U"},
      {"ANSI_X3.4-1968", 0xCD, "="},
      {"ANSI_X3.4-1968", 0x7F, "^"},
      {"NO-SUCH-CODESET", 0x82, "e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(TerminalCharset::ForCodeset(c.codeset), c.code), c.shown)
        << c.codeset << " code " << static_cast<int>(c.code);
  }
  // In a codeset of one byte a character every cell is one byte, and in
  // ASCII no byte is 80h or above: the grid cannot slip.
  for (const char* codeset : {"ISO-8859-1", "ANSI_X3.4-1968", "ISO-8859-15"}) {
    const TerminalCharset charset = TerminalCharset::ForCodeset(codeset);
    EXPECT_FALSE(charset.utf8());
    for (int code = 0; code < 256; ++code) {
      const std::string shown = Shown(charset, static_cast<Byte>(code));
      ASSERT_EQ(shown.size(), 1u) << codeset << " code " << code;
      if (std::string(codeset) == "ANSI_X3.4-1968") {
        EXPECT_LT(static_cast<unsigned char>(shown[0]), 0x80) << code;
        EXPECT_GE(static_cast<unsigned char>(shown[0]), 0x20) << code;
      }
    }
  }
}

TEST(TerminalCharsetTest, BytesTypedInTheCodesetAreTheirCodePage437Codes) {
  const TerminalCharset latin1 = TerminalCharset::ForCodeset("ISO-8859-1");
  EXPECT_EQ(latin1.KeyCode(0xE9), 0x82);  // e acute
  EXPECT_EQ(latin1.KeyCode(0xDF), 0xE1);  // sharp s
  EXPECT_EQ(latin1.KeyCode(0xAE), -1);    // the registered sign: none
  EXPECT_EQ(TerminalCharset::ForCodeset("ANSI_X3.4-1968").KeyCode(0xE9), -1);

  KeyDecoder decoder(0x7F);
  decoder.SetSingleByteCodes(latin1.keys());
  decoder.Feed(
      "\xE9\xAE"
      "a",
      0);
  KeyCode key = 0;
  ASSERT_TRUE(decoder.NextKey(&key));
  EXPECT_EQ(key, 0x0082);
  ASSERT_TRUE(decoder.NextKey(&key));
  EXPECT_EQ(key, kUnmappedCharacterKey);
  ASSERT_TRUE(decoder.NextKey(&key));
  EXPECT_EQ(key & 0xFF, 'a');
}

// LC_ALL set for the scope of a test.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* lc_all, const char* locpath) {
    Save("LC_ALL", &lc_all_);
    Save("LOCPATH", &locpath_);
    setenv("LC_ALL", lc_all, 1);
    if (locpath != nullptr) setenv("LOCPATH", locpath, 1);
  }
  ~LocaleEnvironment() {
    Restore("LC_ALL", lc_all_);
    Restore("LOCPATH", locpath_);
  }

 private:
  static void Save(const char* name, std::optional<std::string>* value) {
    if (const char* v = std::getenv(name)) *value = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> lc_all_;
  std::optional<std::string> locpath_;
};

TEST(TerminalCharsetTest, TheCodesetIsTheLocales) {
  {
    LocaleEnvironment locale("C", nullptr);
    const TerminalCharset charset = TerminalCharset::FromLocale();
    EXPECT_FALSE(charset.utf8());
    EXPECT_EQ(Shown(charset, 0x82), "e");
  }
  {
    LocaleEnvironment locale("C.UTF-8", nullptr);
    EXPECT_TRUE(TerminalCharset::FromLocale().utf8());
  }
}

TEST(TerminalCharsetTest, AnIso88591LocaleShowsLatin1) {
  // The locale is made for the test in a folder of its own (LOCPATH).
  const std::string folder = testing::TempDir() + "kelm-locale-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/en_US.ISO-8859-1";
  const char* argv[] = {"localedef", "-i", "en_US", "-f", "ISO-8859-1", target.c_str(), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) ==
      0) {
    waitpid(pid, &status, 0);
  }
  if (!std::filesystem::exists(target + "/LC_CTYPE")) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no ISO-8859-1 locale can be made here (localedef and Debian's locales "
                    "package, with the en_US source and the ISO-8859-1 charmap, are needed)";
  }
  {
    LocaleEnvironment locale("en_US.ISO-8859-1", folder.c_str());
    const TerminalCharset charset = TerminalCharset::FromLocale();
    EXPECT_FALSE(charset.utf8());
    EXPECT_EQ(Shown(charset, 0x82), "\xE9");
    EXPECT_EQ(Shown(charset, 0xC9), "+");
    EXPECT_EQ(charset.KeyCode(0xE9), 0x82);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelm::host
