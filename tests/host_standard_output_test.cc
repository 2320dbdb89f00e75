// The host's files hold back what is written to a standard handle that leads
// to a regular file or a pipe, and write it out, in order, before anything
// else the files are asked to do. Each case runs in a forked child whose
// descriptors 1 and 2 are one temporary file (as after "> out 2>&1"), or
// whose descriptor 1 is a pipe.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "tests/support/standalone_host_files.h"
#include "tests/support/temp_dir.h"

namespace kelm::host {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

off_t SizeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

// Exit codes of the child.
constexpr int kWrittenTooEarly = 10;
constexpr int kNotWrittenAfter = 11;

struct Case {
  const char* name;
  // What the program asks after writing "ab" to handle 1, one byte a write.
  std::function<void(HostFiles&)> request;
  // What the file must hold afterwards.
  const char* expected;
};

class HostStandardOutputTest : public testing::Test {
 protected:
  void SetUp() override { mkdir((root_ + "/c").c_str(), 0755); }

  // Drive C: and the data home in the test's folder.
  HostFilesSettings Settings() const {
    HostFilesSettings settings;
    settings.drives.Set(2, root_ + "/c");
    settings.printer.data_home = root_;
    return settings;
  }

  // Runs the case in a child; returns its exit status.
  int Run(const Case& c) {
    const std::string out = root_ + "/out";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(1);
      QuietServices events;
      HostFilesSettings settings = Settings();
      settings.printer.lpt1 = "null:";
      {
        testing_support::StandaloneHostFiles files(std::move(settings), events);
        for (const Byte byte : {Byte{'a'}, Byte{'b'}}) {
          if (files.Write(1, &byte, 1).value != 1) _exit(1);
        }
        if (SizeOf(1) != 0) _exit(kWrittenTooEarly);
        c.request(files);
        if (ReadAll(out) != c.expected) _exit(kNotWrittenAfter);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  test::TempDir temp_{"kelm_stdout"};  // removed with what a case made on C:
  const std::string root_ = temp_.path();
};

TEST_F(HostStandardOutputTest, HeldBackBytesReachTheFileInOrderBeforeTheNextRequest) {
  const Case cases[] = {
      {"FlushPending", [](HostFiles& f) { f.FlushPending(); }, "ab"},
      {"read of standard input",
       [](HostFiles& f) {
         Byte byte;
         (void)f.Read(0, &byte, 1);
       },
       "ab"},
      {"create", [](HostFiles& f) { (void)f.Create("C:\\NEW.TXT", 0); }, "ab"},
      {"open of a missing file", [](HostFiles& f) { (void)f.Open("C:\\NONE.TXT", 0); }, "ab"},
      {"close of another handle", [](HostFiles& f) { (void)f.Close(7); }, "ab"},
      {"seek", [](HostFiles& f) { (void)f.Seek(1, 0, SeekFrom::kCurrent); }, "ab"},
      {"write to standard error (the same file)",
       [](HostFiles& f) {
         const Byte byte = 'c';
         (void)f.Write(2, &byte, 1);
         f.FlushPending();
       },
       "abc"},
      {"write to standard output, then a cut at the end",
       [](HostFiles& f) {
         const Byte byte = 'c';
         (void)f.Write(1, &byte, 1);
         (void)f.Write(1, &byte, 0);
       },
       "abc"},
      {"reset of the drives", [](HostFiles& f) { f.ResetDrives(); }, "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c), 0) << c.name << " (" << kWrittenTooEarly << ": written before it, "
                         << kNotWrittenAfter << ": not written, or out of order, after it)";
  }
}

TEST_F(HostStandardOutputTest, TheEndOfTheFilesWritesWhatIsHeldBack) {
  const std::string out = root_ + "/out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(1);
    QuietServices events;
    HostFilesSettings settings = Settings();
    {
      testing_support::StandaloneHostFiles files(std::move(settings), events);
      const Byte text[] = {'o', 'k', '\r', '\n'};
      for (const Byte byte : text) (void)files.Write(1, &byte, 1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadAll(out), "ok\r\n");
}

TEST_F(HostStandardOutputTest, APipeGetsWhatIsHeldBackInOneWriteBeforeTheNextRequest) {
  int ends[2];
  int wrote[2];  // the child says it has made its first write
  int go_on[2];  // and waits here until the pipe was looked at
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(pipe(wrote), 0);
  ASSERT_EQ(pipe(go_on), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    close(wrote[0]);
    close(go_on[1]);
    if (dup2(ends[1], 1) < 0) _exit(1);
    QuietServices events;
    HostFilesSettings settings = Settings();
    testing_support::StandaloneHostFiles files(std::move(settings), events);
    const Byte o = 'o';
    const Byte k = 'k';
    (void)files.Write(1, &o, 1);
    (void)!write(wrote[1], "w", 1);
    char ignored;
    (void)!read(go_on[0], &ignored, 1);
    (void)files.Write(1, &k, 1);
    (void)files.Seek(1, 0, SeekFrom::kCurrent);
    _exit(0);
  }
  close(ends[1]);
  close(wrote[1]);
  close(go_on[0]);
  char buffer[16];
  // A byte written at once would be in the pipe by the time the child says
  // it wrote it.
  EXPECT_EQ(read(wrote[0], buffer, 1), 1);
  int queued = -1;
  EXPECT_EQ(ioctl(ends[0], FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
  close(wrote[0]);
  close(go_on[1]);
  // The first read returns what one write put there: both bytes at once.
  const ssize_t first = read(ends[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, first > 0 ? static_cast<std::size_t>(first) : 0), "ok");
  int status = 0;
  waitpid(pid, &status, 0);
  close(ends[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kelm::host
