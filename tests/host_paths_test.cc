// Where the host keeps its data: without XDG_DATA_HOME and HOME, the home
// that the password file gives the user.
#include "platform/host/drives/host_paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/scoped_environment.h"

namespace kelm::host {
namespace {

using test::ScopedEnvironment;

// Without XDG_DATA_HOME and HOME the data folder is under the home that the
// password file gives the user, read there directly: the same home as the
// C library's own look-up finds for an account of that file.
TEST(HostPaths, WithoutHomeTheDataFolderIsUnderThePasswordFileHome) {
  std::string home;
  if (FILE* file = std::fopen("/etc/passwd", "re")) {
    while (const passwd* entry = fgetpwent(file)) {
      if (entry->pw_uid == getuid() && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        home = entry->pw_dir;
        break;
      }
    }
    std::fclose(file);
  }
  if (home.empty()) GTEST_SKIP() << "the user has no home in /etc/passwd";
  ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", std::nullopt);
  environment.Set("HOME", std::nullopt);
  EXPECT_EQ(DataHome(), home + "/.local/share");
  environment.Set("HOME", "");
  EXPECT_EQ(DataHome(), home + "/.local/share");
  environment.Set("HOME", "/elsewhere");
  EXPECT_EQ(DataHome(), "/elsewhere/.local/share");
}

}  // namespace
}  // namespace kelm::host
