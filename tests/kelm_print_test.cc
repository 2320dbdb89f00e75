// The real kelm-print: what reaches a file printer for its options and
// locales, the kept setup of two socket printers and its --forget, the
// refusals (a missing file prints nothing), the default file's note, and a
// stop signal in the middle of a job, which leaves nothing of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/lpt1_peers.h"
#include "tests/support/wait.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;
using lpt1_test::kSetup6;
using lpt1_test::Listener;

const std::string kSetup1("\x1b&l2a0O\x1b(s0p10H\r\n", 17);
const std::string kPc8 = "\x1b(10U";

struct PrintRun {
  int status = -1;
  std::string out;
  std::string err;
};

class KelmPrintTest : public testing::Test {
 protected:
  // The environment of a run: every folder inside the test's own, in
  // `locale`, with `more` entries.
  std::vector<std::string> Environment(const std::vector<std::string>& more,
                                       const std::string& locale) const {
    std::vector<std::string> environment = {
        "HOME=" + dir_.path(),     "XDG_CONFIG_HOME=" + dir_.path() + "/config",
        "XDG_DATA_HOME=" + Data(), "XDG_STATE_HOME=" + dir_.path() + "/state",
        "LC_ALL=" + locale,        "PATH=/usr/bin:/bin"};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
  }

  // Starts kelm-print with `arguments`, standard input from `input_fd`,
  // standard output and error to files of the test's folder.
  pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& more,
              int input_fd, const std::string& locale = "C.UTF-8") const {
    const std::string program = std::string(KELM_BINARY_DIR) + "/kelm-print";
    std::vector<std::string> environment = Environment(more, locale);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_.path() + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.path() + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  PrintRun Finish(pid_t pid) const {
    PrintRun run;
    int status = 0;
    if (pid > 0 && WaitForExitOrKill(pid, kEventMs, &status)) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = ReadAll(dir_.path() + "/out");
    run.err = ReadAll(dir_.path() + "/err");
    return run;
  }

  // Runs kelm-print to its end with `input` on its standard input.
  PrintRun Run(const std::vector<std::string>& arguments, const std::vector<std::string>& more,
               const std::string& input = "", const std::string& locale = "C.UTF-8") const {
    WriteAll(dir_.path() + "/in", input);
    const int fd = open((dir_.path() + "/in").c_str(), O_RDONLY | O_CLOEXEC);
    PrintRun run = Finish(Start(arguments, more, fd, locale));
    close(fd);
    return run;
  }

  std::string Data() const { return dir_.path() + "/data"; }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string File(const std::string& name, const std::string& bytes) const {
    WriteAll(Path(name), bytes);
    return Path(name);
  }

  TempDir dir_{"kelm-print"};
};

TEST_F(KelmPrintTest, WhatAFilePrinterGets) {
  const std::string one = File("one.txt", "one\n");
  const std::string two = File("two.txt", "two\r\n\f");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string locale;
    std::string input;
    std::string printed;
  };
  const Case cases[] = {
      {"format, UTF-8", {"-f", "6"}, "C.UTF-8", "caf\xc3\xa9\n", kSetup6 + kPc8 + "caf\x82\r\n\f"},
      {"long format, C locale",
       {"--format=1"},
       "C",
       "caf\xc3\xa9\n",
       kSetup1 + "caf\xc3\xa9\r\n\f"},
      {"no format: nothing ahead", {}, "C.UTF-8", "a\nb", kPc8 + "a\r\nb\f"},
      {"files and standard input", {one, "-", two}, "C", "mid", "one\r\n\fmid\ftwo\r\n\f"},
      {"raw", {"--raw"}, "C.UTF-8", "x\ny\xc3", "x\ny\xc3"},
      {"raw with a format", {"-f6", "--raw"}, "C.UTF-8", "x\n", kSetup6 + "x\n"},
      {"format alone, no text", {"-f", "6"}, "C.UTF-8", "", kSetup6},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printer = Path("printer" + std::to_string(++number) + ".prn");
    const PrintRun run = Run(c.arguments, {"KELM_LPT1=" + printer}, c.input, c.locale);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadAll(printer), c.printed);
  }
  // -d over the setting, and a character without a form counted once.
  const PrintRun run = Run({"-d", Path("other.prn")}, {"KELM_LPT1=null:"}, "5\xe2\x82\xac\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadAll(Path("other.prn")), kPc8 + "5?\r\n\f");
  EXPECT_EQ(run.err, "kelm-print: 1 character(s) with no form in code page 437 printed as ?\n");
}

