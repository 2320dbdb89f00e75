// The real kelm binary on the Linux host, met with real faults of its drive
// C: (a directory of its own under a temporary directory): a setup file
// without write permission bits, a directory or a link leading outside in
// its place, a full file system, a read-only mount, a missing drive
// directory, and a second run while the first holds the setup file. Every
// run has its standard input and output redirected to files, so the report
// is the whole output. The mounts are made in a private mount namespace of
// the child that then becomes kelm, so nothing outlives the run; where the
// machine cannot mount (no root), those tests say so and skip. A traced run
// shows that the setup file reaches the disk in one write after the cut.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/program.h"
#include "tests/support/other_process_hold.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kKelm = std::string(KELM_BINARY_DIR) + "/kelm";
const std::string kLineOne = "\x1b&l2a0O\x1b(s0p10H\r\n";
const std::string kLineThree = "\x1b&l2a0O\x1b(s0p16.67h8.5v0T\r\n";
constexpr auto kRunLimit = std::chrono::seconds(20);
constexpr int kFatalReport = kelm::exit_status::kFatalReport;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The whole output of a run that ended with `message`: a line end, the
// message with its location, a line end, and nothing else.
bool IsOnlyTheReport(const std::string& out, const std::string& message) {
  const std::regex form("\r\n" + message +
                        " in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_match(out, form);
}

// Waits for `pid` up to the limit; kills it when it is still running then.
// Returns the wait status, or -1 after a kill.
int WaitWithLimit(pid_t pid) {
  int status = 0;
  const int limit_ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit).count());
  return kelm::test::WaitForExitOrKill(pid, limit_ms, &status) ? status : -1;
}

