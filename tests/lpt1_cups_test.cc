// LPT1 through libcups, against peers that the test starts itself, all on
// the loopback interface: a private print system (cupsd with its own
// configuration under a temporary folder and a raw queue to a loopback
// AppSocket listener) and IPP printer emulators (ippeveprinter, which on
// Debian needs DNS-SD: a private D-Bus and avahi confined to lo are started
// when no avahi runs). The fixture must arrive byte for byte; a printer
// that does not take PCL is refused with no job left behind. Where a peer
// cannot be started the test says why and skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/lpt1.h"
#include "platform/host/printer/printer_cups.h"
#include "tests/support/lpt1_peers.h"

#if KELM_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace kelm::host {
namespace {

namespace fs = std::filesystem;
using lpt1_test::kFixture;
using lpt1_test::kSetup6;
using lpt1_test::Listener;
using lpt1_test::ReadFile;
using lpt1_test::TempDir;
using lpt1_test::WriteFile;

[[maybe_unused]] bool Executable(const char* path) { return access(path, X_OK) == 0; }

// Waits up to `seconds` for `ready` (a file made, a print system's answer).
template <typename Ready>
bool WaitFor(Ready ready, int seconds) {
  return kelm::test::Eventually(ready, seconds * 1000);
}

// Whether the stream socket at `path` takes a connection.
bool Accepts(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return taken;
}

// A process started by the test, ended by its pid when the test ends.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Stop(); }

  // Starts `argv` with the test's environment plus `more`, output to `log`.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& more,
             const std::string& log) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    for (const std::string& entry : more) environment.push_back(entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> args_p;
    for (std::string& arg : args) args_p.push_back(arg.data());
    args_p.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int error = posix_spawn(&pid_, args_p[0], &actions, nullptr, args_p.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = 0;
    return error == 0;
  }
  bool Running() {
    if (pid_ == 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return false;
    }
    return true;
  }
  // Waits at most `timeout_ms` for the end; true once it has ended.
  bool WaitForEnd(int timeout_ms) {
    int status;
    if (pid_ == 0 || !kelm::test::WaitForExit(pid_, timeout_ms, &status)) return pid_ == 0;
    pid_ = 0;
    return true;
  }
  void Stop() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    int status;
    kelm::test::WaitForExitOrKill(pid_, 5000, &status);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Runs a program to its end; its exit status.
[[maybe_unused]] int RunToEnd(const std::vector<std::string>& argv,
                              const std::vector<std::string>& more, const std::string& log) {
  Process process;
  if (!process.Start(argv, more, log)) return -1;
  if (!process.WaitForEnd(30000)) return -1;
  return 0;  // the status is not kept; callers check the effect
}

#if KELM_HAVE_CUPS

// Jobs not yet completed on the IPP printer at `uri`, asked at `resource`;
// with `local`, asked of the print system that CUPS_SERVER names.
int ActiveJobs(const std::string& uri, const std::string& resource, bool local = false) {
  http_t* http = nullptr;
  char scheme[32], user[64], host[256], path[256];
  int port = 0;
  httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                  sizeof host, &port, path, sizeof path);
  if (local) {
    std::snprintf(host, sizeof host, "%s", cupsServer());
    port = ippPort();
  }
  http =
      httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (http == nullptr) return -1;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  int count = 0;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
       a = ippNextAttribute(response)) {
    if (ippGetName(a) != nullptr && std::string(ippGetName(a)) == "job-id") ++count;
  }
  const bool answered =
      response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(response);
  httpClose(http);
  return answered ? count : -1;
}

