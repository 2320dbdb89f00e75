// Where the bytes of LPT1 go on the host, by the setting KELM_LPT1: the
// table of settings accepted and refused; one fixture (the setup line of
// entry 6, then bytes 0, 26, 255 and a lone CR) through a file, a dir:
// folder, a FIFO standing in for a device and a loopback AppSocket printer,
// compared byte for byte where it arrives; the kept setup over two
// connections; and the failures (a refused connection, a printer that
// never closes) as the interpreter reports them. The printers that are host
// paths refuse what they cannot take in lpt1_files_test.cc.
#include "platform/host/printer/lpt1.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/printer/printer_setup.h"
#include "tests/support/lpt1_peers.h"
#include "tests/support/pty_session.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;
using lpt1_test::kFixture;
using lpt1_test::kSetup6;
using lpt1_test::Listener;
using lpt1_test::ReadFile;
using lpt1_test::TempDir;

class Lpt1Test : public testing::Test {
 protected:
  Lpt1Options Options(bool keep_setup = true) const {
    Lpt1Options options;
    options.data_home = dir_ / "data";
    options.state_home = dir_ / "state";
    options.keep_setup = keep_setup;
    options.connect_timeout_ms = 2000;
    options.drain_timeout_ms = 2000;
    return options;
  }

  // One job of `bytes` on `setting`; the error text when it fails.
  std::string Print(const std::string& setting, const std::string& bytes, bool keep_setup = true) {
    PrinterOpening opening = OpenLpt1Job(setting.c_str(), Options(keep_setup));
    if (!opening.job) return opening.error;
    EXPECT_TRUE(opening.error.empty());
    if (opening.job->Write(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()) != 0 ||
        opening.job->Finish() != 0) {
      return opening.job->error();
    }
    return std::string();
  }

  TempDir dir_;
};

TEST(Lpt1Setting, AcceptedAndRefused) {
  struct Case {
    const char* setting;
    bool accepted;
    Lpt1Kind kind;
  };
  const Case cases[] = {
      {"", true, Lpt1Kind::kDefaultFile},
      {"/dev/usb/lp0", true, Lpt1Kind::kPath},
      {"/tmp/out.prn", true, Lpt1Kind::kPath},
      {"dir:/var/spool/kelm", true, Lpt1Kind::kFolder},
      {"socket://printer", true, Lpt1Kind::kSocket},
      {"socket://10.0.0.5:9101", true, Lpt1Kind::kSocket},
      {"socket://[::1]:9100", true, Lpt1Kind::kSocket},
      {"socket://printer.example:9100/?timeout=30", true, Lpt1Kind::kSocket},
      {"ipp://printer/ipp/print", true, Lpt1Kind::kIpp},
      {"ipp://printer:8631/ipp/print", true, Lpt1Kind::kIpp},
      {"ipps://printer.example/ipp/print", true, Lpt1Kind::kIpp},
      {"lp", true, Lpt1Kind::kQueue},
      {"lp:Laser_2nd-floor", true, Lpt1Kind::kQueue},
      {"null:", true, Lpt1Kind::kNull},
      // Refused: unknown forms, relative paths, and known forms gone wrong.
      {"lpt2", false, {}},
      {"relative/file.prn", false, {}},
      {"~/lpt1.prn", false, {}},
      {" /abs", false, {}},
      {"NULL:", false, {}},
      {"null", false, {}},
      {"file:///tmp/x", false, {}},
      {"dir:", false, {}},
      {"dir:spool", false, {}},
      {"socket://", false, {}},
      {"socket://:9100", false, {}},
      {"socket://printer:0", false, {}},
      {"socket://printer:65536", false, {}},
      {"socket://printer:91x0", false, {}},
      {"socket://print er", false, {}},
      {"socket://printer/queue", false, {}},
      {"socket://printer?timeout=0", false, {}},
      {"socket://[::1", false, {}},
      {"ipp://printer", false, {}},
      {"ipp://printer/", false, {}},
      {"ipp:///ipp/print", false, {}},
      {"ipp://printer/ipp print", false, {}},
      {"http://printer/ipp/print", false, {}},
      {"lp:", false, {}},
      {"lp:bad/name", false, {}},
      {"lp:two words", false, {}},
      {"LP", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string refusal;
    const std::optional<Lpt1Destination> destination = ParseLpt1Setting(c.setting, &refusal);
    EXPECT_EQ(destination.has_value(), c.accepted) << refusal;
    EXPECT_EQ(CheckLpt1Setting(c.setting), refusal);
    if (c.accepted) {
      EXPECT_EQ(refusal, "");
      if (destination) {
        EXPECT_EQ(destination->kind, c.kind);
      }
      continue;
    }
    // The refusal names the value and lists every accepted form.
    EXPECT_NE(refusal.find(std::string("KELM_LPT1=\"") + c.setting + "\""), std::string::npos)
        << refusal;
    for (const char* form : {"/PATH", "dir:/FOLDER", "socket://HOST[:PORT]",
                             "ipp[s]://HOST[:PORT]/PATH", "lp:QUEUE", "null:"}) {
      EXPECT_NE(refusal.find(form), std::string::npos) << refusal;
    }
    EXPECT_LT(refusal.size(), 256u);  // the interpreter shows up to 255 bytes
    EXPECT_FALSE(lpt1_test::NestsParentheses(refusal)) << refusal;
  }
  std::string refusal;
  ASSERT_TRUE(ParseLpt1Setting(nullptr, &refusal));
  const auto socket = ParseLpt1Setting("socket://[::1]:9101/?timeout=5", &refusal);
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->host, "::1");
  EXPECT_EQ(socket->port, 9101);
  EXPECT_EQ(socket->timeout_ms, 5000);
  EXPECT_EQ(ParseLpt1Setting("socket://printer", &refusal)->port, 9100);
  EXPECT_EQ(ParseLpt1Setting("lp", &refusal)->queue, "");
}

