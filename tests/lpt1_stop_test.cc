// A printer job that does not end well: every wait of a job (a device that
// takes no more bytes, a connection that is not answered, a printer that
// takes no more or never closes) ends at once when it is stopped, and the
// job is abandoned as far as the destination allows; the real kelm-command
// and kelm sent SIGTERM, SIGHUP or SIGINT in such a wait end within a
// bound, with 128 + N; a job that does not fit on its disk leaves nothing
// of itself behind in a dir: folder or an appended file; a missing path
// below /dev is a printer that is not there. The times are bounds that a
// wait which does not end would break (the waits left alone last seconds),
// not targets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/lpt1.h"
#include "platform/host/printer/printer_cups.h"
#include "tests/support/lpt1_peers.h"
#include "tests/support/other_process_hold.h"
#include "tests/support/wait.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lpt1_test::kSetup6;
using lpt1_test::Listener;
using lpt1_test::ReadFile;
using lpt1_test::TempDir;
using lpt1_test::WriteFile;

// Longer than any pipe, socket or terminal buffer holds.
const std::string kLargeJob(4 << 20, 'x');
// A stopped wait ends well within this; a wait left alone lasts longer.
constexpr auto kBound = std::chrono::milliseconds(900);

// A terminal device whose output is stopped, as a printer on a serial line
// held off: it takes no byte of a job.
class StoppedTerminal {
 public:
  StoppedTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    tcflow(slave_, TCOOFF);
    path_ = ttyname(slave_);
  }
  ~StoppedTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// A printer that takes the connection and never reads: a large job waits
// to send. What it sees of the connection when the job is abandoned tells
// whether the job was broken off.
class DeafPrinter {
 public:
  DeafPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    port_ = lpt1_test::BindLoopback(fd_);
    listen(fd_, 4);
  }
  ~DeafPrinter() {
    if (connection_ >= 0) close(connection_);
    close(fd_);
  }
  std::string Address() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // Takes the connection of the job (waits for it).
  void Accept() { connection_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // Reads what came until the connection ends: the errno that ended it (0
  // for an orderly end, the end of a job to print).
  int End() {
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(connection_, buffer, sizeof buffer);
      if (got > 0) continue;
      return got == 0 ? 0 : errno;
    }
  }

 private:
  int fd_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

// A port whose queue of connections is full: a connection there is never
// answered.
class UnansweredPort {
 public:
  UnansweredPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = lpt1_test::BindLoopback(fd_);
    listen(fd_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The queue is full once the one connection it holds is made.
    pollfd made[3];
    for (int i = 0; i < 3; ++i) made[i] = {fillers_[i], POLLOUT, 0};
    EXPECT_GT(poll(made, 3, test::kEventMs), 0);
  }
  ~UnansweredPort() {
    for (int filler : fillers_) close(filler);
    close(fd_);
  }
  std::string Address() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  int fillers_[3] = {-1, -1, -1};
};