// The print system of the test: cupsd on a socket under a temporary folder.
class PrintSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Executable("/usr/sbin/cupsd") || !Executable("/usr/sbin/lpadmin")) {
      GTEST_SKIP() << "no cupsd or lpadmin here (Debian packages cups, cups-client)";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd runs its backends as lp: needs root";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    socket_ = dir_ / "cups.sock";
    for (const char* sub : {"spool", "cache", "state", "tmp"}) fs::create_directories(dir_ / sub);
    WriteFile(dir_ / "cupsd.conf",
              "Listen " + socket_ +
                  "\nBrowsing No\nWebInterface No\nLogLevel warn\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                  "</Policy>\n");
    const std::string d = dir_.path();
    WriteFile(dir_ / "cups-files.conf",
              "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nCacheDir " + d +
                  "/cache\nStateDir " + d + "/state\nTempDir " + d +
                  "/tmp\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                  "DocumentRoot /usr/share/cups/doc-root\nAccessLog " +
                  d + "/access_log\nErrorLog " + d + "/error_log\nPageLog " + d +
                  "/page_log\nUser lp\nGroup lp\n"
                  "SystemGroup root\n");
    ASSERT_TRUE(cupsd_.Start(
        {"/usr/sbin/cupsd", "-f", "-c", dir_ / "cupsd.conf", "-s", dir_ / "cups-files.conf"}, {},
        dir_ / "cupsd.out"));
    // Up once its socket takes a connection (the file is there before).
    if (!WaitFor([&] { return Accepts(socket_) || !cupsd_.Running(); }, 20) || !cupsd_.Running()) {
      GTEST_SKIP() << "the private cupsd did not start: " << ReadFile(dir_ / "cupsd.out")
                   << ReadFile(dir_ / "error_log");
    }
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(nullptr);
  }
  void TearDown() override {
    cupsd_.Stop();
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }

  // Adds the raw queue `name` to `device`, enabled and accepting.
  void AddRawQueue(const std::string& name, const std::string& device, bool make_default) {
    std::vector<std::string> argv = {
        "/usr/sbin/lpadmin", "-h", socket_, "-p", name, "-E", "-v", device, "-m", "raw"};
    RunToEnd(argv, {}, dir_ / "lpadmin.out");
    if (make_default)
      RunToEnd({"/usr/sbin/lpadmin", "-h", socket_, "-d", name}, {}, dir_ / "lpadmin.out");
  }

  std::string Print(const std::string& setting, const std::string& bytes) {
    Lpt1Options options;
    options.connect_timeout_ms = kelm::test::kEventMs;  // only bounds a hang
    PrinterOpening opening = OpenLpt1Job(setting.c_str(), options);
    if (!opening.job) return opening.error;
    if (opening.job->Write(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()) != 0 ||
        opening.job->Finish() != 0) {
      return opening.job->error();
    }
    return "";
  }

  TempDir dir_;
  std::string socket_;
  Process cupsd_;
};

TEST_F(PrintSystemTest, ARawJobArrivesByteForByteThroughTheQueue) {
  Listener printer;
  AddRawQueue("kelmraw", printer.Address(), /*make_default=*/true);
  EXPECT_EQ(Print("lp:kelmraw", kFixture), "");
  EXPECT_EQ(Print("lp", "second"), "");  // the default queue
  EXPECT_EQ(printer.WaitForJobs(2, 30), (std::vector<std::string>{kFixture, "second"}))
      << ReadFile(dir_ / "error_log");
  EXPECT_TRUE(
      WaitFor([&] { return ActiveJobs("ipp://localhost/printers/kelmraw", "/", true) == 0; }, 10));

  const std::string missing = Print("lp:nosuch", kFixture);
  EXPECT_NE(missing.find("LPT1: lp:nosuch"), std::string::npos) << missing;
  EXPECT_NE(missing.find("no queue nosuch"), std::string::npos) << missing;
}