TEST_F(Lpt1Test, UnsetAppendsToTheDefaultFile) {
  const std::string spool = dir_ / "data/kelm/lpt1.prn";
  EXPECT_EQ(Print("", kFixture), "");
  EXPECT_EQ(Print("", "second"), "");
  EXPECT_EQ(ReadFile(spool), kFixture + "second");
  // The user's alone: no other user reads the jobs or locks the file.
  struct stat info;
  ASSERT_EQ(stat(spool.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // One that an earlier kelm made for all to read is made the user's too.
  ASSERT_EQ(chmod(spool.c_str(), 0644), 0);
  EXPECT_EQ(Print("", "third"), "");
  ASSERT_EQ(stat(spool.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(spool), kFixture + "secondthird");

  PrinterOpening nowhere = OpenLpt1Job(nullptr, std::string());
  EXPECT_FALSE(nowhere.job);
  EXPECT_NE(nowhere.error.find("lpt1.prn"), std::string::npos);
}

TEST_F(Lpt1Test, TheFixtureArrivesByteForByteAtEachDestination) {
  // A file: appended to.
  const std::string file = dir_ / "printer.out";
  lpt1_test::WriteFile(file, "before|");
  EXPECT_EQ(Print(file, kFixture), "");
  EXPECT_EQ(ReadFile(file), "before|" + kFixture);

  // A folder: two jobs, two files, numbered on from what is there.
  const std::string folder = dir_ / "jobs";
  EXPECT_EQ(Print("dir:" + folder, kFixture), "");
  EXPECT_EQ(Print("dir:" + folder, "x"), "");
  EXPECT_EQ(ReadFile(folder + "/lpt1-0001.prn"), kFixture);
  EXPECT_EQ(ReadFile(folder + "/lpt1-0002.prn"), "x");
  lpt1_test::WriteFile(folder + "/lpt1-0041.prn", "old");
  EXPECT_EQ(Print("dir:" + folder, kFixture), "");
  EXPECT_EQ(ReadFile(folder + "/lpt1-0042.prn"), kFixture);

  // A FIFO standing in for /dev/usb/lp0: opened as it is, never replaced.
  const std::string fifo = dir_ / "lp0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Print(fifo, kFixture), "");
  char buffer[64];
  const ssize_t got = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), kFixture);
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  // An AppSocket printer: one connection, the bytes as they were.
  Listener printer;
  EXPECT_EQ(Print(printer.Address(), kFixture), "");
  EXPECT_EQ(printer.WaitForJobs(1), std::vector<std::string>{kFixture});

  EXPECT_EQ(Print("null:", kFixture), "");
  EXPECT_EQ(Print("/dev/null", kFixture), "");
}

TEST_F(Lpt1Test, ANetworkPrinterGetsTheKeptSetupAheadOfLaterJobs) {
  const std::string text = "Quarterly report\r\n\x0c";
  Listener printer;
  EXPECT_EQ(Print(printer.Address(), kSetup6), "");
  EXPECT_EQ(Print(printer.Address(), text), "");
  EXPECT_EQ(Print(printer.Address(), text), "");
  // A new setup replaces the kept one, and goes out alone.
  const std::string portrait("\x1b&l2a0O\x1b(s0p10H\r\n", 17);
  EXPECT_EQ(Print(printer.Address(), portrait), "");
  EXPECT_EQ(Print(printer.Address(), text), "");
  EXPECT_EQ(printer.WaitForJobs(5),
            (std::vector<std::string>{kSetup6, kSetup6 + text, kSetup6 + text, portrait,
                                      portrait + text}));
  const std::string state =
      SetupStore(dir_ / "state", "socket://127.0.0.1:" + std::to_string(printer.port())).Path();
  EXPECT_EQ(ReadFile(state), portrait);
  struct stat info;
  ASSERT_EQ(stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Files and devices get the bytes as they are.
  EXPECT_EQ(Print(dir_ / "plain.out", text), "");
  EXPECT_EQ(ReadFile(dir_ / "plain.out"), text);
}

TEST_F(Lpt1Test, WithTheSettingOffEveryJobGoesOutAsItIs) {
  const std::string text = "plain text\r\n";
  Listener printer;
  EXPECT_EQ(Print(printer.Address(), kSetup6, /*keep_setup=*/false), "");
  EXPECT_EQ(Print(printer.Address(), text, /*keep_setup=*/false), "");
  EXPECT_EQ(printer.WaitForJobs(2), (std::vector<std::string>{kSetup6, text}));
  EXPECT_FALSE(fs::exists(dir_ / "state/kelm/lpt1-setups"));
  EXPECT_FALSE(KeepSetupSetting("0"));
  EXPECT_TRUE(KeepSetupSetting(nullptr));
  EXPECT_TRUE(KeepSetupSetting("1"));
}

TEST_F(Lpt1Test, ARefusedConnectionAndAPrinterThatNeverClosesFailInBoundedTime) {
  const int refused = lpt1_test::RefusedPort();
  const std::string address = "socket://127.0.0.1:" + std::to_string(refused);
  PrinterOpening opening = OpenLpt1Job(address.c_str(), Options());
  EXPECT_FALSE(opening.job);
  EXPECT_EQ(opening.host_errno, ECONNREFUSED);
  EXPECT_NE(opening.error.find(address), std::string::npos) << opening.error;
  EXPECT_NE(opening.error.find("connection refused"), std::string::npos) << opening.error;

  Listener stuck(/*never_close=*/true);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = Print(stuck.Address(), kFixture);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(error.find(stuck.Address()), std::string::npos) << error;
  EXPECT_NE(error.find("did not end the job"), std::string::npos) << error;
  // A job that failed is not a setup that the printer holds.
  EXPECT_FALSE(fs::exists(dir_ / "state/kelm/lpt1-setups"));
}

// The interpreter's side of the same failures, with the real kelm-command.
TEST_F(Lpt1Test, TheInterpreterNamesTheDestinationAndFails) {
  const std::string drive_c = dir_ / "drive_c";
  fs::create_directories(drive_c);
  lpt1_test::WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  const std::string refused = "socket://127.0.0.1:" + std::to_string(lpt1_test::RefusedPort());
  Listener stuck(/*never_close=*/true);
  const std::string bad = "socket://printer:0";
  struct Case {
    std::string setting;
    std::string reason;
    bool delivered;  // the printer had the whole job and its end
  };
  const Case cases[] = {
      {refused, "connection refused", false},
      {stuck.Address() + "?timeout=1", "did not end the job", true},
      {bad, "not a printer destination", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const lpt1_test::CommandRun run = lpt1_test::RunCopyToLpt1(drive_c, c.setting);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Unable to write to LPT1:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.setting), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 file(s) copied"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("kelm-command: LPT1: " + c.setting +
                           ": the whole job had reached the printer; it may already have "
                           "been printed\n") != std::string::npos,
              c.delivered)
        << run.out;
  }
  Listener printer;
  const lpt1_test::CommandRun run = lpt1_test::RunCopyToLpt1(drive_c, printer.Address());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("1 file(s) copied"), std::string::npos) << run.out;
  EXPECT_EQ(printer.WaitForJobs(1), std::vector<std::string>{kSetup6});
}

