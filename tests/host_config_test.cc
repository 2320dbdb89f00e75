// The configuration files: where they are, the order in which they count
// (the system's, the user's, the environment over both), and each bad line
// named by its file and line. The files set the process environment, so
// each case puts the variables back afterwards.
#include "platform/host/settings/host_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/drives/host_paths.h"
#include "platform/host/printer/lpt1.h"
#include "platform/host/settings/host_settings.h"
#include "platform/host/settings/shown_value.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace kelm::host {
namespace {

using test::ScopedEnvironment;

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
  EXPECT_EQ(HostSettings::FromEnvironment().Refused(), std::vector<std::string>{});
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

// Only a regular file of at most 64 KB is read; anything else is refused
// unread, at once: a FIFO no one writes to is not waited on, a device that
// never ends is not read. A link to a regular file is that file.
TEST_F(ConfigFiles, OnlyARegularFileOfAtMost64KBIsRead) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large =
      Write("large", std::string(std::size_t{64} * 1024, '#') + "\nKELM_KEEP_SETUP=0\n");
  const std::string largest =
      Write("largest", std::string(std::size_t{64} * 1024 - 17, '#') + "\nKELM_LPT1=null:\n");
  const std::string link = dir_ / "link";
  ASSERT_EQ(symlink(largest.c_str(), link.c_str()), 0);
  const struct {
    std::string path;
    std::string refusal;  // "" when it is read
  } cases[] = {
      {fifo, fifo + ": cannot be read: not a regular file"},
      {"/dev/zero", "/dev/zero: cannot be read: not a regular file"},
      {"/dev/urandom", "/dev/urandom: cannot be read: not a regular file"},
      {large, large + ": cannot be read: larger than 64 KB"},
      {link, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<std::string> refused = ApplyConfigFiles({c.path});
    EXPECT_EQ(refused,
              c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
  }
  EXPECT_EQ(Get("KELM_KEEP_SETUP"), "(unset)");
  EXPECT_EQ(Get("KELM_LPT1"), "null:");
}

// A leading ~ in a path setting of a file is the home folder; nowhere else,
// and not without an absolute HOME. What the file set is named by its line.
TEST_F(ConfigFiles, ALeadingTildeInAPathIsTheHomeFolder) {
  const std::string path = Write("config",
                                 "KELM_DRIVE_C=~/dosc\n"
                                 "KELM_DRIVE_D=~\n"
                                 "KELM_DRIVE_E=/srv/~/e\n"
                                 "KELM_DRIVE_F=~u/f\n"
                                 "KELM_LPT1=dir:~/jobs\n");
  environment_.Set("HOME", "/home/u/");
  environment_.Set("KELM_DRIVE_E", std::nullopt);
  environment_.Set("KELM_DRIVE_F", std::nullopt);
  EXPECT_EQ(ApplyConfigFiles({path}), std::vector<std::string>{});
  EXPECT_EQ(Get("KELM_DRIVE_C"), "/home/u/dosc");
  EXPECT_EQ(Get("KELM_DRIVE_D"), "/home/u");
  EXPECT_EQ(Get("KELM_DRIVE_E"), "/srv/~/e");
  EXPECT_EQ(Get("KELM_DRIVE_F"), "~u/f");
  EXPECT_EQ(Get("KELM_LPT1"), "dir:/home/u/jobs");
  EXPECT_EQ(ConfigOrigin("KELM_DRIVE_C"), path + ":1");
  EXPECT_EQ(DriveMap::FromEnvironment().Describe(3), "KELM_DRIVE_D=/home/u (from " + path + ":2)");
  // A file's path for LPT1 too; other forms and settings stay as written.
  const std::string other = Write("other", "KELM_LPT1=~/lpt1.prn\nKELM_DOS_VERSION=~\n");
  for (const char* name : {"KELM_LPT1", "KELM_DRIVE_C"}) environment_.Set(name, std::nullopt);
  const std::vector<std::string> refused = ApplyConfigFiles({other});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find(other + ":2: KELM_DOS_VERSION=\"~\""), std::string::npos) << refused[0];
  EXPECT_EQ(Get("KELM_LPT1"), "/home/u/lpt1.prn");
  EXPECT_EQ(ConfigOrigin("KELM_DRIVE_C"), "");  // no longer the file's
  // The environment's own value is as the shell left it, and is nobody's line.
  environment_.Set("KELM_LPT1", "~/mine.prn");
  EXPECT_EQ(ApplyConfigFiles({other}).size(), 1u);
  EXPECT_EQ(Get("KELM_LPT1"), "~/mine.prn");
  EXPECT_EQ(ConfigOrigin("KELM_LPT1"), "");
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("home/u")}) {
    SCOPED_TRACE(home.value_or("(unset)"));
    environment_.Set("HOME", home);
    environment_.Set("KELM_DRIVE_C", std::nullopt);
    const std::vector<std::string> no_home = ApplyConfigFiles({path});
    ASSERT_EQ(no_home.size(), 3u);  // every line with ~ at its start
    EXPECT_EQ(no_home[0].rfind(path + ":1: KELM_DRIVE_C=~/dosc: ~ stands for the home folder", 0),
              0u)
        << no_home[0];
    EXPECT_EQ(Get("KELM_DRIVE_C"), "(unset)");
  }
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