// A queue that does not take jobs for now (cupsreject) is waited for, with
// a line on standard error, and takes the job once it accepts again.
TEST_F(PrintSystemTest, AQueueNotAcceptingForNowIsWaitedFor) {
  Listener printer;
  AddRawQueue("kelmheld", printer.Address(), /*make_default=*/false);
  RunToEnd({"/usr/sbin/cupsreject", "-h", socket_, "kelmheld"}, {}, dir_ / "lpadmin.out");
  const std::string drive_c = dir_ / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kFixture);
  const pid_t pid = lpt1_test::StartCopyToLpt1(drive_c, "lp:kelmheld", {"CUPS_SERVER=" + socket_});
  ASSERT_GT(pid, 0);
  const bool told = WaitFor(
      [&] {
        return ReadFile(drive_c + "/../command.out").find("LPT1: lp:kelmheld: busy (") !=
               std::string::npos;
      },
      30);
  RunToEnd({"/usr/sbin/cupsaccept", "-h", socket_, "kelmheld"}, {}, dir_ / "lpadmin.out");
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c, 120000);
  EXPECT_TRUE(told) << run.out;
  EXPECT_NE(run.out.find("kelm-command: LPT1: lp:kelmheld: busy (Destination \"kelmheld\" is not "
                         "accepting jobs.); asking again for up to 60 s\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(printer.WaitForJobs(1, 30), std::vector<std::string>{kFixture})
      << ReadFile(dir_ / "error_log");
}

// An IPP printer emulator on loopback, with DNS-SD as it needs it.
class IppPrinterTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Executable("/usr/sbin/ippeveprinter")) {
      GTEST_SKIP() << "no ippeveprinter here (Debian package cups-ipp-utils)";
    }
    // avahi keeps one pid file for the machine: one test at a time uses it.
    // The daemon's own program file is the machine-wide lock, so that no
    // lock file is left behind.
    lock_ = open("/usr/sbin/avahi-daemon", O_RDONLY | O_CLOEXEC);
    if (lock_ < 0) {
      GTEST_SKIP() << "ippeveprinter needs avahi-daemon (Debian package avahi-daemon), "
                      "which is not here";
    }
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    const bool avahi_running = RunsAvahi();
    if (!avahi_running) {
      if (!Executable("/usr/sbin/avahi-daemon") || !Executable("/usr/bin/dbus-daemon")) {
        GTEST_SKIP() << "ippeveprinter needs avahi-daemon and dbus-daemon (Debian packages "
                        "avahi-daemon, dbus), which are not here";
      }
      if (geteuid() != 0) GTEST_SKIP() << "a private avahi-daemon needs root";
      StartDnsSd();
      if (!RunsAvahi()) {
        GTEST_SKIP() << "avahi-daemon did not start: " << ReadFile(dir_ / "avahi.out")
                     << ReadFile(dir_ / "dbus.out");
      }
    }
  }
  void TearDown() override {
    printers_.clear();
    avahi_.Stop();
    dbus_.Stop();
    if (lock_ >= 0) close(lock_);
  }

  static bool RunsAvahi() {
    const int status = RunAvahiCheck();
    return status == 0;
  }
  static int RunAvahiCheck() {
    pid_t pid = 0;
    char program[] = "/usr/sbin/avahi-daemon";
    char check[] = "--check";
    char* argv[] = {program, check, nullptr};
    if (access(program, X_OK) != 0) return -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void StartDnsSd() {
    const std::string bus = dir_ / "bus";
    WriteFile(dir_ / "dbus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>unix:path=" +
                  bus +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                  "<allow receive_sender=\"*\"/></policy></busconfig>\n");
    WriteFile(dir_ / "avahi.conf",
              "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
              "[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\n"
              "publish-hinfo=no\n");
    bus_env_ = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus;
    if (!dbus_.Start({"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "dbus.conf"), "--nofork"},
                     {}, dir_ / "dbus.out")) {
      return;
    }
    if (!WaitFor([&] { return fs::exists(bus); }, 10)) return;
    if (!avahi_.Start({"/usr/sbin/avahi-daemon", "-f", dir_ / "avahi.conf", "--no-chroot",
                       "--no-drop-root", "--no-rlimits"},
                      {bus_env_}, dir_ / "avahi.out")) {
      return;
    }
    WaitFor([&] { return RunsAvahi(); }, 10);
  }

  // Starts an emulated printer taking `formats`; its URI, or "" after a
  // skip-worthy failure. Without `device` the emulator keeps each document
  // in its spool folder and then stays busy for a time of its own choosing;
  // with `device` (a socket:// address) it passes each document on there
  // and is free again as soon as that connection has ended.
  std::string StartPrinter(const std::string& name, const std::string& formats,
                           const std::string& device = "") {
    const int port = lpt1_test::RefusedPort();
    const std::string spool = dir_ / name;
    fs::create_directories(spool);
    auto printer = std::make_unique<Process>();
    std::vector<std::string> more;
    if (!bus_env_.empty()) more.push_back(bus_env_);
    std::vector<std::string> argv = {"/usr/sbin/ippeveprinter",
                                     "-n",
                                     "localhost",
                                     "-p",
                                     std::to_string(port),
                                     "-r",
                                     "off",
                                     "-f",
                                     formats,
                                     "-k",
                                     "-d",
                                     spool};
    if (!device.empty()) argv.insert(argv.end(), {"-c", "/bin/cat", "-D", device});
    argv.push_back(name);
    if (!printer->Start(argv, more, dir_ / (name + ".out"))) {
      return "";
    }
    std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
    const bool up =
        WaitFor([&] { return !printer->Running() || ActiveJobs(uri, "/ipp/print") >= 0; }, 15);
    if (!up || !printer->Running()) return "";
    printers_.push_back(std::move(printer));
    return uri;
  }

  // The bytes of the first file the printer spooled, waited for.
  std::string Spooled(const std::string& name) {
    std::string bytes;
    WaitFor(
        [&] {
          for (const auto& entry : fs::recursive_directory_iterator(dir_ / name)) {
            if (entry.is_regular_file() && entry.file_size() > 0) {
              bytes = ReadFile(entry.path());
              return true;
            }
          }
          return false;
        },
        15);
    return bytes;
  }

  TempDir dir_;
  int lock_ = -1;
  std::string bus_env_;
  Process dbus_;
  Process avahi_;
  std::vector<std::unique_ptr<Process>> printers_;
};

TEST_F(IppPrinterTest, ThePclJobArrivesByteForByte) {
  const std::string uri = StartPrinter("kelm-pcl", "application/vnd.hp-PCL");
  if (uri.empty())
    GTEST_SKIP() << "ippeveprinter did not start: " << ReadFile(dir_ / "kelm-pcl.out");
  Lpt1Options options;
  options.connect_timeout_ms = kelm::test::kEventMs;  // only bounds a hang
  PrinterOpening opening = OpenLpt1Job(uri.c_str(), options);
  ASSERT_TRUE(opening.job) << opening.error;
  ASSERT_EQ(opening.job->Write(reinterpret_cast<const Byte*>(kFixture.data()), kFixture.size()), 0)
      << opening.job->error();
  ASSERT_EQ(opening.job->Finish(), 0) << opening.job->error();
  EXPECT_EQ(Spooled("kelm-pcl"), kFixture);
}

TEST_F(IppPrinterTest, TheInterpreterPrintsThroughIt) {
  const std::string uri = StartPrinter("kelm-copy", "application/vnd.hp-PCL");
  if (uri.empty())
    GTEST_SKIP() << "ippeveprinter did not start: " << ReadFile(dir_ / "kelm-copy.out");
  const std::string drive_c = dir_ / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kFixture);
  std::vector<std::string> more;
  if (!bus_env_.empty()) more.push_back(bus_env_);
  const lpt1_test::CommandRun run = lpt1_test::RunCopyToLpt1(drive_c, uri, more);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("1 file(s) copied"), std::string::npos) << run.out;
  EXPECT_EQ(Spooled("kelm-copy"), kFixture);
}