// A temporary directory for one test: drive C:, the printer file, a home,
// and the redirected input and output of the runs.
class HostFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    drive_ = dir_ / "c";
    fs::create_directories(drive_);
    fs::create_directories(dir_ / "home");
    ASSERT_TRUE(fs::exists(kKelm)) << kKelm;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(drive_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  std::vector<std::string> Environment(const fs::path& drive) const {
    std::vector<std::string> env = leading_env_;
    env.insert(env.end(),
               {"KELM_DRIVE_C=" + drive.string(), "KELM_LPT1=" + (dir_ / "lpt1.prn").string(),
                "HOME=" + (dir_ / "home").string(), "PATH=/usr/bin:/bin"});
    return env;
  }

  // Runs kelm (or `argv` when given, kelm at its end) with standard input
  // from `input` and output to out.txt and err.txt of run `name` (or, when
  // `stdout_fd` is given, to that descriptor). Returns the wait status, -1
  // when it had to be killed.
  int Run(const std::string& name, const std::string& input, const fs::path& drive,
          std::vector<std::string> argv = {}, int stdout_fd = -1) {
    WriteFile(dir_ / (name + ".in"), input);
    if (argv.empty()) argv.push_back(kKelm);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ / (name + ".in")).c_str(), O_RDONLY, 0);
    if (stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, (dir_ / (name + ".out")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / (name + ".err")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = Spawn(argv, Environment(drive), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return -1;
    return WaitWithLimit(pid);
  }

  // posix_spawn in a session of its own, so that no controlling terminal of
  // the test's reaches kelm.
  static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return error == 0 ? pid : -1;
  }

  // Starts kelm on drive C: with its keys from a pipe whose end for writing
  // goes into `*keys` (the test writes and closes it), its output to
  // first.out and first.err. Returns its pid, -1 when it did not start.
  pid_t StartFirstRun(int* keys) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "first.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "first.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = Spawn({kKelm}, Environment(drive_), &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    *keys = pipe_fds[1];
    return pid;
  }

  std::string Out(const std::string& name) const { return ReadFile(dir_ / (name + ".out")); }
  std::string Err(const std::string& name) const { return ReadFile(dir_ / (name + ".err")); }

  kelm::test::TempDir temp_{"kelm-faults"};
  fs::path dir_ = temp_.path();
  fs::path drive_;
  // Entries of the environment ahead of the settings.
  std::vector<std::string> leading_env_;
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// ---------------------------------------------------------------------------
// Faults that need no mount.

TEST_F(HostFaultsTest, NoWriteBitsADirectoryOrALinkOutsideInPlaceOfTheSetupFileIsAnAccessError) {
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& rpt);
  };
  const Case cases[] = {
      {"no write permission bits",
       [](const fs::path& rpt) {
         WriteFile(rpt, "old setup");
         fs::permissions(rpt,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
      {"a directory named FORMAT.RPT", [](const fs::path& rpt) { fs::create_directory(rpt); }},
      // Whatever the drive's directory holds, no path leads outside it.
      {"a link to a file outside the drive",
       [](const fs::path& rpt) {
         WriteFile(rpt.parent_path().parent_path() / "outside.txt", "outside");
         fs::create_symlink(rpt.parent_path().parent_path() / "outside.txt", rpt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_ / "FORMAT.RPT");
    c.arrange(drive_ / "FORMAT.RPT");
    const int status = Run("run", "1\r\n", drive_);
    EXPECT_TRUE(ExitedWith(status, kFatalReport)) << status;
    // Also as root, which the permission bits would not stop.
    EXPECT_TRUE(IsOnlyTheReport(Out("run"), "Path/File access error")) << Out("run");
    if (fs::is_regular_file(drive_ / "FORMAT.RPT") && !fs::is_symlink(drive_ / "FORMAT.RPT")) {
      EXPECT_EQ(ReadFile(drive_ / "FORMAT.RPT"), "old setup");
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "outside.txt"), "outside");
}

TEST_F(HostFaultsTest, ADriveDirectoryThatDoesNotExistIsDiskNotReady) {
  const int status = Run("run", "1\r\n", dir_ / "no-such-directory");
  EXPECT_TRUE(ExitedWith(status, kFatalReport)) << status;
  EXPECT_TRUE(IsOnlyTheReport(Out("run"), "Disk not ready")) << Out("run");
  EXPECT_FALSE(fs::exists(dir_ / "no-such-directory"));
}

TEST_F(HostFaultsTest, ASecondRunOnTheSameDriveIsRefusedWhileTheFirstHoldsTheSetupFile) {
  // The first run waits at the menu with the setup file open, reading its
  // input from a pipe that the test holds.
  int pipe_fds[2] = {-1, -1};
  const pid_t first = StartFirstRun(&pipe_fds[1]);
  ASSERT_GT(first, 0);

  kelm::test::WaitForFileText((dir_ / "first.out").string(), "Please enter your choice: ? ");
  ASSERT_NE(Out("first").find("Please enter your choice: ? "), std::string::npos) << Out("first");

  const int second = Run("second", "2\r\n", drive_);
  EXPECT_TRUE(ExitedWith(second, kFatalReport)) << second;
  EXPECT_TRUE(IsOnlyTheReport(Out("second"), "Permission denied")) << Out("second");
  // Standard error names the file and the run that holds it.
  EXPECT_EQ(Err("second"), "kelm: C:\\FORMAT.RPT (" + (drive_ / "FORMAT.RPT").string() +
                               ") is in use by another process (pid " + std::to_string(first) +
                               ")\n");

  const char entry[] = "1\r\n";
  EXPECT_EQ(write(pipe_fds[1], entry, 3), 3);
  close(pipe_fds[1]);
  const int status = WaitWithLimit(first);
  EXPECT_TRUE(ExitedWith(status, 0)) << status;
  EXPECT_NE(Out("first").find("Printing complete"), std::string::npos) << Out("first");
  EXPECT_EQ(ReadFile(drive_ / "FORMAT.RPT"), kLineOne);
}

TEST_F(HostFaultsTest, AReportCausedByASettingOrTheHostIsFollowedByTheHostsReason) {
  // One line on standard error after everything else; standard output holds
  // the dialogue and the report exactly as without it.
  WriteFile(dir_ / "plain-file", "");
  struct Case {
    const char* what;
    fs::path drive;
    std::vector<std::string> leading_env;
    std::string input;
    const char* report;
    bool only_the_report;
    std::string err;
  };
  const Case cases[] = {
      {"a drive directory that does not exist",
       dir_ / "no-such-directory",
       {},
       "1\r\n",
       "Disk not ready",
       true,
       "kelm: KELM_DRIVE_C=" + (dir_ / "no-such-directory").string() +
           ": No such file or directory\n"},
      {"a drive that is a file",
       dir_ / "plain-file",
       {},
       "1\r\n",
       "Disk not ready",
       true,
       "kelm: KELM_DRIVE_C=" + (dir_ / "plain-file").string() + ": Not a directory\n"},
      {"a COMSPEC that leads nowhere",
       drive_,
       {"COMSPEC=C:\\NONE.COM"},
       "1\r\n",
       "Illegal function call",
       false,
       "kelm: COMSPEC=C:\\NONE.COM: " + (drive_ / "NONE.COM").string() +
           ": No such file or directory\n"},
      {"a COMSPEC on a drive that is not there",
       drive_,
       {"COMSPEC=Q:\\SHELL.COM"},
       "1\r\n",
       "Illegal function call",
       false,
       "kelm: COMSPEC=Q:\\SHELL.COM: KELM_DRIVE_Q unset\n"},
      // Not caused by the host: no line.
      {"input that ends before a CR", drive_, {}, "1", "Input past end of file", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    leading_env_ = c.leading_env;
    const int status = Run("run", c.input, c.drive);
    EXPECT_TRUE(ExitedWith(status, kFatalReport)) << status;
    if (c.only_the_report) {
      EXPECT_TRUE(IsOnlyTheReport(Out("run"), c.report)) << Out("run");
    } else {
      EXPECT_NE(Out("run").find(std::string("\r\n") + c.report + " in module KELM"),
                std::string::npos)
          << Out("run");
    }
    EXPECT_EQ(Err("run"), c.err);
  }

  // A standard output that cannot be written: the report cannot be seen
  // there, so standard error is all that tells why.
  leading_env_.clear();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);
  const int status = Run("broken", "1\r\n", drive_, {}, pipe_fds[1]);
  close(pipe_fds[1]);
  EXPECT_TRUE(ExitedWith(status, kFatalReport)) << status;
  EXPECT_TRUE(
      std::regex_match(Err("broken"), std::regex("kelm: standard output \\(pipe:\\[[0-9]+\\]\\): "
                                                 "Broken pipe\n")))
      << Err("broken");
}

TEST_F(HostFaultsTest, TheInterpreterGetsTheSettingsThatALargeEnvironmentLeavesOutOfTheDosBlock) {
  // A variable of 32 KB ahead of the settings fills the DOS environment
  // block, which has no room left for KELM_DRIVE_C and KELM_LPT1. The
  // default drive C: holds a stale setup file that must not be printed.
  leading_env_ = {"HOME=" + (dir_ / "home").string(), "BIG=" + std::string(32 * 1024 - 64, 'x')};
  const fs::path default_data = dir_ / "home" / ".local" / "share" / "kelm";
  fs::create_directories(default_data / "drive_c");
  WriteFile(default_data / "drive_c" / "FORMAT.RPT", "stale setup\r\n");
  const int status = Run("run", "3\r\n", drive_);
  EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << Err("run");
  EXPECT_NE(Out("run").find("Printing complete"), std::string::npos) << Out("run");
  EXPECT_EQ(ReadFile(dir_ / "lpt1.prn"), kLineThree);
  EXPECT_FALSE(fs::exists(default_data / "lpt1.prn")) << ReadFile(default_data / "lpt1.prn");
  EXPECT_EQ(ReadFile(default_data / "drive_c" / "FORMAT.RPT"), "stale setup\r\n");
}

TEST_F(HostFaultsTest, AnInstalledKelmRunsItsOwnInterpreterOnceTheBuildTreeIsGone) {
  // The first run, from a build tree, links its kelm-command as C:\COMMAND.COM.
  const fs::path tree = dir_ / "tree";
  const fs::path installed = dir_ / "installed";
  for (const fs::path& folder : {tree, installed}) {
    fs::create_directories(folder);
    for (const char* binary : {"kelm", "kelm-command"}) {
      fs::copy_file(fs::path(KELM_BINARY_DIR) / binary, folder / binary);
    }
  }
  EXPECT_TRUE(ExitedWith(Run("tree", "1\r\n", drive_, {(tree / "kelm").string()}), 0))
      << Out("tree") << Err("tree");
  EXPECT_EQ(fs::read_symlink(drive_ / "COMMAND.COM"), tree / "kelm-command");

  // The installed kelm renews the link; with the tree gone it still prints.
  fs::remove_all(tree);
  const int status = Run("installed", "3\r\n", drive_, {(installed / "kelm").string()});
  EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << Out("installed") << Err("installed");
  EXPECT_NE(Out("installed").find("Printing complete"), std::string::npos) << Out("installed");
  EXPECT_EQ(fs::read_symlink(drive_ / "COMMAND.COM"), installed / "kelm-command");
  EXPECT_EQ(ReadFile(dir_ / "lpt1.prn"), kLineOne + kLineThree);
}

TEST_F(HostFaultsTest, FiftyRunsAtOnceOnOneDriveEachPrintTheirOwnChoiceOrAreRefused) {
  // Between a run's close of its setup file and its interpreter's opening,
  // no other run may rewrite the file: each run prints its own choice, or is
  // refused ("Permission denied", status 3) while another holds the drive.
  const std::string kLines[6] = {
      kLineOne,
      "\x1b&l2a0O\x1b(s0p12H\r\n",
      kLineThree,
      "\x1b&l2a1O\x1b(s0p10H\r\n",
      "\x1b&l2a1O\x1b(s0p12H\r\n",
      "\x1b&l2a1O\x1b(s0p16.67h8.5v0T\r\n",
  };
  constexpr int kRuns = 50;
  const fs::path jobs = dir_ / "jobs";
  leading_env_ = {"KELM_LPT1=dir:" + jobs.string()};
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "run" + std::to_string(i);
    WriteFile(dir_ / (name + ".in"), std::to_string(1 + i % 6) + "\r\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ / (name + ".in")).c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / (name + ".out")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / (name + ".err")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pids.push_back(Spawn({kKelm}, Environment(drive_), &actions));
    posix_spawn_file_actions_destroy(&actions);
  }
  std::multiset<std::string> printed;
  int refused = 0;
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "run" + std::to_string(i);
    SCOPED_TRACE(name);
    const pid_t pid = pids[static_cast<std::size_t>(i)];
    const int status = pid > 0 ? WaitWithLimit(pid) : -1;
    if (ExitedWith(status, 0)) {
      EXPECT_NE(Out(name).find("Printing complete"), std::string::npos) << Out(name);
      printed.insert(kLines[i % 6]);
    } else if (ExitedWith(status, kFatalReport)) {
      // A run that finds the file held is refused at its open; one that
      // found no file yet is refused at its create, which DOS reports as
      // an access error whatever the cause.
      EXPECT_TRUE(IsOnlyTheReport(Out(name), "Permission denied") ||
                  IsOnlyTheReport(Out(name), "Path/File access error"))
          << Out(name);
      EXPECT_NE(Err(name).find("is in use by another process"), std::string::npos) << Err(name);
      ++refused;
    } else {
      ADD_FAILURE() << "status " << status << ": " << Out(name) << Err(name);
    }
  }
  std::multiset<std::string> jobs_printed;
  if (fs::exists(jobs)) {
    for (const auto& job : fs::directory_iterator(jobs)) jobs_printed.insert(ReadFile(job.path()));
  }
  EXPECT_FALSE(printed.empty());
  EXPECT_EQ(jobs_printed, printed) << refused << " runs refused";
}

// ---------------------------------------------------------------------------
// Faults of a mounted file system: the child mounts a tmpfs on drive C: in
// a mount namespace of its own, makes it full or read-only, and becomes kelm.

struct MountPlan {
  unsigned long flags = 0;          // of the mount
  const char* options = nullptr;    // of the mount
  bool fill = false;                // write a filler until the file system is full
  const char* old_setup = nullptr;  // a FORMAT.RPT written before any remount
  bool remount_read_only = false;
};

// Writes `text` and the number `value` to `fd` with no allocation, for the
// child between fork and exec.
void ChildReport(int fd, const char* text, int value) {
  (void)!write(fd, text, std::strlen(text));
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 15);
  char reversed[17];
  reversed[0] = ' ';
  for (int i = 0; i < n; ++i) reversed[i + 1] = digits[n - 1 - i];
  (void)!write(fd, reversed, static_cast<std::size_t>(n) + 1);
}

class MountedDriveTest : public HostFaultsTest {
 protected:
  // Runs kelm on a tmpfs mounted as drive C: by `plan`. Sets `skip` to the
  // reason when this machine cannot mount.
  int RunMounted(const MountPlan& plan, const std::string& input, std::string* skip) {
    WriteFile(dir_ / "run.in", input);
    const std::string drive = drive_.string();
    const std::string filler = (drive_ / "FILLER").string();
    const std::string rpt = (drive_ / "FORMAT.RPT").string();
    const std::string in = (dir_ / "run.in").string();
    const std::string out = (dir_ / "run.out").string();
    const std::string err = (dir_ / "run.err").string();
    std::vector<std::string> env = Environment(drive_);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kKelm.c_str()), nullptr};
    static char block[4096];

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      // Only system calls from here to the exec.
      close(report[0]);
      const int to = report[1];
      if (setsid() < 0) ChildReport(to, "setsid", errno), _exit(127);
      if (unshare(CLONE_NEWNS) != 0)
        ChildReport(to, "SKIP unshare(CLONE_NEWNS)", errno), _exit(127);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ChildReport(to, "SKIP making the mounts private", errno), _exit(127);
      }
      if (mount("tmpfs", drive.c_str(), "tmpfs", plan.flags, plan.options) != 0) {
        ChildReport(to, "SKIP mount -t tmpfs", errno), _exit(127);
      }
      if (plan.old_setup != nullptr) {
        const int fd = open(rpt.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, plan.old_setup, std::strlen(plan.old_setup)) < 0) {
          ChildReport(to, "writing the old setup file", errno), _exit(127);
        }
        close(fd);
      }
      if (plan.fill) {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) ChildReport(to, "opening the filler", errno), _exit(127);
        while (write(fd, block, sizeof block) > 0) {
        }
        if (errno != ENOSPC) ChildReport(to, "filling the file system", errno), _exit(127);
        close(fd);
      }
      if (plan.remount_read_only &&
          mount(nullptr, drive.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ChildReport(to, "SKIP remounting read-only", errno), _exit(127);
      }
      const int fd_in = open(in.c_str(), O_RDONLY);
      const int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd_in < 0 || fd_out < 0 || fd_err < 0 || dup2(fd_in, 0) < 0 || dup2(fd_out, 1) < 0 ||
          dup2(fd_err, 2) < 0) {
        ChildReport(to, "redirecting", errno), _exit(127);
      }
      execve(argv[0], argv, envp.data());
      ChildReport(to, "execve", errno);
      _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
      close(report[0]);
      return -1;
    }
    std::string reported;
    char buffer[256];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) {
      reported.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    const int status = WaitWithLimit(pid);
    if (reported.rfind("SKIP ", 0) == 0) {
      *skip = "this machine cannot mount a tmpfs for drive C: (" + reported.substr(5) +
              "; mounting needs root)";
    } else if (!reported.empty()) {
      ADD_FAILURE() << "preparing the mount failed: " << reported;
    }
    return status;
  }
};

