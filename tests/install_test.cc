// The command interpreter that kelm provides on drive C:: a link to the
// kelm-command beside the running kelm, renewed when it is a link of kelm's
// that leads nowhere or to another kelm-command, and never in place of a
// COMMAND.COM of the user's. The network interpreter that kelm-command hands
// a run to: the one kelm found beside itself, never one reached through a
// drive that holds a copy of the interpreter.
#include "programs/host/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_dir.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;

void WriteExecutable(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string LinkTarget(const fs::path& path) {
  return fs::is_symlink(path) ? fs::read_symlink(path).string() : "";
}

TEST(ProvideCommandInterpreterTest, LinksRenewsOrKeepsCommandCom) {
  test::RunDir dir;
  const fs::path root = dir.path();
  const fs::path drive = root / "drive_c";
  // This kelm, the build tree it came from (removed), and another kelm.
  const fs::path own = root / "bin" / "kelm-command";
  WriteExecutable(root / "bin" / "kelm", "kelm");
  WriteExecutable(own, "own");
  WriteExecutable(root / "other" / "kelm-command", "other");
  WriteExecutable(root / "mine" / "shell", "the user's shell");

  struct Case {
    const char* what;
    const char* name;                                    // the entry on the drive
    std::function<void(const fs::path& entry)> arrange;  // nothing there when empty
    std::string link;                                    // the link afterwards; "" for no link
    std::string bytes;                                   // what the entry leads to afterwards
  };
  const std::string gone = (root / "removed-tree" / "kelm-command").string();
  const Case cases[] = {
      {"none: linked", "COMMAND.COM", nullptr, own.string(), "own"},
      {"a link to a removed build tree: renewed", "COMMAND.COM",
       [&](const fs::path& entry) { fs::create_symlink(gone, entry); }, own.string(), "own"},
      {"a link to another kelm-command: renewed", "COMMAND.COM",
       [&](const fs::path& entry) { fs::create_symlink(root / "other" / "kelm-command", entry); },
       own.string(), "own"},
      {"a link to its own, by another path: kept", "COMMAND.COM",
       [&](const fs::path& entry) {
         fs::create_symlink(root / "bin", root / "bin-too");
         fs::create_symlink(root / "bin-too" / "kelm-command", entry);
       },
       (root / "bin-too" / "kelm-command").string(), "own"},
      {"a dangling link in lower case: renewed under its name", "command.com",
       [&](const fs::path& entry) { fs::create_symlink(gone, entry); }, own.string(), "own"},
      {"the user's own file: kept", "COMMAND.COM",
       [](const fs::path& entry) { WriteExecutable(entry, "the user's interpreter"); }, "",
       "the user's interpreter"},
      {"a link to the user's own program: kept", "COMMAND.COM",
       [&](const fs::path& entry) { fs::create_symlink(root / "mine" / "shell", entry); },
       (root / "mine" / "shell").string(), "the user's shell"},
      {"a dangling link of the user's: kept", "COMMAND.COM",
       [&](const fs::path& entry) { fs::create_symlink(root / "mine" / "gone", entry); },
       (root / "mine" / "gone").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive);
    fs::remove_all(root / "bin-too");
    fs::create_directories(drive);
    const fs::path entry = drive / c.name;
    if (c.arrange) c.arrange(entry);
    DriveMap drives;
    drives.Set(2, drive.string());
    const std::string warning =
        ProvideCommandInterpreter(drives, (root / "bin" / "kelm").string(), "");
    EXPECT_EQ(warning, "");
    EXPECT_EQ(LinkTarget(entry), c.link);
    EXPECT_EQ(test::ReadAll(entry.string()), c.bytes);
    // One entry, under the name it had: no second COMMAND.COM, nothing left over.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(drive)) ++entries;
    EXPECT_EQ(entries, 1);
  }
}

TEST(ProvideCommandInterpreterTest, ADanglingLinkWithNoKelmCommandToLinkIsKeptWithAWarning) {
  test::RunDir dir;
  const fs::path drive = fs::path(dir.path()) / "drive_c";
  fs::create_symlink("/nonexistent/kelm-command", drive / "COMMAND.COM");
  DriveMap drives;
  drives.Set(2, drive.string());
  const std::string warning = ProvideCommandInterpreter(drives, dir.path() + "/nowhere/kelm", "");
  EXPECT_NE(warning.find("/nonexistent/kelm-command"), std::string::npos) << warning;
  EXPECT_EQ(LinkTarget(drive / "COMMAND.COM"), "/nonexistent/kelm-command");
}

// kelm's own network interpreter, handed down, is the only one a
// kelm-command under kelm takes; one run on its own takes the one beside its
// file only when that file is an installed or built kelm-command.
TEST(TrustedNetworkInterpreterTest, OnlyFromWhereKelmIsInstalled) {
  test::RunDir dir;
  const fs::path root = dir.path();
  const fs::path installed = root / "usr" / "libexec" / "kelm" / "kelm-command-net";
  WriteExecutable(installed, "installed");
  WriteExecutable(root / "usr" / "bin" / "kelm-command", "interpreter");
  // A drive whose COMMAND.COM is a copy, with a network interpreter planted
  // beside it and in ../libexec/kelm from it.
  const fs::path drive = root / "top" / "drive_c";
  WriteExecutable(drive / "COMMAND.COM", "interpreter");
  WriteExecutable(drive / "kelm-command-net", "planted");
  WriteExecutable(root / "top" / "libexec" / "kelm" / "kelm-command-net", "planted");
  const std::string copy = (drive / "COMMAND.COM").string();
  const std::string own = (root / "usr" / "bin" / "kelm-command").string();
  struct Case {
    const char* what;
    const char* handed_down;  // nullptr: not set
    std::string executable;
    std::string found;
  };
  const Case cases[] = {
      {"handed down, run from a copy in a drive", installed.c_str(), copy, installed.string()},
      {"handed down as none, run from a copy in a drive", "", copy, ""},
      {"handed down as none, run from the installed file", "", own, ""},
      {"handed down as a relative path", "kelm-command-net", own, ""},
      {"on its own, a copy in a drive", nullptr, copy, ""},
      {"on its own, the installed file", nullptr, own,
       (root / "usr" / "bin" / "../libexec/kelm/kelm-command-net").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TrustedNetworkInterpreter(c.handed_down, c.executable, "../libexec/kelm"), c.found);
  }
}

// The real kelm whose C:\COMMAND.COM is a copy or a hard link of its
// kelm-command, printing to a network printer: the network interpreter
// that runs is the one beside kelm, which finds nothing listening on port 1
// of the loopback, and never one planted beside the drive.
TEST(TrustedNetworkInterpreterTest, KelmWithACopiedInterpreterRunsItsOwnNetworkBuild) {
  const std::string built = std::string(KELM_BINARY_DIR) + "/kelm-command";
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "a hard link" : "a copy");
    test::RunDir dir;
    const fs::path root = dir.path();
    const fs::path drive = root / "top" / "drive_c";
    fs::create_directories(drive);
    const fs::path command = drive / "COMMAND.COM";
    if (hard_link) {
      if (link(built.c_str(), command.c_str()) != 0) {
        GTEST_SKIP() << "cannot link " << built << " into " << drive;
      }
    } else {
      fs::copy_file(built, command);
    }
    const fs::path planted_ran = root / "planted-ran";
    const std::string planted = "#!/bin/sh\necho ran >" + planted_ran.string() + "\nexit 0\n";
    WriteExecutable(drive / "kelm-command-net", planted);
    WriteExecutable(root / "top" / "libexec" / "kelm" / "kelm-command-net", planted);
    std::ofstream(root / "keys", std::ios::binary) << "6\r";
    std::vector<std::string> environment = {
        "KELM_DRIVE_C=" + drive.string(), "KELM_LPT1=socket://127.0.0.1:1", "HOME=" + root.string(),
        "XDG_STATE_HOME=" + (root / "state").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = std::string(KELM_BINARY_DIR) + "/kelm";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const std::string keys = (root / "keys").string();
    const std::string out = (root / "out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, keys.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string output = test::ReadAll(out);
    EXPECT_FALSE(fs::exists(planted_ran)) << "the planted network interpreter ran";
    EXPECT_NE(output.find("connection refused"), std::string::npos) << output;
    EXPECT_NE(output.find("Printing failed"), std::string::npos) << output;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  }
}

}  // namespace
}  // namespace kelm::host