TEST_F(IppPrinterTest, APrinterWithoutPclIsRefusedAndHoldsNoJob) {
  const std::string uri = StartPrinter("kelm-pdf", "application/pdf");
  if (uri.empty())
    GTEST_SKIP() << "ippeveprinter did not start: " << ReadFile(dir_ / "kelm-pdf.out");
  Lpt1Options options;
  options.connect_timeout_ms = kelm::test::kEventMs;  // only bounds a hang
  PrinterOpening opening = OpenLpt1Job(uri.c_str(), options);
  EXPECT_FALSE(opening.job);
  EXPECT_NE(opening.error.find("LPT1: " + uri), std::string::npos) << opening.error;
  EXPECT_NE(opening.error.find("does not take application/vnd.hp-PCL"), std::string::npos)
      << opening.error;
  EXPECT_NE(opening.error.find("application/pdf"), std::string::npos) << opening.error;

  // The interpreter's side: the message, a failed status, no job left.
  const std::string drive_c = dir_ / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  std::vector<std::string> more;
  if (!bus_env_.empty()) more.push_back(bus_env_);
  const lpt1_test::CommandRun run = lpt1_test::RunCopyToLpt1(drive_c, uri, more);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Unable to write to LPT1:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("does not take application/vnd.hp-PCL"), std::string::npos) << run.out;
  EXPECT_EQ(ActiveJobs(uri, "/ipp/print"), 0);
}