// At the console, a printer that had the whole job and then timed out is
// said to have it before the Retry question: the operator knows that a
// Retry may print the job twice.
TEST_F(Lpt1Test, APrinterThatHadTheWholeJobIsSaidToBeforeTheRetryQuestion) {
  const std::string drive_c = dir_ / "drive_c";
  fs::create_directories(drive_c);
  lpt1_test::WriteFile(drive_c + "/FORMAT.RPT", kSetup6);
  Listener stuck(/*never_close=*/true);
  const std::string setting = stuck.Address() + "?timeout=1";
  std::string program = std::string(KELM_BINARY_DIR) + "/kelm-command";
  std::string tail = "/C COPY C:\\FORMAT.RPT LPT1:";
  std::vector<std::string> environment = {"KELM_DRIVE_C=" + drive_c, "KELM_LPT1=" + setting,
                                          "HOME=" + dir_.path(), "PATH=/usr/bin:/bin",
                                          "TERM=xterm"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), tail.data(), nullptr};
  test::PtySession session;
  session.Start(25, 200, [&] { execve(program.c_str(), argv, envp.data()); });
  ASSERT_TRUE(session.started());
  const std::string warning = "LPT1: " + setting +
                              ": the whole job had reached the printer; it may already have "
                              "been printed";
  // The screen is drawn with moves of the cursor: the blank after the
  // question is one.
  const std::string question = "Retry or Abort (R/A)?";
  ASSERT_TRUE(session.WaitForOutput(question, 0, 20000)) << session.output();
  const std::size_t asked = session.output().find(question);
  EXPECT_LT(session.output().find(warning), asked) << session.output();
  ASSERT_TRUE(session.Type("r"));
  ASSERT_TRUE(session.WaitForOutput(question, asked + question.size(), 20000)) << session.output();
  ASSERT_TRUE(session.Type("a"));
  int status = 0;
  ASSERT_TRUE(session.Wait(20000, &status)) << session.output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(stuck.WaitForJobs(2), (std::vector<std::string>{kSetup6, kSetup6}));
}

