// The command interpreter that kelm provides on drive C:: a link to the
// kelm-command beside the running kelm, renewed when it is a link of kelm's
// that leads nowhere or to another kelm-command, and never in place of a
// COMMAND.COM of the user's.
#include "platform/host/host_machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

}  // namespace
}  // namespace kelm::host
