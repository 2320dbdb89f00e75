// The host settings that kelm checks at its start: each refused one is named
// with its value and the accepted forms, and a setting that is set but
// empty counts as unset. The checks read the process environment, so each
// case sets the variables and puts them back afterwards.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/host_config.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_paths.h"
#include "platform/host/printer/lpt1.h"
#include "platform/host/shown_value.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace kelm::host {
namespace {

using test::ScopedEnvironment;

TEST(HostSettings, EachRefusedSettingIsNamedWithItsValueAndTheAcceptedForms) {
  struct Case {
    std::optional<std::string> version;  // KELM_DOS_VERSION; nullopt: unset
    std::optional<std::string> lpt1;     // KELM_LPT1
    // What each refusal holds, in order; none when all are accepted.
    std::vector<std::vector<std::string>> refusals;
  };
  const std::vector<std::string> version_refused = {"KELM_DOS_VERSION=\"5\"", "MAJOR.MINOR"};
  const std::vector<std::string> lpt1_refused = {
      "KELM_LPT1=\"lpt2\"",        "/PATH",    "dir:/FOLDER", "socket://HOST[:PORT]",
      "ipp[s]://HOST[:PORT]/PATH", "lp:QUEUE", "null:"};
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"", "", {}},  // set but empty: unset
      {"3.30", "null:", {}},
      {"2.00", "/dev/null", {}},
      {"5.00", "dir:/tmp/jobs", {}},
      {"5.00", "socket://laser.lan:9100", {}},
      {"5.00", "ipp://laser.local/ipp/print", {}},
      {"5.00", "lp:Office_Laser", {}},
      {"5", std::nullopt, {version_refused}},
      {"5", "", {version_refused}},
      {" ", std::nullopt, {{"KELM_DOS_VERSION=\" \""}}},
      {std::nullopt, "lpt2", {lpt1_refused}},
      {"", "lpt2", {lpt1_refused}},
      {std::nullopt, "dir:jobs", {{"KELM_LPT1=\"dir:jobs\"", "absolute"}}},
      {std::nullopt, "socket://", {{"KELM_LPT1=\"socket://\""}}},
      {"5", "lpt2", {version_refused, lpt1_refused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("KELM_DOS_VERSION=" + c.version.value_or("(unset)") +
                 " KELM_LPT1=" + c.lpt1.value_or("(unset)"));
    ScopedEnvironment environment;
    environment.Set("KELM_DOS_VERSION", c.version);
    environment.Set("KELM_LPT1", c.lpt1);
    const std::vector<std::string> refused = RefusedSettings();
    ASSERT_EQ(refused.size(), c.refusals.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
      for (const std::string& part : c.refusals[i]) {
        EXPECT_NE(refused[i].find(part), std::string::npos) << refused[i] << "\nlacks " << part;
      }
    }
  }
}

TEST(HostSettings, AnEmptyDosVersionIsTheDefault) {
  ScopedEnvironment environment;
  environment.Set("KELM_DOS_VERSION", "");
  char name[] = "kelm";
  char tail[] = "/X";
  char* argv[] = {name, tail, nullptr};
  HostOptions options;
  EXPECT_EQ(ReadHostOptions(2, argv, &options), "");
  EXPECT_EQ(options.version.major, 5);
  EXPECT_EQ(options.version.minor, 0);
  EXPECT_EQ(options.arguments, std::vector<std::string>{"/X"});
}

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

// Every message that echoes a setting: the refusals at the start, the
// interpreter's label of a destination, the account of a drive.
TEST(HostSettings, MessagesEchoSettingsEscaped) {
  const std::string osc = "\x1b]0;pwned\x07";
  ScopedEnvironment environment;
  environment.Set("KELM_LPT1", "lpt\x1b]0;pwned\x07");
  environment.Set("KELM_DOS_VERSION", "5" + osc);
  environment.Set("KELM_DRIVE_D", "/srv/" + osc);
  const std::vector<std::string> refused = RefusedSettings();
  ASSERT_EQ(refused.size(), 2u);
  std::vector<std::string> messages = refused;
  messages.push_back(DriveMap::FromEnvironment().Describe(3));
  std::string refusal;
  ASSERT_FALSE(ParseLpt1Setting(("dir:" + osc).c_str(), &refusal));
  messages.push_back(refusal);
  // An accepted path that cannot be opened: the interpreter's message.
  const PrinterOpening opening = OpenLpt1Job(("/nonexistent/" + osc + "/lpt1.prn").c_str(), "");
  ASSERT_EQ(opening.job, nullptr);
  messages.push_back(opening.error);
  for (const std::string& message : messages) {
    EXPECT_EQ(message.find_first_of("\x1b\x07"), std::string::npos) << ShownValue(message);
    EXPECT_NE(message.find("\\e]0;pwned\\x07"), std::string::npos) << message;
  }
}

// The configuration files in their order: the system's, then the user's,
// a later file over an earlier one, the environment over both.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KELM_LPT1", "KELM_DRIVE_C", "KELM_DRIVE_D", "KELM_DRIVE_Z",
                             "KELM_DOS_VERSION", "KELM_KEEP_SETUP", "KELM_LTP1"}) {
      environment_.Set(name, std::nullopt);
    }
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string Get(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "(unset)";
  }

  test::TempDir dir_{"kelm-config"};
  ScopedEnvironment environment_;
};