// A printer that is printing another job answers busy to a new one. The
// fixture holds a job open there (made, its bytes not ended), so that the
// printer stays busy until the test ends that job; the printer then passes
// each job on to `printed_` and is free once it has.
class BusyIppPrinterTest : public IppPrinterTest {
 protected:
  // Starts the printer and its first job; "" after a skip-worthy failure.
  std::string StartBusy(const std::string& name) {
    if (!Executable("/bin/cat")) return "";
    std::string uri = StartPrinter(name, "application/vnd.hp-PCL", printed_.Address());
    if (uri.empty()) return "";
    Lpt1Options options;
    options.connect_timeout_ms = 5000;
    held_ = OpenLpt1Job(uri.c_str(), options);
    EXPECT_TRUE(held_.job) << held_.error;
    if (!held_.job) return "";
    EXPECT_EQ(held_.job->Write(reinterpret_cast<const Byte*>(kSetup6.data()), kSetup6.size()), 0)
        << held_.job->error();
    drive_c_ = dir_ / "drive_c";
    fs::create_directories(drive_c_);
    WriteFile(drive_c_ + "/FORMAT.RPT", kFixture);
    if (!bus_env_.empty()) more_.push_back(bus_env_);
    return uri;
  }
  // The interpreter's output so far.
  std::string Output() const { return ReadFile(drive_c_ + "/../command.out"); }
  // Waits for the interpreter's line that it waits for the busy printer.
  bool WaitForBusyLine() {
    return WaitFor([&] { return Output().find(": busy (") != std::string::npos; }, 30);
  }

  Listener printed_;  // before held_: the printer's output outlives its jobs
  PrinterOpening held_;
  std::string drive_c_;
  std::vector<std::string> more_;
};

TEST_F(BusyIppPrinterTest, TheJobIsSentOnceTheBusyPrinterTakesIt) {
  const std::string uri = StartBusy("kelm-busy");
  if (uri.empty())
    GTEST_SKIP() << "ippeveprinter did not start: " << ReadFile(dir_ / "kelm-busy.out");
  const pid_t pid = lpt1_test::StartCopyToLpt1(drive_c_, uri, more_);
  ASSERT_GT(pid, 0);
  const bool told = WaitForBusyLine();
  // The first job ends; the printer then takes the interpreter's.
  EXPECT_EQ(held_.job->Finish(), 0) << held_.job->error();
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c_, 120000);
  EXPECT_TRUE(told) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("1 file(s) copied"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("LPT1: " + uri +
                         ": busy (Currently printing another job.); asking "
                         "again for up to 60 s\n"),
            std::string::npos)
      << run.out;
  // Both jobs were printed, each whole, in their order.
  EXPECT_EQ(printed_.WaitForJobs(2, 30), (std::vector<std::string>{kSetup6, kFixture}))
      << ReadFile(dir_ / "kelm-busy.out");
}

// Still busy at the end of its busy timeout: not ready, as a printer that
// is off, with the reason; no job was made there.
TEST_F(BusyIppPrinterTest, APrinterStillBusyAtItsTimeoutIsNotReady) {
  const std::string uri = StartBusy("kelm-still-busy");
  if (uri.empty()) {
    GTEST_SKIP() << "ippeveprinter did not start: " << ReadFile(dir_ / "kelm-still-busy.out");
  }
  Lpt1Options options;
  options.connect_timeout_ms = 5000;
  options.busy_timeout_ms = 1000;
  PrinterOpening second = OpenLpt1Job(uri.c_str(), options);
  EXPECT_FALSE(second.job);
  EXPECT_EQ(second.host_errno, ETIMEDOUT) << second.error;
  EXPECT_NE(second.error.find("LPT1: " + uri +
                              ": still busy after 1 s: Currently printing "
                              "another job.; try again when it has finished"),
            std::string::npos)
      << second.error;
  EXPECT_EQ(ActiveJobs(uri, "/ipp/print"), 1);  // the held job alone
}

// A stop request (SIGTERM) ends the wait for a busy printer at once.
TEST_F(BusyIppPrinterTest, AStopEndsTheWaitForABusyPrinter) {
  const std::string uri = StartBusy("kelm-busy-stop");
  if (uri.empty()) {
    GTEST_SKIP() << "ippeveprinter did not start: " << ReadFile(dir_ / "kelm-busy-stop.out");
  }
  const pid_t pid = lpt1_test::StartCopyToLpt1(drive_c_, uri, more_);
  ASSERT_GT(pid, 0);
  const bool told = WaitForBusyLine();
  kill(pid, SIGTERM);
  // Killed outright if it has not ended well before the busy timeout.
  const lpt1_test::CommandRun run = lpt1_test::WaitForCopy(pid, drive_c_, 20000);
  EXPECT_TRUE(told) << run.out;
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.out;
  EXPECT_EQ(ActiveJobs(uri, "/ipp/print"), 1);  // the held job alone
}

