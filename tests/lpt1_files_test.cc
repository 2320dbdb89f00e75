// The printers that are host paths: a FIFO without a reader is a printer
// that is not ready (nothing waits), a missing folder and a folder are
// refused with their reasons, and a device the user may not open suggests
// the lp group; a file that the run itself holds is refused at once.
#include "platform/host/printer/lpt1_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/drives/sharing_locks.h"
#include "platform/host/printer/lpt1.h"
#include "tests/support/lpt1_peers.h"

namespace kelm::host {
namespace {

using lpt1_test::TempDir;

class Lpt1FilesTest : public testing::Test {
 protected:
  Lpt1Options Options() const {
    Lpt1Options options;
    options.data_home = dir_ / "data";
    options.state_home = dir_ / "state";
    return options;
  }

  TempDir dir_;
};

TEST_F(Lpt1FilesTest, AFifoWithoutReaderIsNotReadyAndNothingWaits) {
  const std::string fifo = dir_ / "lp0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PrinterOpening offline = OpenLpt1Job(fifo.c_str(), Options());
  EXPECT_FALSE(offline.job);
  EXPECT_EQ(offline.host_errno, ENXIO);
  EXPECT_NE(offline.error.find(fifo), std::string::npos);

  const std::string missing = dir_ / "no/such/folder/out";
  EXPECT_EQ(OpenLpt1Job(missing.c_str(), Options()).host_errno, ENOENT);
  EXPECT_EQ(OpenLpt1Job(dir_.path().c_str(), Options()).host_errno, EISDIR);
}

// A printer file that the run holds (its C:\FORMAT.RPT, read-locked by the
// interpreter that copies it and by kelm above it) would have its job wait
// for ever for its own lock: it is refused before any wait, by its name or
// a hard link, held by this process or by its parent.
TEST_F(Lpt1FilesTest, AFileThatTheRunHoldsIsRefusedBeforeAnyWait) {
  const std::string file = dir_ / "FORMAT.RPT";
  const std::string link = dir_ / "LINK.RPT";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(TakeSharingLock(fd, /*reading=*/true), 0);
  for (const std::string& path : {file, link}) {
    PrinterOpening opening = OpenLpt1Job(path.c_str(), Options());
    EXPECT_FALSE(opening.job) << path;
    EXPECT_EQ(opening.host_errno, EDEADLK) << path;
    EXPECT_NE(opening.error.find("a file that this run holds"), std::string::npos) << opening.error;
  }
  // The interpreter below kelm: the lock is its parent's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(OpenLpt1Job(link.c_str(), Options()).host_errno == EDEADLK ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
}

TEST_F(Lpt1FilesTest, ADeviceTheUserMayNotOpenSuggestsTheLpGroup) {
  // A device of root's, mode 0660, opened by a user of no group of it. Root
  // ignores permission bits, so the opening runs in a child as nobody.
  const std::string fifo = dir_ / "lp0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (getuid() != 0) (void)chmod(fifo.c_str(), 0);
    PrinterOpening opening = OpenLpt1Job(fifo.c_str(), std::string("/nonexistent"));
    const std::string text = std::to_string(opening.host_errno) + "|" + opening.error;
    (void)!write(pipe_fds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop root";
  EXPECT_EQ(text.substr(0, text.find('|')), std::to_string(EACCES)) << text;
  EXPECT_NE(text.find(fifo), std::string::npos) << text;
  EXPECT_NE(text.find("group lp"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelm::host