// A stop that the test sets: a pipe to watch and a flag to ask.
class TestStop {
 public:
  TestStop() { (void)pipe2(fds_, O_NONBLOCK | O_CLOEXEC); }
  ~TestStop() {
    close(fds_[0]);
    close(fds_[1]);
  }
  PrinterStop stop() {
    PrinterStop stop;
    stop.fds[0] = fds_[0];
    stop.requested = [this] { return requested_.load(); };
    return stop;
  }
  // Sets the stop from another thread, as a signal would, once the thread
  // `waiter` has come to rest in a wait.
  void WhenWaiting(pid_t waiter) {
    thread_ = std::thread([this, waiter] {
      EXPECT_TRUE(test::WaitUntilAtRest(waiter));
      requested_ = true;
      (void)!write(fds_[1], "x", 1);
    });
  }
  // Sets the stop at once.
  void Now() {
    requested_ = true;
    (void)!write(fds_[1], "x", 1);
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> requested_{false};
  std::thread thread_;
};

Lpt1Options Options(const PrinterStop& stop, const TempDir& dir) {
  Lpt1Options options;
  options.data_home = dir / "data";
  options.state_home = "";
  options.connect_timeout_ms = 5000;
  options.drain_timeout_ms = 5000;
  options.stop = stop;
  return options;
}

// Whether `count` bytes of `job` went out, or the errno that ended it.
int Send(PrinterJob& job, const std::string& bytes) {
  if (const int error = job.Write(reinterpret_cast<const Byte*>(bytes.data()), bytes.size());
      error != 0) {
    return error;
  }
  return job.Finish();
}

TEST(Lpt1Stop, EachWaitOfAJobEndsWhenItIsStopped) {
  TempDir dir;
  StoppedTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  DeafPrinter deaf;
  Listener never_closes(/*never_close=*/true);
  UnansweredPort unanswered;
  struct Case {
    const char* wait;
    std::string setting;
    std::string bytes;
    bool opens;  // the wait comes after the opening
  };
  const Case cases[] = {
      {"a device that takes no more", terminal.path(), kLargeJob, true},
      {"a printer that takes no more", deaf.Address(), kLargeJob, true},
      {"a printer that never closes", never_closes.Address(), kSetup6, true},
      {"a connection never answered", unanswered.Address(), kSetup6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    TestStop stop;
    const auto start = Clock::now();
    stop.WhenWaiting(gettid());
    PrinterOpening opening = OpenLpt1Job(c.setting.c_str(), Options(stop.stop(), dir));
    if (c.setting == deaf.Address()) deaf.Accept();
    const int error = opening.job ? Send(*opening.job, c.bytes) : opening.host_errno;
    stop.Join();
    EXPECT_EQ(static_cast<bool>(opening.job), c.opens);
    EXPECT_LT(Clock::now() - start, kBound + std::chrono::milliseconds(200));
    EXPECT_EQ(error, ECANCELED) << (opening.job ? opening.job->error() : opening.error);
    const std::string& text = opening.job ? opening.job->error() : opening.error;
    EXPECT_NE(text.find("LPT1: " + c.setting + ": stopped"), std::string::npos) << text;
    // Only the printer that was sent the whole job and its end may print it.
    const bool delivered = c.setting == never_closes.Address();
    if (opening.job) {
      EXPECT_EQ(opening.job->delivered().empty(), !delivered) << opening.job->delivered();
    }
    opening.job.reset();  // abandoned
    if (c.setting == deaf.Address()) {
      // Broken off, not ended: the printer does not take it as a job.
      EXPECT_EQ(deaf.End(), ECONNRESET);
    }
  }
}

// The real programs sent a signal while their printer waits.
struct SignalCase {
  const char* program;  // "kelm-command", or "kelm" (whose child waits)
  // "terminal", "socket" (never closes), "ipp" and "lp" (an IPP printer and
  // a print system that never answer), or "ipp connect" (an IPP printer
  // whose connection is never answered)
  const char* printer;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.program << " on a " << c.printer << " printer, SIG" << sigabbrev_np(c.signal);
}

class Lpt1SignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(Lpt1SignalTest, EndsTheWaitAtOnceWithTheSignalsStatus) {
  const SignalCase& c = GetParam();
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  StoppedTerminal terminal;
  Listener never_closes(/*never_close=*/true);
  UnansweredPort unanswered;
  const std::string printer = c.printer;
  if ((printer.rfind("ipp", 0) == 0 || printer == "lp") && !CupsBuiltIn()) {
    GTEST_SKIP() << "built without libcups";
  }
  const bool on_terminal = printer == "terminal";
  const std::string port = std::to_string(never_closes.port());
  const std::string setting =
      on_terminal        ? terminal.path()
      : printer == "ipp" ? "ipp://127.0.0.1:" + port + "/ipp/print"
      : printer == "lp"  ? "lp"
      : printer == "ipp connect"
          ? "ipp://127.0.0.1:" + std::to_string(unanswered.port()) + "/ipp/print"
          : never_closes.Address();
  const std::vector<std::string> more = {"XDG_STATE_HOME=" + dir / "state",
                                         "CUPS_SERVER=127.0.0.1:" + port};

  pid_t pid = -1;
  if (std::string(c.program) == "kelm-command") {
    pid = lpt1_test::StartCopyToLpt1(drive_c, setting, more);
  } else {
    pid = lpt1_test::StartKelmChoosingSix(drive_c, setting, more);
  }
  ASSERT_GT(pid, 0);

  // In the wait: the printer has the job's bytes (the socket), and the run
  // (the program and its interpreter) is at rest, waiting on a peer that
  // takes or answers nothing.
  const auto waiting = [&] {
    return (printer != "socket" || !never_closes.Jobs().empty()) && test::TreeAtRest(pid);
  };
  ASSERT_TRUE(test::Eventually(waiting)) << ReadFile(dir / "command.out");

  const auto sent = Clock::now();
  ASSERT_EQ(kill(pid, c.signal), 0);
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, /*kill_after_ms=*/5000);
  EXPECT_LT(Clock::now() - sent, kBound);
  EXPECT_EQ(run.status, 128 + c.signal) << run.out;
  EXPECT_EQ(run.out.find("copied"), std::string::npos) << run.out;
  // The printer that was sent the whole job and its end has it: the run
  // says that it may be printed though the run failed.
  const std::string warning = "LPT1: " + setting +
                              ": the whole job had reached the printer; it may already have "
                              "been printed\n";
  EXPECT_EQ(run.out.find(warning) != std::string::npos, printer == "socket") << run.out;
}

INSTANTIATE_TEST_SUITE_P(RealPrograms, Lpt1SignalTest,
                         testing::Values(SignalCase{"kelm-command", "terminal", SIGTERM},
                                         SignalCase{"kelm-command", "terminal", SIGHUP},
                                         SignalCase{"kelm-command", "terminal", SIGINT},
                                         SignalCase{"kelm-command", "socket", SIGTERM},
                                         SignalCase{"kelm-command", "socket", SIGINT},
                                         SignalCase{"kelm-command", "ipp", SIGTERM},
                                         SignalCase{"kelm-command", "lp", SIGTERM},
                                         SignalCase{"kelm-command", "ipp connect", SIGTERM},
                                         SignalCase{"kelm", "terminal", SIGTERM},
                                         SignalCase{"kelm", "socket", SIGTERM},
                                         SignalCase{"kelm", "socket", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& param) {
                           std::string name = std::string(param.param.program) + "_" +
                                              param.param.printer + "_" +
                                              sigabbrev_np(param.param.signal);
                           for (char& ch : name) {
                             if (ch == '-' || ch == ' ') ch = '_';
                           }
                           return name;
                         });

// Many requests at once (a storm sent to the process group, say) while a
// printer that has had the whole job is waited for: the first is acted on,
// the others change nothing, and the warning that the job may be printed
// is not lost. They are sent while the process is stopped, so that they
// all come before it goes on.
TEST(Lpt1Stop, AStormOfRequestsInAWaitIsOneRequest) {
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  Listener never_closes(/*never_close=*/true);
  const pid_t pid = lpt1_test::StartCopyToLpt1(drive_c, never_closes.Address(),
                                               {"XDG_STATE_HOME=" + dir / "state"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::Eventually([&] { return !never_closes.Jobs().empty() && test::AtRest(pid); }));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(test::Eventually([&] { return test::ProcessState(pid) == 'T'; }));
  const int storm[] = {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGQUIT};
  for (int signal : storm) ASSERT_EQ(kill(pid, signal), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 20000);
  // Ended by whichever the kernel handed out first.
  EXPECT_NE(std::find_if(std::begin(storm), std::end(storm),
                         [&](int signal) { return run.status == 128 + signal; }),
            std::end(storm))
      << run.status << "\n"
      << run.out;
  EXPECT_NE(run.out.find("LPT1: " + never_closes.Address() +
                         ": the whole job had reached the printer; it may already have "
                         "been printed\n"),
            std::string::npos)
      << run.out;
}

// A small file system of its own, mounted for the test (root only).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    fs::create_directories(path_);
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
    } else {
      reason_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(Lpt1WholeJobs, AJobThatDoesNotFitLeavesNothingOfItselfBehind) {
  TempDir dir;
  SmallDisk disk(dir / "small");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const std::string big(std::size_t{256} * 1024, 'x');
  Lpt1Options options;
  options.data_home = dir / "data";

  // A dir: folder: no job file, whole or in part, and nothing hidden.
  const std::string folder = dir / "small/jobs";
  PrinterOpening opening = OpenLpt1Job(("dir:" + folder).c_str(), options);
  ASSERT_TRUE(opening.job) << opening.error;
  EXPECT_EQ(Send(*opening.job, big), ENOSPC) << opening.job->error();
  EXPECT_NE(opening.job->error().find("LPT1: dir:" + folder), std::string::npos)
      << opening.job->error();
  opening.job.reset();
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
  // A job that fits comes whole, as the first.
  opening = OpenLpt1Job(("dir:" + folder).c_str(), options);
  ASSERT_TRUE(opening.job) << opening.error;
  EXPECT_EQ(Send(*opening.job, kSetup6), 0) << opening.job->error();
  EXPECT_EQ(Names(folder), std::vector<std::string>{"lpt1-0001.prn"});
  EXPECT_EQ(ReadFile(folder + "/lpt1-0001.prn"), kSetup6);

  // A file appended to: cut back to what it held before the job.
  const std::string file = dir / "small/printer.out";
  WriteFile(file, "earlier job|");
  opening = OpenLpt1Job(file.c_str(), options);
  ASSERT_TRUE(opening.job) << opening.error;
  EXPECT_EQ(Send(*opening.job, big), ENOSPC);
  opening.job.reset();
  EXPECT_EQ(ReadFile(file), "earlier job|");
}

// A job stopped while its bytes are made durable, before it has its name,
// is given up: the run that ends for the stop leaves no job that it
// reports as failed.
TEST(Lpt1WholeJobs, AJobStoppedAtItsEndTakesNoName) {
  TempDir dir;
  const std::string folder = dir / "jobs";
  TestStop stop;
  PrinterOpening opening = OpenLpt1Job(("dir:" + folder).c_str(), Options(stop.stop(), dir));
  ASSERT_TRUE(opening.job) << opening.error;
  ASSERT_EQ(opening.job->Write(reinterpret_cast<const Byte*>(kSetup6.data()), kSetup6.size()), 0);
  stop.Now();
  EXPECT_EQ(opening.job->Finish(), ECANCELED);
  EXPECT_NE(opening.job->error().find("LPT1: dir:" + folder + ": stopped"), std::string::npos)
      << opening.job->error();
  opening.job.reset();
  EXPECT_EQ(Names(folder), std::vector<std::string>{});
}

TEST(Lpt1WholeJobs, AJobAppearsUnderItsNameOnlyWhenComplete) {
  TempDir dir;
  const std::string folder = dir / "jobs";
  Lpt1Options options;
  PrinterOpening first = OpenLpt1Job(("dir:" + folder).c_str(), options);
  PrinterOpening second = OpenLpt1Job(("dir:" + folder).c_str(), options);
  ASSERT_TRUE(first.job && second.job);
  ASSERT_EQ(first.job->Write(reinterpret_cast<const Byte*>(kSetup6.data()), 10), 0);
  for (const std::string& name : Names(folder)) {
    EXPECT_EQ(name.rfind("lpt1-", 0), std::string::npos) << "a job file before its end: " << name;
  }
  // Numbered as they end; one abandoned takes no number and leaves nothing.
  EXPECT_EQ(Send(*second.job, "second"), 0);
  first.job.reset();
  PrinterOpening third = OpenLpt1Job(("dir:" + folder).c_str(), options);
  EXPECT_EQ(Send(*third.job, "third"), 0);
  EXPECT_EQ(ReadFile(folder + "/lpt1-0001.prn"), "second");
  EXPECT_EQ(ReadFile(folder + "/lpt1-0002.prn"), "third");
  EXPECT_EQ(Names(folder).size(), 2u);
  struct stat info;
  ASSERT_EQ(stat((folder + "/lpt1-0001.prn").c_str(), &info), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
}

// Two jobs appending to one file: the second waits for the first to end,
// and the first, abandoned, takes back only its own bytes.
TEST(Lpt1WholeJobs, JobsAppendedToOneFileNeverMeetAndACutTakesOnlyItsOwn) {
  TempDir dir;
  const std::string file = dir / "printer.out";
  WriteFile(file, "earlier|");
  Lpt1Options options;
  PrinterOpening first = OpenLpt1Job(file.c_str(), options);
  ASSERT_TRUE(first.job) << first.error;
  ASSERT_EQ(first.job->Write(reinterpret_cast<const Byte*>("first, in part"), 14), 0);

  // The second job, from another thread; its stop is asked while it waits.
  std::mutex mutex;
  std::condition_variable changed;
  bool waits = false;
  bool done = false;
  int second_error = -1;
  std::thread second([&] {
    Lpt1Options waiting;
    waiting.stop.requested = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      waits = true;
      changed.notify_all();
      return false;
    };
    PrinterOpening opening = OpenLpt1Job(file.c_str(), waiting);
    const int error = opening.job ? Send(*opening.job, "second|") : opening.host_errno;
    std::lock_guard<std::mutex> lock(mutex);
    second_error = error;
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return waits || done; });
  }
  first.job.reset();  // abandoned
  second.join();
  EXPECT_EQ(second_error, 0);
  EXPECT_EQ(ReadFile(file), "earlier|second|");

  // A writer that takes no lock wrote after the job's part: the job's part
  // cannot be cut alone, and the other's bytes stay.
  PrinterOpening third = OpenLpt1Job(file.c_str(), options);
  ASSERT_TRUE(third.job) << third.error;
  ASSERT_EQ(third.job->Write(reinterpret_cast<const Byte*>("third"), 5), 0);
  const int other = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_EQ(write(other, "|other", 6), 6);
  close(other);
  third.job.reset();
  EXPECT_EQ(ReadFile(file), "earlier|second|third|other");
}

// Only names that kelm itself gives count for the next number: a planted
// name can neither stop the numbering nor turn it back.
TEST(Lpt1WholeJobs, OnlyKelmsOwnJobNumbersCount) {
  TempDir dir;
  const std::string folder = dir / "jobs";
  fs::create_directories(folder);
  const char* planted[] = {
      "lpt1-18446744073709551000.prn",
      "lpt1-18446744073709551615.prn",
      "lpt1-99999999999.prn",
      "lpt1-1234567890.prn",
      "lpt1--1.prn",
      "lpt1-+90.prn",
      "lpt1- 900.prn",
      "lpt1-00900.prn",
      "lpt1-900.prn",
      "lpt1-0000.prn",
      "lpt1-0900.prn.bak",
      "lpt1-0x900.prn",
  };
  for (const char* name : planted) WriteFile(folder + "/" + name, "planted");
  WriteFile(folder + "/lpt1-0041.prn", "earlier");
  Lpt1Options options;
  for (const char* bytes : {"next", "after"}) {
    PrinterOpening opening = OpenLpt1Job(("dir:" + folder).c_str(), options);
    ASSERT_TRUE(opening.job) << opening.error;
    EXPECT_EQ(Send(*opening.job, bytes), 0) << opening.job->error();
  }
  EXPECT_EQ(ReadFile(folder + "/lpt1-0042.prn"), "next");
  EXPECT_EQ(ReadFile(folder + "/lpt1-0043.prn"), "after");
  EXPECT_EQ(Names(folder).size(), std::size(planted) + 3);

  // Past the last number kelm gives, a job fails and says why; it leaves
  // nothing, and never takes a number from the start again.
  const std::string full = dir / "full";
  fs::create_directories(full);
  WriteFile(full + "/lpt1-999999999.prn", "last");
  PrinterOpening opening = OpenLpt1Job(("dir:" + full).c_str(), options);
  ASSERT_TRUE(opening.job) << opening.error;
  EXPECT_EQ(Send(*opening.job, "job"), ENOSPC);
  EXPECT_NE(opening.job->error().find("no job number is left after lpt1-999999999.prn"),
            std::string::npos)
      << opening.job->error();
  opening.job.reset();
  EXPECT_EQ(Names(full), std::vector<std::string>{"lpt1-999999999.prn"});
}

// Starts the real kelm-command with `tail`, drive C: at `drive_c`, LPT1 at
// `lpt1`, standard input from `input`, standard output and error to
// `drive_c`/../command.out and, when `size_limit` is not 0, that file-size
// limit (ulimit -f). Returns its pid, or -1.
pid_t StartCommand(const std::string& drive_c, const std::string& lpt1, const std::string& tail,
                   int input, rlim_t size_limit = 0) {
  std::string program = std::string(KELM_BINARY_DIR) + "/kelm-command";
  const std::string output = drive_c + "/../command.out";
  std::vector<std::string> environment = {"KELM_DRIVE_C=" + drive_c, "KELM_LPT1=" + lpt1,
                                          "HOME=" + drive_c + "/..", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argument = tail;
  char* argv[] = {program.data(), argument.data(), nullptr};
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork.
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
  if (size_limit != 0) {
    const rlimit limit{size_limit, size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execve(program.c_str(), argv, envp.data());
  _exit(127);
}

// Waits (a bounded time) until `done` holds.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file-size limit reached in the middle of a job is a write that fails,
// as on a full disk: the job is taken back and the reason said.
TEST(Lpt1WholeJobs, AFileSizeLimitFailsTheJobAsAFullDiskDoes) {
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  const std::string file = dir / "printer.out";
  const std::string earlier(1020, '.');
  WriteFile(file, earlier);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = StartCommand(drive_c, file, "/C COPY C:\\FORMAT.RPT LPT1:", input, 1024);
  close(input);
  ASSERT_GT(pid, 0);
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 10000);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("LPT1: " + file + ": cannot write: File too large"), std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(file), earlier);
}

// kelm-command alone, ended by a signal in the middle of a job that it
// reads from the console (COPY CON LPT1): the job is given back, in a dir:
// folder and in a file appended to alike.
TEST(Lpt1WholeJobs, AnEndSignalInTheMiddleOfAJobGivesItBack) {
  struct Case {
    bool folder;
    int signal;
  };
  for (const Case c :
       {Case{true, SIGTERM}, Case{true, SIGHUP}, Case{false, SIGTERM}, Case{false, SIGHUP}}) {
    SCOPED_TRACE(std::string(c.folder ? "dir: " : "file ") + sigabbrev_np(c.signal));
    TempDir dir;
    const std::string drive_c = dir / "drive_c";
    fs::create_directories(drive_c);
    const std::string folder = dir / "jobs";
    const std::string file = dir / "printer.out";
    fs::create_directories(folder);
    WriteFile(file, "earlier|");
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    const pid_t pid =
        StartCommand(drive_c, c.folder ? "dir:" + folder : file, "/C COPY CON LPT1:", keys[0]);
    close(keys[0]);
    ASSERT_GT(pid, 0);
    // COPY holds what it reads from a device in its one block of 512 bytes
    // and sends each block whole: more than a block, so that the job starts.
    std::string text;
    while (text.size() <= 512) text += "a line, and the job goes on\r\n";
    ASSERT_EQ(write(keys[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The first block is in the job: in its hidden file, or after the
    // earlier job.
    const std::string block = text.substr(0, 512);
    const auto in_job = [&] {
      if (!c.folder) return ReadFile(file) == "earlier|" + block;
      const std::vector<std::string> names = Names(folder);
      return names.size() == 1 && ReadFile(folder + "/" + names[0]) == block;
    };
    ASSERT_TRUE(Eventually(in_job)) << ReadFile(dir / "command.out");
    ASSERT_EQ(kill(pid, c.signal), 0);
    const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 5000);
    close(keys[1]);
    EXPECT_EQ(run.status, 128 + c.signal) << run.out;
    EXPECT_EQ(Names(folder), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(file), "earlier|");
  }
}

// kelm-command stopped in the middle of a long copy from drive C: to LPT1
// (a sparse file, so that nothing of it is on the disk): the copy ends
// within a block of its going on, the job is taken back, and a second
// request that comes with the first changes nothing. The requests are sent
// while the process is stopped (SIGSTOP) with part of the job out, so that
// they land wherever the copy is when it goes on: in the middle of its
// reads and writes for a file printer, which never waits, and in its wait
// for a printer that has stopped reading.
TEST(Lpt1WholeJobs, AStopInTheMiddleOfALongCopyEndsItAndTakesTheJobBack) {
  struct Case {
    const char* printer;  // "file", "dir" or "socket" (a printer that stops reading)
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"file", {SIGTERM}}, {"file", {SIGTERM, SIGHUP}}, {"file", {SIGQUIT}},
      {"file", {SIGINT}},  {"dir", {SIGTERM, SIGHUP}},  {"socket", {SIGTERM, SIGHUP}},
  };
  std::string unstopped;
  for (const Case& c : cases) {
    std::string signals;
    for (int signal : c.signals) signals += std::string(" SIG") + sigabbrev_np(signal);
    SCOPED_TRACE(c.printer + signals);
    // A copy of a file printer's job that ended before the test could stop
    // it proves nothing: it is made again, with a larger file.
    bool stopped_in_the_middle = false;
    for (off_t size = off_t{256} << 20; !stopped_in_the_middle && size <= (off_t{1} << 30);
         size *= 2) {
      TempDir dir;
      const std::string drive_c = dir / "drive_c";
      fs::create_directories(drive_c);
      {
        const int huge =
            open((drive_c + "/HUGE.BIN").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(huge, 0);
        ASSERT_EQ(ftruncate(huge, size), 0);
        close(huge);
      }
      const std::string printer = c.printer;
      const std::string file = dir / "printer.out";
      const std::string folder = dir / "jobs";
      WriteFile(file, "earlier|");
      fs::create_directories(folder);
      DeafPrinter deaf;
      const std::string setting = printer == "file"  ? file
                                  : printer == "dir" ? "dir:" + folder
                                                     : deaf.Address();
      // The job so far: its bytes in the printer file, or in the hidden file
      // of the folder (-1 while there is none).
      const auto sent = [&]() -> off_t {
        if (printer == "file") return static_cast<off_t>(fs::file_size(file)) - 8;
        for (const std::string& name : Names(folder)) {
          if (name.rfind(".lpt1-job-", 0) == 0) {
            std::error_code error;
            const auto bytes = fs::file_size(folder + "/" + name, error);
            return error ? -1 : static_cast<off_t>(bytes);
          }
        }
        return -1;
      };
      const pid_t pid = lpt1_test::StartCopyToLpt1(drive_c, setting, {}, "HUGE.BIN");
      ASSERT_GT(pid, 0);
      if (printer == "socket") {
        deaf.Accept();
        ASSERT_TRUE(test::Eventually([&] { return test::AtRest(pid); }));
      } else {
        ASSERT_TRUE(test::Eventually([&] { return sent() > 0; })) << ReadFile(dir / "command.out");
      }
      ASSERT_EQ(kill(pid, SIGSTOP), 0);
      ASSERT_TRUE(test::Eventually([&] { return test::ProcessState(pid) == 'T'; }));
      stopped_in_the_middle = printer == "socket" || sent() < size;
      for (int signal : c.signals) ASSERT_EQ(kill(pid, signal), 0);
      ASSERT_EQ(kill(pid, SIGCONT), 0);
      const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 20000);
      if (!stopped_in_the_middle) continue;
      // Ended by the first request that it took (the kernel hands out the
      // lower number first), and nothing of the job is left.
      bool one_of_them = false;
      for (int signal : c.signals) one_of_them = one_of_them || run.status == 128 + signal;
      EXPECT_TRUE(one_of_them) << run.status << "\n" << run.out;
      EXPECT_EQ(run.out.find("copied"), std::string::npos) << run.out;
      EXPECT_EQ(fs::file_size(file), 8u);
      EXPECT_EQ(ReadFile(file).substr(0, 8), "earlier|");
      EXPECT_EQ(Names(folder), std::vector<std::string>{});
      // Broken off, not ended: the printer does not take half a job as one.
      if (printer == "socket") {
        EXPECT_EQ(deaf.End(), ECONNRESET);
      }
    }
    if (!stopped_in_the_middle) unstopped += std::string(" ") + c.printer + signals + ";";
  }
  if (!unstopped.empty()) {
    GTEST_SKIP() << "each copy ended before the test could stop it (a very fast disk):"
                 << unstopped;
  }
}

// A printer file that another process keeps a lock of (a shared one is
// enough: any user who may read the file can take it): the job waits for
// it, and after a moment says on standard error what it waits for, naming
// the file and the holder; it goes on when the lock is let go.
TEST(Lpt1WholeJobs, AWaitForAnotherLockOfTheFileSaysWhatItWaitsFor) {
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  const std::string file = dir / "printer.out";
  WriteFile(file, "earlier|");
  test::OtherProcessHold lock(file, F_RDLCK);
  ASSERT_TRUE(lock.held());
  const pid_t pid = lpt1_test::StartCopyToLpt1(drive_c, file);
  ASSERT_GT(pid, 0);
  const std::string said = "kelm-command: LPT1: " + file +
                           ": waiting for the file's lock, which another process holds (pid " +
                           std::to_string(lock.pid()) + "); the job goes on when it lets go\n";
  EXPECT_TRUE(test::WaitForFileText(dir / "command.out", said)) << ReadFile(dir / "command.out");
  lock.Release();
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 20000);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadFile(file), "earlier|" + kSetup6);
  // Said once.
  EXPECT_EQ(run.out.find(said), run.out.rfind(said)) << run.out;
}

// A printer that takes a job whole and ends it (closes its end) only when
// the test says so.
class HeldPrinter {
 public:
  HeldPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = lpt1_test::BindLoopback(fd_);
    listen(fd_, 4);
  }
  ~HeldPrinter() {
    End();
    close(fd_);
  }
  std::string Address() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // Takes the next connection and reads it to the end of its data.
  std::string TakeJob() {
    End();
    connection_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string job;
    char buffer[4096];
    for (ssize_t got; (got = read(connection_, buffer, sizeof buffer)) > 0;) {
      job.append(buffer, static_cast<std::size_t>(got));
    }
    return job;
  }
  // Ends the job: the printer has it.
  void End() {
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
  }

 private:
  int fd_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

// kelm sent a stop request after its interpreter has printed the job and
// ended, before kelm has seen that end: the job was printed, and the status
// says so (0, "Printing complete"), not that the run was stopped.
TEST(Lpt1WholeJobs, AStopThatComesAfterTheJobWasPrintedLeavesTheStatusZero) {
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  HeldPrinter printer;
  const pid_t pid = lpt1_test::StartKelmChoosingSix(drive_c, printer.Address(),
                                                    {"XDG_STATE_HOME=" + dir / "state"});
  ASSERT_GT(pid, 0);

  // The interpreter has sent the whole job and waits for the printer to
  // end it; kelm, stopped, does not see the interpreter end.
  EXPECT_EQ(printer.TakeJob(), kSetup6);
  const std::vector<pid_t> children = test::ChildrenOf(pid);
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(test::Eventually([&] { return test::ProcessState(pid) == 'T'; }));
  printer.End();
  ASSERT_TRUE(test::Eventually([&] { return test::ProcessState(children[0]) == 'Z'; }));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 20000);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Printing complete"), std::string::npos) << run.out;
}

TEST(Lpt1Devices, AMissingPathBelowDevIsAPrinterThatIsNotThere) {
  for (const std::string path : {"/dev/kelm-no-such-printer", "/dev/kelm-no-such-bus/lp0"}) {
    SCOPED_TRACE(path);
    PrinterOpening opening = OpenLpt1Job(path.c_str(), std::string("/nonexistent"));
    EXPECT_FALSE(opening.job);
    EXPECT_EQ(opening.host_errno, ENODEV);
    EXPECT_NE(opening.error.find(path), std::string::npos) << opening.error;
    EXPECT_NE(opening.error.find("off or not connected"), std::string::npos) << opening.error;
    EXPECT_FALSE(fs::exists(path));
  }
  // Spelled otherwise, or reached through links: still below /dev, and
  // nothing is made there. The name is this test's own, removed if made.
  TempDir links;
  const std::string name = "kelm-test-lp-" + std::to_string(getpid());
  const std::string made = "/dev/" + name;
  fs::create_directory_symlink("/dev", links / "dev");
  fs::create_symlink(made, links / "dangling");
  fs::create_symlink("dangling", links / "to-dangling");
  // Up from the test's folder to the root, with blank steps on the way.
  std::string up = links.path() + "/";
  for (char c : links.path()) {
    if (c == '/') up += "..//./";
  }
  for (const std::string& path :
       {"//dev/" + name, "/./dev/" + name, "/tmp/../dev/" + name, up + "dev/" + name,
        links / "dev/" + name, links / "dangling", links / "to-dangling"}) {
    SCOPED_TRACE(path);
    PrinterOpening opening = OpenLpt1Job(path.c_str(), std::string("/nonexistent"));
    EXPECT_FALSE(opening.job);
    EXPECT_EQ(opening.host_errno, ENODEV) << opening.error;
    EXPECT_FALSE(fs::exists(made));
    std::error_code ignored;
    fs::remove(made, ignored);
  }
  // A dir: folder is never made below /dev either, nor used there.
  for (const std::string& folder : {"/dev/" + name, links / "dev/" + name, "/dev/shm/" + name}) {
    SCOPED_TRACE(folder);
    PrinterOpening opening = OpenLpt1Job(("dir:" + folder).c_str(), std::string("/nonexistent"));
    EXPECT_FALSE(opening.job);
    EXPECT_NE(opening.error.find("no file below /dev"), std::string::npos) << opening.error;
    EXPECT_FALSE(fs::exists(folder));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The interpreter's side: not ready, as a printer that is off.
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  const lpt1_test::CommandRun run = lpt1_test::RunCopyToLpt1(drive_c, "/dev/kelm-no-such-printer");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "Unable to write to LPT1: - Device not ready\r\n");
  EXPECT_FALSE(fs::exists("/dev/kelm-no-such-printer"));
}

}  // namespace
}  // namespace kelm::host
