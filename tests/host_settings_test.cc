// The host settings that kelm checks at its start: each refused one is named
// with its value and the accepted forms, and a setting that is set but
// empty counts as unset. The checks read the process environment, so each
// case sets the variables and puts them back afterwards.
#include "platform/host/settings/host_settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/drives/host_paths.h"
#include "platform/host/host_machine.h"
#include "platform/host/printer/lpt1.h"
#include "platform/host/settings/shown_value.h"
#include "tests/support/scoped_environment.h"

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
    const std::vector<std::string> refused = HostSettings::FromEnvironment().Refused();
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
  const HostSettings settings = HostSettings::FromEnvironment();
  EXPECT_EQ(settings.version_refusal, "");
  EXPECT_EQ(settings.version.major, 5);
  EXPECT_EQ(settings.version.minor, 0);
}

// Each setting reaches its field in the one read: the drives (C: by
// default under the data folder), the printer's destination parsed, its
// folders and kept-setup flag, the DOS version.
TEST(HostSettings, OneReadGivesEverySetting) {
  ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", "/data");
  environment.Set("XDG_STATE_HOME", "/state");
  environment.Set("KELM_DRIVE_C", std::nullopt);
  environment.Set("KELM_DRIVE_D", "/srv/d");
  environment.Set("KELM_LPT1", "socket://laser.lan:9101");
  environment.Set("KELM_KEEP_SETUP", "0");
  environment.Set("KELM_DOS_VERSION", "3.3");
  const HostSettings settings = HostSettings::FromEnvironment();
  EXPECT_EQ(settings.Refused(), std::vector<std::string>{});
  EXPECT_EQ(settings.drives.Directory(2), "/data/kelm/drive_c");
  EXPECT_EQ(settings.drives.Directory(3), "/srv/d");
  EXPECT_FALSE(settings.drives.Mapped(4));
  ASSERT_TRUE(settings.printer.lpt1.destination());
  EXPECT_EQ(settings.printer.lpt1.destination()->kind, Lpt1Kind::kSocket);
  EXPECT_EQ(settings.printer.lpt1.destination()->port, 9101);
  EXPECT_STREQ(settings.printer.lpt1.value(), "socket://laser.lan:9101");
  EXPECT_EQ(settings.printer.data_home, "/data");
  EXPECT_EQ(settings.printer.state_home, "/state");
  EXPECT_FALSE(settings.printer.keep_setup);
  EXPECT_EQ(settings.version.major, 3);
  EXPECT_EQ(settings.version.minor, 30);

  // Unset: the default file, the setup kept.
  environment.Set("KELM_LPT1", std::nullopt);
  environment.Set("KELM_KEEP_SETUP", std::nullopt);
  const HostSettings defaults = HostSettings::FromEnvironment();
  EXPECT_EQ(defaults.printer.lpt1.value(), nullptr);
  ASSERT_TRUE(defaults.printer.lpt1.destination());
  EXPECT_EQ(defaults.printer.lpt1.destination()->kind, Lpt1Kind::kDefaultFile);
  EXPECT_TRUE(defaults.printer.keep_setup);
}

// --format N in the first arguments: the choice and how many arguments it
// took; any other value refused with the accepted ones named.
TEST(HostSettings, FormatOptionTakesOneToSix) {
  const struct {
    std::vector<std::string> arguments;
    int taken;
    char choice;
    const char* refusal;  // what the refusal holds; "" when accepted
  } cases[] = {
      {{}, 0, '\0', ""},
      {{"/X"}, 0, '\0', ""},
      {{"--format", "1"}, 2, '1', ""},
      {{"--format", "6", "/X"}, 2, '6', ""},
      {{"--format=3"}, 1, '3', ""},
      {{"/X", "--format", "3"}, 0, '\0', ""},  // only as the first argument
      {{"--format", "0"}, 2, '\0', "--format \"0\" is not a format"},
      {{"--format", "7"}, 2, '\0', "N one of 1 to 6"},
      {{"--format", "x"}, 2, '\0', "--format \"x\""},
      {{"--format", "12"}, 2, '\0', "--format \"12\""},
      {{"--format", ""}, 2, '\0', "--format \"\""},
      {{"--format="}, 1, '\0', "--format \"\""},
      {{"--format=\x1b]0;x\x07"}, 1, '\0', "--format \"\\e]0;x\\x07\""},
      {{"--format"}, 0, '\0', "--format needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> strings = {"kelm"};
    strings.insert(strings.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    int taken = -1;
    char choice = '?';
    const std::string refusal =
        ReadFormatOption(static_cast<int>(strings.size()), argv.data(), &taken, &choice);
    if (c.refusal[0] == '\0') {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(taken, c.taken);
      EXPECT_EQ(choice, c.choice);
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
      EXPECT_NE(refusal.find("1 to 6"), std::string::npos) << refusal;
    }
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
  const std::vector<std::string> refused = HostSettings::FromEnvironment().Refused();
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

}  // namespace
}  // namespace kelm::host