TEST_F(ConfigFiles, ALaterFileWinsAndTheEnvironmentWinsOverBoth) {
  const std::string system = Write("system",
                                   "# the office printer\n"
                                   "KELM_LPT1=socket://laser.lan\n"
                                   "\n"
                                   "KELM_DRIVE_D=/srv/d\n"
                                   "  KELM_DOS_VERSION = 3.30  \r\n"
                                   "KELM_KEEP_SETUP=0\n"
                                   "KELM_DRIVE_Z=/srv/z\n");
  const std::string user = Write("user",
                                 "\t# my own\n"
                                 "KELM_LPT1=dir:/home/u/jobs\n"
                                 "KELM_DRIVE_D=/home/u/d\n"
                                 "KELM_DRIVE_D=/home/u/d2\n"
                                 "KELM_KEEP_SETUP=");
  environment_.Set("KELM_DOS_VERSION", "5.00");
  environment_.Set("KELM_DRIVE_Z", "");  // set but empty: still the environment's
  EXPECT_EQ(ApplyConfigFiles({system, "", dir_ / "missing", user}), std::vector<std::string>{});
  EXPECT_EQ(Get("KELM_LPT1"), "dir:/home/u/jobs");
  EXPECT_EQ(Get("KELM_DRIVE_D"), "/home/u/d2");
  EXPECT_EQ(Get("KELM_DOS_VERSION"), "5.00");
  EXPECT_EQ(Get("KELM_KEEP_SETUP"), "");
  EXPECT_EQ(Get("KELM_DRIVE_Z"), "");
  EXPECT_EQ(Get("KELM_DRIVE_C"), "(unset)");
  // What the files set is what the checks and the drives then read.
  EXPECT_EQ(RefusedSettings(), std::vector<std::string>{});
  EXPECT_EQ(DriveMap::FromEnvironment().Directory(3), "/home/u/d2");
}

TEST_F(ConfigFiles, EachBadLineIsNamedByFileAndLineAndSetsNothing) {
  const std::string path = Write("config",
                                 "KELM_LPT1=lpt2\n"
                                 "KELM_LTP1=null:\n"
                                 "# fine\n"
                                 "just words\n"
                                 "KELM_DOS_VERSION=5\n"
                                 "KELM_DRIVE_C=\"/srv/c\"\n"
                                 "KELM_DRIVE_1=/srv/1\n"
                                 "KELM_LPT1=\x1b]0;pwned\x07\n"
                                 "KELM_KEEP_SETUP=1\n");
  const std::vector<std::vector<std::string>> expected = {
      {path + ":1: ", "KELM_LPT1=\"lpt2\"", "dir:/FOLDER"},
      {path + ":2: ", "\"KELM_LTP1=null:\" is not a setting", "KELM_DRIVE_<L>"},
      {path + ":4: ", "\"just words\" is not a setting"},
      {path + ":5: ", "KELM_DOS_VERSION=\"5\"", "MAJOR.MINOR"},
      {path + ":6: ", "in quotes"},
      {path + ":7: ", "\"KELM_DRIVE_1=/srv/1\" is not a setting"},
      {path + ":8: ", "KELM_LPT1=\"\\e]0;pwned\\x07\""},
  };
  const std::vector<std::string> refused = ApplyConfigFiles({path});
  ASSERT_EQ(refused.size(), expected.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i].rfind(expected[i][0], 0), 0u) << refused[i];
    for (const std::string& part : expected[i]) {
      EXPECT_NE(refused[i].find(part), std::string::npos) << refused[i] << "\nlacks " << part;
    }
    EXPECT_EQ(refused[i].find('\x1b'), std::string::npos) << ShownValue(refused[i]);
  }
  EXPECT_EQ(Get("KELM_LPT1"), "(unset)");
  EXPECT_EQ(Get("KELM_DRIVE_C"), "(unset)");
  EXPECT_EQ(Get("KELM_DOS_VERSION"), "(unset)");
  EXPECT_EQ(Get("KELM_KEEP_SETUP"), "1");  // the good line counts
}

TEST_F(ConfigFiles, AFileThatCannotBeReadIsNamed) {
  const std::string folder = dir_ / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::vector<std::string> refused = ApplyConfigFiles({folder});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], folder + ": cannot be read: Is a directory");
}

TEST(HostSettings, TheSystemConfigFileIsInTheInstallPrefixsConfigurationFolder) {
  const struct {
    const char* executable;
    const char* file;
  } cases[] = {
      {"/usr/bin/kelm", "/etc/kelm/config"},
      {"/usr/local/bin/kelm", "/usr/local/etc/kelm/config"},
      {"/bin/kelm", "/etc/kelm/config"},
      {"/opt/kelm/bin/kelm-command", "/etc/opt/kelm/kelm/config"},
      {"/home/u/.local/bin/kelm", "/home/u/.local/etc/kelm/config"},
      {"/home/u/src/kelm/build/kelm", ""},  // a build tree: none
      {"/home/u/cabin/kelm", ""},
      {"kelm", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemConfigFile(c.executable), c.file) << c.executable;
}

TEST(HostSettings, TheUserConfigFileIsUnderTheConfigurationHome) {
  ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", "/x/config");
  environment.Set("HOME", "/home/u");
  EXPECT_EQ(UserConfigFile(), "/x/config/kelm/config");
  environment.Set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(UserConfigFile(), "/home/u/.config/kelm/config");
  environment.Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(UserConfigFile(), "/home/u/.config/kelm/config");
  environment.Set("HOME", std::nullopt);
  EXPECT_EQ(UserConfigFile(), "");
}

}  // namespace
}  // namespace kelm::host