TEST_F(MountedDriveTest, AFullDiskGivesDiskFullAfterTheEntryAndBeforeNowPrinting) {
  MountPlan plan;
  plan.options = "size=64k";
  plan.fill = true;
  std::string skip;
  const int status = RunMounted(plan, "1\r\n", &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_TRUE(ExitedWith(status, kFatalReport)) << status;
  const std::string out = Out("run");
  const std::size_t entry = out.find("Please enter your choice: ? 1\r\n");
  const std::size_t report = out.find("\r\nDisk full in module KELM     at address ");
  ASSERT_NE(entry, std::string::npos) << out;
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_LT(entry, report);
  EXPECT_EQ(out.find("Now printing file..."), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "lpt1.prn")) << "nothing was copied to the printer";
}

TEST_F(MountedDriveTest, AReadOnlyMountIsPermissionDeniedBeforeTheMenu) {
  struct Case {
    const char* what;
    MountPlan plan;
  };
  MountPlan empty;
  empty.flags = MS_RDONLY;
  MountPlan with_file;
  with_file.old_setup = "old setup";
  with_file.remount_read_only = true;
  const Case cases[] = {{"no setup file yet", empty}, {"an old setup file", with_file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string skip;
    const int status = RunMounted(c.plan, "1\r\n", &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    EXPECT_TRUE(ExitedWith(status, kFatalReport)) << status;
    EXPECT_TRUE(IsOnlyTheReport(Out("run"), "Permission denied")) << Out("run");
    // The last line of standard error (a warning that C: could not be given
    // a COMMAND.COM may come first).
    const std::string line =
        "kelm: C:\\FORMAT.RPT (" + (drive_ / "FORMAT.RPT").string() + "): Read-only file system\n";
    const std::string err = Err("run");
    EXPECT_TRUE(err.size() >= line.size() &&
                err.compare(err.size() - line.size(), line.size(), line) == 0)
        << err;
  }
}

// ---------------------------------------------------------------------------
// The setup file's writes, as the kernel sees them.

std::string FindStrace() {
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// From an strace -f log: what kelm's own process (the first in the log) did
// to descriptors of FORMAT.RPT opened for writing: "ftruncate <length>" and
// "write <bytes>" in order.
std::vector<std::string> SetupFileWrites(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  std::string main_pid;
  std::set<std::string> setup_fds;
  std::vector<std::string> events;
  const std::regex call(R"(^(\d+)\s+(\w+)\((.*)\)\s+= (-?\d+).*$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, call)) continue;
    if (main_pid.empty()) main_pid = m[1];
    if (m[1] != main_pid) continue;
    const std::string name = m[2];
    const std::string args = m[3];
    const std::string result = m[4];
    const std::string first = args.substr(0, args.find(','));
    if ((name == "open" || name == "openat" || name == "openat2" || name == "creat") &&
        args.find("FORMAT.RPT\"") != std::string::npos &&
        args.find("O_PATH") == std::string::npos && result[0] != '-') {
      setup_fds.insert(result);
    } else if (name == "close") {
      setup_fds.erase(first);
    } else if (setup_fds.count(first) != 0) {
      if (name == "ftruncate") events.push_back("ftruncate " + args.substr(args.find(',') + 2));
      if (name.find("write") != std::string::npos) events.push_back("write " + result);
      if (name == "fallocate" || name == "truncate") events.push_back(name);
    }
  }
  return events;
}

// Another local user who reads the host's list of sockets while a run holds
// its names, and takes those addresses once it has ended, holds up no later
// run of the user: the addresses tell nothing of the drive (they are made
// from a key of the user's own, in a file of the user's alone), and an
// address that another user's process holds is no hold of this user's.
// Needs root, to be that other user (nobody, or one made for the test).
TEST_F(HostFaultsTest, AnotherUsersProcessCannotHoldTheUsersRunsUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
  const passwd* other = getpwnam("nobody");
  if (other == nullptr) {
    const char* argv[] = {"/usr/sbin/useradd", "-r",   "-M", "-N", "-s", "/usr/sbin/nologin",
                          "kelm-test-other",   nullptr};
    pid_t made = -1;
    if (posix_spawn(&made, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status = 0;
      waitpid(made, &status, 0);
    }
    other = getpwnam("kelm-test-other");
  }
  if (other == nullptr) GTEST_SKIP() << "no other user to play";
  const uid_t other_uid = other->pw_uid;
  const gid_t other_gid = other->pw_gid;

  // The first run, at its menu: the addresses it holds, as any user sees
  // them.
  int keys[2] = {-1, -1};
  const pid_t first = StartFirstRun(&keys[1]);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(
      kelm::test::WaitForFileText((dir_ / "first.out").string(), "Please enter your choice: ? "));
  std::set<std::string> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(first) + "/fd")) {
    std::error_code error;
    const std::string link = fs::read_symlink(entry.path(), error).string();
    if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
  }
  std::vector<std::string> taken;
  std::istringstream sockets(ReadFile("/proc/net/unix"));
  for (std::string line; std::getline(sockets, line);) {
    std::istringstream fields(line);
    std::string field[7];
    std::string address;
    for (std::string& f : field) fields >> f;
    fields >> address;
    if (inodes.count(field[6]) != 0 && address.size() > 1 && address[0] == '@') {
      taken.push_back(address.substr(1));
    }
  }
  ASSERT_FALSE(taken.empty()) << "the run holds no address";
  struct stat folder;
  ASSERT_EQ(stat(drive_.c_str(), &folder), 0);
  char inode_text[32];
  std::snprintf(inode_text, sizeof inode_text, "%llx",
                static_cast<unsigned long long>(folder.st_ino));
  for (const std::string& address : taken) {
    EXPECT_EQ(address.find(inode_text), std::string::npos) << address;
    EXPECT_EQ(address.find("FORMAT"), std::string::npos) << address;
  }
  struct stat key {};
  EXPECT_EQ(stat((dir_ / "home/.local/state/kelm/name-key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(write(keys[1], "1\r\n", 3), 3);
  close(keys[1]);
  ASSERT_TRUE(ExitedWith(WaitWithLimit(first), 0)) << Out("first");

  // The other user takes every address the run held.
  int bound[2];
  int release[2];
  ASSERT_EQ(pipe2(bound, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    close(bound[0]);
    close(release[1]);
    char count = 0;
    if (setgroups(0, nullptr) == 0 && setgid(other_gid) == 0 && setuid(other_uid) == 0) {
      for (const std::string& address : taken) {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path + 1, address.data(), address.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
        if (bind(fd, reinterpret_cast<sockaddr*>(&where), length) == 0) ++count;
      }
    }
    (void)!write(bound[1], &count, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);
    _exit(0);
  }
  ASSERT_GT(squatter, 0);
  close(bound[1]);
  close(release[0]);
  char count = 0;
  ASSERT_EQ(read(bound[0], &count, 1), 1);
  close(bound[0]);
  EXPECT_EQ(static_cast<std::size_t>(count), taken.size());

  // The user's next run is not held up.
  const int second = Run("second", "3\r\n", drive_);
  close(release[1]);
  int status = 0;
  waitpid(squatter, &status, 0);
  EXPECT_TRUE(ExitedWith(second, 0)) << second << " " << Out("second") << Err("second");
  EXPECT_NE(Out("second").find("Printing complete"), std::string::npos) << Out("second");
  EXPECT_EQ(ReadFile(drive_ / "FORMAT.RPT"), kLineThree);
}

// A second run refused while another process holds the setup file names
// the holder's pid, found by what /proc keeps of each process's
// descriptors, the text of their links and their lists of locks: it never
// looks at the files they lead to (a stat of /proc/PID/fd/N reaches the
// file's own file system, which may never answer: a FUSE mount whose server
// hangs would leave the refused run asleep for ever). The holders: a run at
// its menu (the name's hold, a socket) and another program's lock of the
// file. Traced where strace is installed, to see that no such look is made.
TEST_F(HostFaultsTest, ARefusedRunFindsTheHolderWithoutLookingAtItsFiles) {
  const std::string strace = FindStrace();
  for (const bool name_hold : {true, false}) {
    SCOPED_TRACE(name_hold ? "a run at its menu" : "another program's lock");
    WriteFile(drive_ / "FORMAT.RPT", kLineOne);
    int pipe_fds[2] = {-1, -1};
    pid_t holder = -1;
    kelm::test::OtherProcessHold lock(name_hold ? std::string() : (drive_ / "FORMAT.RPT").string());
    if (name_hold) {
      holder = StartFirstRun(&pipe_fds[1]);
      ASSERT_GT(holder, 0);
      ASSERT_TRUE(kelm::test::WaitForFileText((dir_ / "first.out").string(),
                                              "Please enter your choice: ? "));
    } else {
      ASSERT_TRUE(lock.held());
      holder = lock.pid();
    }
    const fs::path log = dir_ / "holder-strace.log";
    fs::remove(log);
    std::vector<std::string> argv;
    if (!strace.empty()) {
      argv = {strace,
              "-f",
              "-qq",
              "-E",
              "ASAN_OPTIONS=detect_leaks=0",
              "-o",
              log.string(),
              "-e",
              "trace=%stat,%file",
              kKelm};
    }
    const int second = Run("second", "2\r\n", drive_, argv);
    EXPECT_TRUE(ExitedWith(second, kFatalReport)) << second << " " << Err("second");
    EXPECT_NE(
        Err("second").find("is in use by another process (pid " + std::to_string(holder) + ")\n"),
        std::string::npos)
        << Err("second");
    if (fs::exists(log)) {
      const std::string trace = ReadFile(log);
      const std::regex look(
          R"((stat|lstat|newfstatat|statx|fstatat64|access|faccessat2?)\([^)]*"/proc/\d+/fd/)");
      EXPECT_FALSE(std::regex_search(trace, look)) << trace.substr(0, 4000);
      EXPECT_NE(trace.find("/fd/"), std::string::npos) << "no look at the descriptors at all";
    }
    if (name_hold) {
      close(pipe_fds[1]);
      (void)WaitWithLimit(holder);
    }
  }
}

// The cut that kelm asks for (a write of nothing at the file's start) is
// made at once, then the line goes in one write, whatever the old file was.
TEST_F(HostFaultsTest, TheSetupFileIsCutThenWrittenInOneWrite) {
  const std::string strace = FindStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    const char* entry;
    const char* old;  // nullptr: no file yet
    const std::string& line;
  };
  const Case cases[] = {
      {"entry 1 over a longer old file", "1\r\n", "an older and much longer setup line\r\n",
       kLineOne},
      {"entry 3 with no file yet", "3\r\n", nullptr, kLineThree},
      {"entry 3 over the same line", "3\r\n", kLineThree.c_str(), kLineThree},
      {"entry 3 over a shorter old file", "3\r\n", "short\r\n", kLineThree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(drive_ / "FORMAT.RPT");
    if (c.old != nullptr) WriteFile(drive_ / "FORMAT.RPT", c.old);
    const fs::path log = dir_ / "strace.log";
    const std::string calls =
        "trace=open,openat,openat2,creat,close,write,writev,pwrite64,pwritev,pwritev2,"
        "ftruncate,truncate,fallocate";
    const int status = Run("traced", c.entry, drive_,
                           // LeakSanitizer cannot run under ptrace: a sanitizer build
                           // checks leaks in the other tests, not in this one.
                           {strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                            log.string(), "-e", calls, kKelm});
    const std::string trace = ReadFile(log);
    if (!ExitedWith(status, 0) && trace.find("execve") == std::string::npos &&
        trace.find("openat") == std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << Err("traced");
    }
    EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << Err("traced");
    EXPECT_EQ(ReadFile(drive_ / "FORMAT.RPT"), c.line);
    EXPECT_EQ(SetupFileWrites(trace),
              (std::vector<std::string>{"ftruncate 0", "write " + std::to_string(c.line.size())}))
        << trace;
  }
}

// kelm-command copies a file to the printer through its free memory, in
// requests of 32 KB, as on the simulated PC: the host reads the source and
// writes the printer file in requests of that size, each one host call.
TEST_F(HostFaultsTest, CopyReachesTheHostInRequestsOf32Kb) {
  const std::string strace = FindStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  std::string data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 7 % 251));
  WriteFile(drive_ / "DATA.BIN", data);
  const fs::path log = dir_ / "copy-strace.log";
  const int status =
      Run("copy", "", drive_,
          {strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log.string(), "-e",
           "trace=openat,openat2,read,write,close", std::string(KELM_BINARY_DIR) + "/kelm-command",
           "/C copy c:\\data.bin lpt1"});
  const std::string trace = ReadFile(log);
  if (!ExitedWith(status, 0) && trace.find("openat") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << Err("copy");
  }
  ASSERT_TRUE(ExitedWith(status, 0)) << Err("copy");
  EXPECT_EQ(ReadFile(dir_ / "lpt1.prn"), data);
  // The sizes asked of the source's descriptor and written to the printer's.
  std::istringstream lines(trace);
  std::string line;
  std::string source_fd;
  std::string printer_fd;
  std::vector<std::string> reads;
  std::vector<std::string> writes;
  const std::regex call(R"(^\d+\s+(\w+)\((\d+|AT_FDCWD)?,?\s*(.*)\)\s+= (-?\d+).*$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, call)) continue;
    const std::string name = m[1];
    const std::string fd = m[2];
    const std::string rest = m[3];
    const std::string result = m[4];
    if ((name == "openat" || name == "openat2") && rest.find("O_PATH") == std::string::npos &&
        result[0] != '-') {
      if (rest.find("DATA.BIN\"") != std::string::npos) source_fd = result;
      if (rest.find("lpt1.prn\"") != std::string::npos) printer_fd = result;
    } else if (name == "read" && fd == source_fd) {
      reads.push_back(rest.substr(rest.rfind(", ") + 2));
    } else if (name == "write" && fd == printer_fd) {
      writes.push_back(result);
    } else if (name == "close") {
      if (fd == source_fd) source_fd.clear();
      if (fd == printer_fd) printer_fd.clear();
    }
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"32768", "32768", "32768", "32768", "32768"}))
      << trace;
  EXPECT_EQ(writes, (std::vector<std::string>{"32768", "32768", "32768", "1696"})) << trace;
}

// A long line of a file on standard input is read in blocks and its echo
// written in large writes: a line of 100,000 bytes (not an entry; the next
// line is) costs kelm's process a few dozen reads of standard input and
// writes to standard output, where one a byte would be 100,000 of each.
TEST_F(HostFaultsTest, ALongLineFromAFileIsReadAndEchoedInLargeRequests) {
  const std::string strace = FindStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const fs::path log = dir_ / "line-strace.log";
  const int status = Run("line", std::string(100000, 'x') + "\n6\r\n", drive_,
                         {strace, "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log.string(),
                          "-e", "trace=read,write", kKelm});
  const std::string trace = ReadFile(log);
  if (!ExitedWith(status, 0) && trace.find("read(") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << Err("line");
  }
  EXPECT_TRUE(ExitedWith(status, 0)) << Err("line");
  std::istringstream lines(trace);
  std::string line;
  int reads = 0;
  int writes = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("read(0,", 0) == 0) ++reads;
    if (line.rfind("write(1,", 0) == 0) ++writes;
  }
  EXPECT_LT(reads, 50) << trace.substr(0, 2000);
  EXPECT_LT(writes, 100) << trace.substr(0, 2000);
  // Each byte typed is answered (an echo, or the bell once the line is full).
  EXPECT_GT(ReadFile(dir_ / "line.out").size(), 100000u);
}