// Each socket printer gets the format last chosen for it, whether kelm-print
// chose it or a COPY of kelm's setup line to LPT1, until --forget drops it.
TEST_F(KelmPrintTest, TwoSocketPrintersKeepTheirOwnSetups) {
  Listener first;
  Listener second;
  const std::string on_first = "KELM_LPT1=" + first.Address();
  EXPECT_EQ(Run({"-f", "6"}, {on_first}, "a\n").status, 0);
  EXPECT_EQ(Run({"-f", "1", "-d", second.Address()}, {on_first}, "b\n").status, 0);
  EXPECT_EQ(Run({}, {on_first}, "c\n").status, 0);
  // The same printer with its port written out.
  EXPECT_EQ(Run({"-d", second.Address() + "/?timeout=9"}, {}, "d\n").status, 0);
  EXPECT_EQ(first.WaitForJobs(2),
            (std::vector<std::string>{kSetup6 + kPc8 + "a\r\n\f", kSetup6 + kPc8 + "c\r\n\f"}));
  EXPECT_EQ(second.WaitForJobs(2),
            (std::vector<std::string>{kSetup1 + kPc8 + "b\r\n\f", kSetup1 + kPc8 + "d\r\n\f"}));

  // kelm's own COPY of a setup line sets the kept setup of the same file.
  const std::string drive_c = Path("drive_c");
  fs::create_directories(drive_c);
  lpt1_test::WriteFile(drive_c + "/FORMAT.RPT", kSetup1);
  EXPECT_EQ(lpt1_test::RunCopyToLpt1(drive_c, first.Address(),
                                     {"XDG_STATE_HOME=" + dir_.path() + "/state"})
                .status,
            0);
  EXPECT_EQ(Run({"--raw"}, {on_first}, "e").status, 0);
  EXPECT_EQ(Run({"--forget"}, {on_first}).status, 0);
  EXPECT_EQ(Run({"--raw"}, {on_first}, "f").status, 0);
  EXPECT_EQ(first.WaitForJobs(5),
            (std::vector<std::string>{kSetup6 + kPc8 + "a\r\n\f", kSetup6 + kPc8 + "c\r\n\f",
                                      kSetup1, kSetup1 + "e", "f"}));
  // The other printer keeps its own.
  EXPECT_EQ(Run({"--raw", "-d", second.Address()}, {on_first}, "g").status, 0);
  EXPECT_EQ(second.WaitForJobs(3).back(), kSetup1 + "g");
}

TEST_F(KelmPrintTest, RefusalsPrintNothing) {
  const std::string good = File("good.txt", "good\n");
  fs::create_directories(Path("config/kelm"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> more;
    std::string config;  // the user's configuration file
    int status;
    std::string said;  // a part of the message
  };
  const std::string missing = Path("missing.txt");
  const std::string refused = "socket://127.0.0.1:" + std::to_string(lpt1_test::RefusedPort());
  const Case cases[] = {
      {"a missing file",
       {good, missing},
       {},
       "",
       1,
       "kelm-print: " + missing + ": No such file or directory\n"},
      {"a folder", {dir_.path()}, {}, "", 1, dir_.path() + ": Is a directory"},
      {"a bad format", {"-f", "7", good}, {}, "", 2, "from 1 to 6"},
      {"an unknown option", {"--bogus"}, {}, "", 2, "unknown option '--bogus'"},
      {"a missing value", {"-d"}, {}, "", 2, "'-d' needs a value"},
      {"--forget with a file", {"--forget", good}, {}, "", 2, "--forget"},
      {"a bad setting", {good}, {"KELM_LPT1=lpt2"}, "", 2, "is not a printer destination"},
      {"a bad destination", {"-d", "lpt2", good}, {}, "", 2, "is not a printer destination"},
      {"a bad configuration line",
       {good},
       {},
       "KELM_LTP1=null:\n",
       2,
       "kelm-print: " + Path("config/kelm/config") + ":1:"},
      {"a refused connection", {"-d", refused, good}, {}, "", 1, "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("config/kelm/config"), c.config);
    std::vector<std::string> more = c.more;
    if (more.empty()) more.push_back("KELM_LPT1=" + Path("printer.prn"));
    const PrintRun run = Run(c.arguments, more, "input\n");
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Path("printer.prn")));
  }
}

TEST_F(KelmPrintTest, HelpVersionAndTheDefaultFile) {
  PrintRun run = Run({"--help"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: kelm-print [OPTION]... [FILE]..."), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    EXPECT_LE(end - start, 80u);
  }
  EXPECT_LE(lines, 24u);
  run = Run({"--version"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("kelm-print ")) << run.out;

  run = Run({}, {}, "text\n", "C");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "kelm-print: the job went to " + Data() +
                         "/kelm/lpt1.prn; set KELM_LPT1 to choose a printer "
                         "(kelm-print --help)\n");
  EXPECT_EQ(ReadAll(Data() + "/kelm/lpt1.prn"), "text\r\n\f");
}

// A stop signal while the job is open: the job is taken back (a dir: job
// never gets its name) and the status is the signal's.
TEST_F(KelmPrintTest, AStopSignalMidJobLeavesNothing) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string folder = Path("jobs" + std::to_string(signal));
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    const pid_t pid = Start({"-f", "6"}, {"KELM_LPT1=dir:" + folder}, input[0]);
    close(input[0]);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(input[1], "part of it\n", 11), 11);
    // The first block has reached the job's file.
    const auto job_has_bytes = [&] {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (fs::file_size(entry.path(), error) > 0) return true;
      }
      return false;
    };
    EXPECT_TRUE(Eventually(job_has_bytes));
    kill(pid, signal);
    const PrintRun run = Finish(pid);
    close(input[1]);
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

}  // namespace
}  // namespace kelm::test