TEST(PrinterSetup, WhatCountsAsOnlyPrinterCommands) {
  struct Case {
    std::string bytes;
    SetupScan scan;
  };
  const Case cases[] = {
      {kSetup6, SetupScan::kCommands},
      {"\x1b"
       "E",
       SetupScan::kCommands},
      {"\x1b"
       "E\x1b&l1O\r\n\r\n",
       SetupScan::kCommands},
      {"\x1b(8U\x1b(s0p12h0T", SetupScan::kCommands},
      {"\x1b%-12345X", SetupScan::kCommands},
      {"\x1b*c5A\x1b*c+2.5b-1B", SetupScan::kCommands},
      {std::string("\x1b(s3W\x00\x41\xff\x1b"
                   "E",
                   10),
       SetupScan::kCommands},  // 3 data bytes
      {"", SetupScan::kPartial},
      {"\x1b", SetupScan::kPartial},
      {"\x1b&l2a", SetupScan::kPartial},
      {"\x1b(s10W12", SetupScan::kPartial},
      {"A", SetupScan::kText},
      {kSetup6 + "Report", SetupScan::kText},
      {"\x1b&l1O\x0c", SetupScan::kText},  // a form feed prints a page
      {"\t", SetupScan::kText},
      {std::string("\x00", 1), SetupScan::kText},
      {"\x1b\x1b", SetupScan::kText},
      {"\x1b&l1\x01", SetupScan::kText},
      {"@PJL ENTER LANGUAGE=PCL\r\n", SetupScan::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(ScanSetup(c.bytes), c.scan);
  }
}

TEST(PrinterSetup, TheStateFileIsReplacedWholeAndOnlyASetupIsTakenBack) {
  TempDir dir;
  SetupStore store(dir.path(), "socket://printer:9100");
  EXPECT_EQ(store.Load(), "");
  ASSERT_EQ(store.Store(kSetup6), 0);
  EXPECT_EQ(store.Load(), kSetup6);
  ASSERT_EQ(store.Store("\x1b"
                        "E"),
            0);
  EXPECT_EQ(store.Load(),
            "\x1b"
            "E");
  // Nothing of the writing is left beside it.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(store.Folder())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A state file that is not a setup (edited, cut short) is not sent.
  lpt1_test::WriteFile(store.Path(), "hello");
  EXPECT_EQ(store.Load(), "");
  lpt1_test::WriteFile(store.Path(), "\x1b&l2");
  EXPECT_EQ(store.Load(), "");
}

// Each printer is one key however its setting writes it, and the key's file
// stays inside the setups' folder whatever the key holds.
TEST(PrinterSetup, EachPrinterIsOneKeyAndOneFileInTheFolder) {
  struct Case {
    const char* setting;
    const char* key;
  };
  const Case cases[] = {
      {"socket://Laser.LAN", "socket://laser.lan:9100"},
      {"socket://laser.lan:9100/?timeout=5", "socket://laser.lan:9100"},
      {"socket://[::1]", "socket://[::1]:9100"},
      {"ipp://Laser.local/ipp/print", "ipp://laser.local:631/ipp/print"},
      {"ipps://laser.local:8631/ipp/print", "ipps://laser.local:8631/ipp/print"},
      {"lp", "lp"},
      {"lp:Office_Raw", "lp:Office_Raw"},
      {"/tmp/out.prn", ""},
      {"dir:/tmp/jobs", ""},
      {"null:", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string refusal;
    const std::optional<Lpt1Destination> destination = ParseLpt1Setting(c.setting, &refusal);
    ASSERT_TRUE(destination) << refusal;
    EXPECT_EQ(SetupKey(*destination), c.key);
  }
  const std::string long_path(300, 'a');
  for (const std::string& key :
       {std::string("ipp://h:631/../../x"), std::string("lp:.."),
        std::string("ipp://h:631/") + long_path, std::string("ipp://h:631/") + long_path + "b"}) {
    SCOPED_TRACE(key);
    const std::string name = SetupStore::SetupFileName(key);
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name.front(), '.');
  }
  EXPECT_NE(SetupStore::SetupFileName("ipp://h:631/" + long_path),
            SetupStore::SetupFileName("ipp://h:631/" + long_path + "b"));
  EXPECT_EQ(SetupStore::SetupFileName("socket://h:9100"), "socket%3A%2F%2Fh%3A9100");
}

TEST_F(Lpt1Test, TwoPrintersKeepASetupEach) {
  const std::string text = "text\r\n\x0c";
  const std::string portrait("\x1b&l2a0O\x1b(s0p10H\r\n", 17);
  Listener first;
  Listener second;
  EXPECT_EQ(Print(first.Address(), kSetup6), "");
  EXPECT_EQ(Print(second.Address(), portrait), "");
  // The same printer by another spelling of its address.
  EXPECT_EQ(Print(first.Address() + "/?timeout=5", text), "");
  EXPECT_EQ(Print(second.Address(), text), "");
  EXPECT_EQ(first.WaitForJobs(2), (std::vector<std::string>{kSetup6, kSetup6 + text}));
  EXPECT_EQ(second.WaitForJobs(2), (std::vector<std::string>{portrait, portrait + text}));
}

}  // namespace
}  // namespace kelm::host