// A peer on loopback that answers every request with a page of plain
// text, as a web server that is not a printer does.
class WebPage {
 public:
  WebPage() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = lpt1_test::BindLoopback(fd_);
    listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~WebPage() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      char request[4096];
      (void)read(connection, request, sizeof request);
      const std::string page =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
          "Connection: close\r\n\r\nhello";
      (void)write(connection, page.data(), page.size());
      close(connection);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An IPP failure that libcups tells by the text of errno at that moment
// (which may be "Success") is given its real reason: no answer in time, or
// an answer that is not IPP.
TEST(Lpt1Messages, AnIppFailureGivesItsReasonNotTheTextOfErrno) {
  Listener silent;  // takes the request and never answers
  WebPage page;
  struct Case {
    std::string uri;
    std::string says;
  };
  const Case cases[] = {
      {"ipp://127.0.0.1:" + std::to_string(silent.port()) + "/ipp/print",
       "the printer did not give its attributes: no answer within 2 s; is it on and on this "
       "network?"},
      {"ipp://127.0.0.1:" + std::to_string(page.port()) + "/ipp/print",
       "the printer did not give its attributes: the answer was not IPP "
       "(server-error-internal-error); is this the printer's IPP address and path?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Lpt1Options options;
    options.connect_timeout_ms = 1500;
    const PrinterOpening opening = OpenLpt1Job(c.uri.c_str(), options);
    EXPECT_FALSE(opening.job);
    EXPECT_EQ(opening.error, "LPT1: " + c.uri + ": " + c.says);
  }
}

// Destinations that are not there, as the interpreter reports them: one
// first line for them all, and an account on standard error (here after
// standard output, in order) that names the place and says what to do, with
// no parentheses inside parentheses.
TEST(Lpt1Messages, ADestinationThatIsNotThereIsNamedOneWayWithWhatToDo) {
  TempDir dir;
  const std::string drive_c = dir / "drive_c";
  fs::create_directories(drive_c);
  WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  const std::string port = std::to_string(lpt1_test::RefusedPort());
  const std::string fifo = dir / "lp0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string setting;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"socket://127.0.0.1:" + port, {"connection refused"}},
      {"ipp://127.0.0.1:" + port + "/ipp/print",
       {"cannot connect to the printer: connection refused"}},
      {"lp", {"no print system answers at 127.0.0.1:" + port, "not running", "CUPS_SERVER"}},
      {"lp:Office", {"no print system answers at 127.0.0.1:" + port}},
      {"/dev/kelm-no-such-printer", {"off or not connected"}},
      {fifo, {"off or not connected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const lpt1_test::CommandRun run =
        lpt1_test::RunCopyToLpt1(drive_c, c.setting, {"CUPS_SERVER=127.0.0.1:" + port});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "Unable to write to LPT1: - Device not ready\r\n");
    const std::string account = run.out.substr(run.out.find('\n') + 1);
    EXPECT_EQ(account.rfind("kelm-command: LPT1: " + c.setting + ": ", 0) == 0 ||
                  account.rfind("kelm-command: LPT1: cannot open " + c.setting + ": ", 0) == 0,
              true)
        << account;
    for (const std::string& words : c.says) {
      EXPECT_NE(account.find(words), std::string::npos) << account;
    }
    EXPECT_FALSE(lpt1_test::NestsParentheses(account)) << account;
  }
}

#else  // !KELM_HAVE_CUPS

TEST(Lpt1WithoutCups, IppAndQueueFormsSayTheyAreNotBuiltIn) {
  for (const char* setting :
       {"ipp://printer/ipp/print", "ipps://printer/ipp/print", "lp", "lp:laser"}) {
    PrinterOpening opening = OpenLpt1Job(setting, std::string("/tmp"));
    EXPECT_FALSE(opening.job);
    EXPECT_NE(opening.error.find("not built in"), std::string::npos) << opening.error;
  }
}

#endif

}  // namespace
}  // namespace kelm::host