// A regular file on standard input is left where kelm stopped reading it,
// as on DOS, though kelm reads it ahead: what reads the file next (the
// shell, as in `(kelm; cat) < file`) finds the rest, from the LF that ends
// the entry's line (a CR ended it) on.
TEST_F(HostFaultsTest, StandardInputFromAFileIsLeftAtTheFirstByteNotRead) {
  for (const std::string line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end == "\n" ? "LF" : "CR LF");
    const std::string rest = "\nthe rest of the input\n" + std::string(100000, 'r') + "\n";
    const fs::path input = dir_ / "input.txt";
    WriteFile(input, "1" + line_end.substr(0, line_end.size() - 1) + rest);
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "rest.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "rest.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = Spawn({kKelm}, Environment(drive_), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ExitedWith(WaitWithLimit(pid), 0)) << Err("rest");
    std::string after;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
      after.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    EXPECT_EQ(after.size(), rest.size());
    EXPECT_TRUE(after == rest) << after.substr(0, 40);
  }
}

// A refused setting ends kelm with status 2 before anything else happens:
// each refusal on a line of standard error, nothing on standard output,
// drive C: untouched. Settings that are set but empty are unset, and the
// run goes on with their defaults.
TEST_F(HostFaultsTest, RefusedSettingsEndTheRunWithStatusTwoBeforeAnythingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    std::size_t refusals;  // 0: the run completes
  };
  const Case cases[] = {
      {"a printer setting of no known form", {"KELM_LPT1=lpt2"}, 1},
      {"a bad version and a bad printer", {"KELM_DOS_VERSION=5", "KELM_LPT1=socket://"}, 2},
      {"every setting set but empty",
       {"KELM_DOS_VERSION=", "KELM_LPT1=", "KELM_KEEP_SETUP=", "KELM_DRIVE_D="},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), c.settings.begin(), c.settings.end());
    argv.push_back(kKelm);
    const int status = Run("settings", "3\r", drive_, argv);
    const std::string err = Err("settings");
    if (c.refusals == 0) {
      EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << err;
      EXPECT_EQ(ReadFile(dir_ / "home/.local/share/kelm/lpt1.prn"), kLineThree);
      continue;
    }
    EXPECT_TRUE(ExitedWith(status, 2)) << status;
    EXPECT_EQ(Out("settings"), "");
    EXPECT_TRUE(fs::is_empty(drive_));
    std::istringstream lines(err);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line) && count < c.settings.size(); ++count) {
      // kelm: ... NAME="VALUE" ...
      const std::string& setting = c.settings[count];
      const std::size_t equals = setting.find('=');
      const std::string shown =
          setting.substr(0, equals + 1) + '"' + setting.substr(equals + 1) + '"';
      EXPECT_EQ(line.rfind("kelm: ", 0), 0u) << line;
      EXPECT_NE(line.find(shown), std::string::npos) << line << "\nlacks " << shown;
    }
    EXPECT_EQ(count, c.refusals) << err;
  }
}

// The interpreter on the host names the ports that DOS has and the host has
// nothing behind as devices: a COPY to one is a device fault, and no file
// of the port's name is made in the drive's folder.
TEST_F(HostFaultsTest, CopyToAPortWithNothingBehindItIsDeviceNotReadyAndMakesNoFile) {
  WriteFile(drive_ / "X", "hello");
  const std::string interpreter = std::string(KELM_BINARY_DIR) + "/kelm-command";
  for (const std::string port : {"lpt2:", "COM1", "aux.txt"}) {
    const int status = Run("copy", "", drive_, {interpreter, "/C", "copy", "x", port});
    EXPECT_TRUE(ExitedWith(status, 1)) << port << ": " << status;
    EXPECT_NE(Out("copy").find("Unable to write to " + port + " - Device not ready"),
              std::string::npos)
        << Out("copy");
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"X"});
}

}  // namespace
