// The Linux host's system requests beyond the System contract that it
// shares with the simulated PC: the version setting, parse filename over
// the mapped drives, the environment and command tail, the trap handlers,
// console output and key reads on redirected descriptors, and child
// programs run as host processes (small /bin/sh scripts as the program
// files).
#include "platform/host/host_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/drives/host_paths.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/host/process/signals.h"
#include "platform/host/settings/host_settings.h"
#include "platform/host/terminal/host_display.h"
#include "tests/support/host_doubles.h"
#include "tests/support/standalone_host_files.h"

namespace kelm::host {
namespace {

using namespace testing_support;

TEST(HostSystemVersion, ParsesMajorDotMinor) {
  struct Case {
    const char* text;
    bool ok;
    int major;
    int minor;
  };
  const Case cases[] = {
      {"5.00", true, 5, 0},   {"2.00", true, 2, 0},   {"2.10", true, 2, 10},
      {"3.3", true, 3, 30},   {"10.05", true, 10, 5}, {"0.99", true, 0, 99},
      {"", false, 0, 0},      {"5", false, 0, 0},     {"5.", false, 0, 0},
      {".50", false, 0, 0},   {"5.000", false, 0, 0}, {"100.00", false, 0, 0},
      {"x.00", false, 0, 0},  {" 5.00", false, 0, 0}, {"5.00 ", false, 0, 0},
      {"-1.00", false, 0, 0}, {"5,00", false, 0, 0},  {"5.0a", false, 0, 0},
  };
  for (const Case& c : cases) {
    DosVersion version{9, 9};
    EXPECT_EQ(ParseDosVersion(c.text, &version), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(version.major, c.major) << c.text;
      EXPECT_EQ(version.minor, c.minor) << c.text;
    }
  }
  DosVersion version;
  EXPECT_FALSE(ParseDosVersion(nullptr, &version));
}

HostSystemSettings SettingsWith(const DriveMap& drives, const char* const* environment) {
  HostSystemSettings settings;
  settings.drives = drives;
  settings.environment = environment;
  return settings;
}

// A system and the files whose kernel runs its programs, on `drives`,
// without the process's own standard handles.
struct ExecRig {
  ExecRig(const DriveMap& drives, const char* const* environment, MachineServices& events)
      : files(FilesOn(drives), events),
        system(SettingsWith(drives, environment), events, &files.drivers(), &files) {}
  static HostFilesSettings FilesOn(const DriveMap& drives) {
    HostFilesSettings settings;
    settings.drives = drives;
    settings.standard_handles = false;
    return settings;
  }
  testing_support::StandaloneHostFiles files;
  HostSystem system;
};

TEST(HostSystemParseFilename, DrivesAreTheMappedOnes) {
  DriveMap drives;
  drives.Set(2, "/nonexistent/c");
  QuietServices console;
  HostSystem system(SettingsWith(drives, nullptr), console);
  struct Case {
    const char* text;
    Byte result;
    Byte drive;
  };
  const Case cases[] = {
      {" c:format.rpt LPT1:", 0x00, 3},
      {"Q:X", 0xFF, 17},
      {"*.RPT", 0x01, 0},
  };
  for (const Case& c : cases) {
    Byte fcb[kFcbSize] = {};
    const Byte* text = reinterpret_cast<const Byte*>(c.text);
    EXPECT_EQ(system.ParseFilename(&text, 0x01, fcb), c.result) << c.text;
    EXPECT_EQ(fcb[0], c.drive) << c.text;
  }
}

TEST(HostSystemEnvironment, BlockFromTheProcessEnvironment) {
  const std::string big = "BIG=" + std::string(kMaxEnvironmentBytes, 'x');
  const char* environment[] = {"PATH=/bin", "=bad",          "noequals",
                               big.c_str(), "COMSPEC=C:\\X", nullptr};
  QuietServices console;
  HostSystem system(SettingsWith(DriveMap(), environment), console);
  const Environment block = system.GetEnvironment();
  const std::string expected("PATH=/bin\0COMSPEC=C:\\X\0\0", 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data), block.size), expected);

  const char* none[] = {nullptr};
  HostSystem empty(SettingsWith(DriveMap(), none), console);
  EXPECT_EQ(empty.GetEnvironment().size, 2);
  EXPECT_EQ(empty.GetEnvironment().data[0], 0);
}

TEST(HostSystemEnvironment, CommandTailFromTheArguments) {
  const std::string long_argument(200, 'a');
  HostSystemSettings settings;
  settings.arguments = {"/C", long_argument};
  QuietServices console;
  HostSystem system(settings, console);
  const Byte* tail = system.CommandTail();
  ASSERT_EQ(tail[0], kMaxTailText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 1), 3), "/C ");
  EXPECT_EQ(tail[kMaxTailText + 1], 13);
}

TEST(HostSystemVectors, HandlersEnteredOnlyWhileTheirEntryIsInTheVector) {
  QuietServices console;
  HostSystem system(HostSystemSettings(), console);
  RecordingHandlers handlers;
  const FarPtr original = system.GetVector(kCriticalErrorVector);
  EXPECT_NE(original, system.HandlerEntry(kCriticalErrorVector));
  EXPECT_NE(system.HandlerEntry(kDivideVector), system.HandlerEntry(kOverflowVector));
  system.SetProgramHandlers(&handlers);
  EXPECT_EQ(system.TrapHandlers(kCriticalErrorVector), nullptr);
  system.RaiseCriticalError(CriticalError{});
  EXPECT_TRUE(handlers.faults.empty());

  system.SetVector(kCriticalErrorVector, system.HandlerEntry(kCriticalErrorVector));
  EXPECT_EQ(system.TrapHandlers(kCriticalErrorVector), &handlers);
  EXPECT_EQ(system.TrapHandlers(kDivideVector), nullptr);
  system.RaiseCriticalError(CriticalError{true, true, 2, fault::kWriteProtected});
  ASSERT_EQ(handlers.faults.size(), 1u);
  EXPECT_EQ(handlers.faults[0].code, fault::kWriteProtected);

  system.SetVector(kCriticalErrorVector, original);
  EXPECT_EQ(system.GetVector(kCriticalErrorVector), original);
  EXPECT_EQ(system.TrapHandlers(kCriticalErrorVector), nullptr);

  EXPECT_FALSE(system.GetBreakCheck());
  system.SetBreakCheck(true);
  EXPECT_TRUE(system.GetBreakCheck());
}

TEST(HostSystemConsole, RedirectedOutputAndInputAreTheDescriptors) {
  TempDir temp;
  QuietServices console;
  HostSystem system(HostSystemSettings(), console);
  const std::string out = temp / "out.txt";
  {
    const int fd = OpenAboveStandard(out, O_WRONLY | O_CREAT | O_TRUNC);
    RedirectedFd redirect(1, fd);
    close(fd);
    for (Byte byte : {Byte{'O'}, Byte{'K'}, Byte{7}, Byte{13}, Byte{10}})
      system.ConsoleOutput(byte);
  }
  EXPECT_EQ(ReadFile(out), "OK\a\r\n");

  const std::string in = temp / "in.txt";
  WriteFile(in, "Q");
  {
    const int fd = OpenAboveStandard(in, O_RDONLY);
    RedirectedFd redirect(0, fd);
    close(fd);
    EXPECT_EQ(system.FlushAndReadKey(), 'Q');
    EXPECT_EQ(system.FlushAndReadKey(), 0);  // the end of the input: no wait
  }
}

TEST(HostSystemConsole, KeysComeFromTheConsoleWhenStandardInputIsIt) {
  ScriptedConsole console;
  console.keys = {0x1E61};
  HostSystem system(HostSystemSettings(), console);
  system.FlushKeyboard();
  EXPECT_TRUE(console.keys.empty());
  console.keys = {0x1E61};
  // FlushAndReadKey discards what waits first: the scripted console then
  // has no key and answers Ctrl-Break, whose character is 0.
  EXPECT_EQ(system.FlushAndReadKey(), 0);
}

// Exec of small /bin/sh scripts placed in drive C:.
class HostSystemExec : public testing::Test {
 protected:
  HostSystemExec() {
    mkdir(drive_c_.c_str(), 0755);
    drives_.Set(2, drive_c_);
    record_ = "RECORD=" + (temp_ / "record");
    environment_ = {record_.c_str(), "KELM_TEST=yes", "SPACES=a b  c", nullptr};
    rig_ = std::make_unique<ExecRig>(drives_, environment_.data(), console_);
    system_ = &rig_->system;
    console_.system = system_;
    EXPECT_TRUE(system_->ResizeProgramMemory(0x1300).ok());
  }

  void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    WriteFile(drive_c_ + "/" + name, "#!/bin/sh\n" + body, mode);
  }

  DosResult Run(const char* path, const std::string& tail_text) {
    std::vector<Byte> tail(tail_text.size() + 2);
    tail[0] = static_cast<Byte>(tail_text.size());
    std::memcpy(tail.data() + 1, tail_text.data(), tail_text.size());
    tail.back() = 13;
    ExecParameters parameters;
    parameters.command_tail = tail.data();
    return system_->Exec(path, parameters);
  }

  TempDir temp_;
  std::string drive_c_ = temp_ / "c";
  DriveMap drives_;
  std::string record_;
  std::vector<const char*> environment_;
  // The machine's side, the end of a child among it.
  ScriptedConsole console_;
  std::unique_ptr<ExecRig> rig_;
  HostSystem* system_ = nullptr;
};

constexpr const char kRecorder[] =
    "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;"
    "  printf 'test=%s\\nspaces=%s\\nhome=%s\\n' \"$KELM_TEST\" \"$SPACES\" \"${HOME-unset}\"; }"
    " > \"$RECORD\"\nexit 7\n";

TEST_F(HostSystemExec, RunsTheProgramWithTheTailAsOneArgument) {
  Script("COMMAND.COM", kRecorder);
  const DosResult run = Run("C:\\command.com", "/C Copy c:\\format.rpt LPT1:");
  ASSERT_TRUE(run.ok()) << run.error;
  EXPECT_EQ(system_->ChildReturnCode(), 7);
  EXPECT_EQ(ReadFile(temp_ / "record"),
            "argc=1\narg=/C Copy c:\\format.rpt LPT1:\ntest=yes\nspaces=a b  c\nhome=unset\n");
  EXPECT_EQ(console_.suspended, 1);
  EXPECT_EQ(console_.resumed, 1);

  ASSERT_TRUE(Run("\\COMMAND.COM", "").ok());
  EXPECT_EQ(ReadFile(temp_ / "record"), "argc=0\ntest=yes\nspaces=a b  c\nhome=unset\n");
}

TEST(HostSystemExecEnvironment, TheChildGetsEntriesTheDosBlockHadNoRoomFor) {
  TempDir temp;
  const std::string drive_c = temp / "c";
  mkdir(drive_c.c_str(), 0755);
  WriteFile(drive_c + "/COMMAND.COM", std::string("#!/bin/sh\n") + kRecorder, 0755);
  DriveMap drives;
  drives.Set(2, drive_c);
  // BIG fills the block to 4 bytes short of its 32 KB: RECORD and KELM_TEST
  // are left out of it.
  const std::string spaces = "SPACES=a b  c";
  const std::string big =
      "BIG=" + std::string(kMaxEnvironmentBytes - (spaces.size() + 1) - 5 - 4, 'x');
  const std::string record = "RECORD=" + (temp / "record");
  const char* environment[] = {spaces.c_str(), big.c_str(), record.c_str(), "KELM_TEST=yes",
                               nullptr};
  ScriptedConsole console;
  ExecRig rig(drives, environment, console);
  HostSystem& system = rig.system;
  ASSERT_TRUE(system.ResizeProgramMemory(0x1300).ok());
  const Environment block = system.GetEnvironment();
  const std::string dos(reinterpret_cast<const char*>(block.data), block.size);
  EXPECT_EQ(dos, spaces + '\0' + big + '\0' + '\0');

  const Byte empty_tail[] = {0, 13};
  ExecParameters parameters;
  parameters.command_tail = empty_tail;
  ASSERT_TRUE(system.Exec("C:\\COMMAND.COM", parameters).ok());
  EXPECT_EQ(ReadFile(temp / "record"), "argc=0\ntest=yes\nspaces=a b  c\nhome=unset\n");
}

// COMSPEC past the 32 KB of the DOS block: the program finds no COMSPEC and
// runs its default interpreter; the line at the end says which entry was
// left out and why, also when the run succeeded. Another entry left out is
// told only on a failure that has no other reason.
TEST(HostSystemExecEnvironment, AnEntryLeftOutOfTheDosBlockIsNamedAtTheEnd) {
  TempDir temp;
  const std::string drive_c = temp / "c";
  mkdir(drive_c.c_str(), 0755);
  WriteFile(drive_c + "/COMMAND.COM", "#!/bin/sh\nexit 0\n", 0755);
  DriveMap drives;
  drives.Set(2, drive_c);
  const std::string big = "BIG=" + std::string(kMaxEnvironmentBytes - 8, 'x');
  const Byte empty_tail[] = {0, 13};
  ExecParameters parameters;
  parameters.command_tail = empty_tail;
  const std::string name = program_invocation_short_name;

  const char* with_comspec[] = {big.c_str(), "COMSPEC=C:\\KELMCMD.COM", nullptr};
  ScriptedConsole console;
  ExecRig rig(drives, with_comspec, console);
  HostSystem& system = rig.system;
  ASSERT_TRUE(system.ResizeProgramMemory(0x1300).ok());
  EXPECT_EQ(system.ReasonLine(0), "");
  ASSERT_TRUE(system.Exec("\\COMMAND.COM", parameters).ok());
  const std::string told = name +
                           ": COMSPEC: left out of the DOS environment: with it the block would "
                           "pass 32768 bytes, as much as DOS keeps; the interpreter was "
                           "\\COMMAND.COM\n";
  EXPECT_EQ(system.ReasonLine(0), told);
  system.NoteHostReason("a host reason");
  EXPECT_EQ(system.ReasonLine(3), told.substr(0, told.size() - 1) + "; a host reason\n");

  const char* without_comspec[] = {big.c_str(), "RECORD=x", nullptr};
  ExecRig other_rig(drives, without_comspec, console);
  HostSystem& other = other_rig.system;
  ASSERT_TRUE(other.ResizeProgramMemory(0x1300).ok());
  ASSERT_TRUE(other.Exec("\\COMMAND.COM", parameters).ok());
  EXPECT_EQ(other.ReasonLine(0), "");
  EXPECT_EQ(other.ReasonLine(1), name +
                                     ": RECORD: left out of the DOS environment: with it the "
                                     "block would pass 32768 bytes, as much as DOS keeps\n");
  other.NoteHostReason("a host reason");
  EXPECT_EQ(other.ReasonLine(1), name + ": a host reason\n");
}

TEST_F(HostSystemExec, WhatIsHeldForTheChildIsLetGoOnceItHasEnded) {
  Script("COMMAND.COM", "test -e \"$RECORD\" && exit 1; exit 0\n");
  int after = 0;
  console_.after_child = [&] {
    ++after;
    WriteFile(temp_ / "record", "");  // the child has ended: it did not see this
  };
  ;
  ASSERT_TRUE(Run("C:\\COMMAND.COM", "").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 0);
  EXPECT_EQ(after, 1);
}

TEST_F(HostSystemExec, ReturnCodeOfAChildEndedByASignal) {
  Script("KILLED", "kill -TERM $$\n");
  ASSERT_TRUE(Run("C:\\KILLED", "").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 128 + SIGTERM);
}

TEST_F(HostSystemExec, ProgramFileLinkedFromOutsideTheDriveRuns) {
  WriteFile(temp_ / "interpreter", std::string("#!/bin/sh\n") + kRecorder, 0755);
  symlink((temp_ / "interpreter").c_str(), (drive_c_ + "/COMMAND.COM").c_str());
  ASSERT_TRUE(Run("C:\\COMMAND.COM", "/C EXIT").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 7);
  EXPECT_NE(ReadFile(temp_ / "record").find("arg=/C EXIT\n"), std::string::npos);
}

TEST_F(HostSystemExec, RefusalsAreTheDosErrors) {
  Script("NOEXEC.COM", "exit 0\n", 0644);
  WriteFile(drive_c_ + "/GARBAGE.EXE", std::string("\x01\x02\x03 not a program\n"), 0755);
  struct Case {
    const char* path;
    std::uint16_t error;
  };
  // The refusals both backends give are the System contract's; these are
  // the host's own files.
  const Case cases[] = {
      {"C:\\NOEXEC.COM", dos::kAccessDenied},
      {"C:\\GARBAGE.EXE", dos::kBadFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.path, "/C EXIT").error, c.error) << c.path;
    EXPECT_EQ(console_.suspended, c.error == dos::kBadFormat ? 1 : 0) << c.path;
  }
  EXPECT_EQ(system_->ChildReturnCode(), 0);  // no child has run
}

// Each refusal names the program and says why, for the line at the end of
// a run that failed: what the drive's folder holds, or what the path is.
TEST_F(HostSystemExec, RefusalsNameTheProgramAndTheReason) {
  Script("NOEXEC.COM", "exit 0\n", 0644);
  WriteFile(drive_c_ + "/GARBAGE.EXE", std::string("\x01\x02\x03 not a program\n"), 0755);
  mkdir((drive_c_ + "/SUB").c_str(), 0755);
  struct Case {
    const char* path;
    std::uint16_t error;
    std::string reason;
  };
  const Case cases[] = {
      {"C:\\NOEXEC.COM", dos::kAccessDenied,
       "C:\\NOEXEC.COM: " + drive_c_ + "/NOEXEC.COM: not an executable file"},
      {"C:\\SUB", dos::kAccessDenied, "C:\\SUB: " + drive_c_ + "/SUB: not an executable file"},
      {"C:\\NONE.COM", dos::kFileNotFound,
       "C:\\NONE.COM: " + drive_c_ + "/NONE.COM: No such file or directory"},
      {"C:\\GARBAGE.EXE", dos::kBadFormat,
       "C:\\GARBAGE.EXE: " + drive_c_ + "/GARBAGE.EXE: Exec format error"},
      {"C:\\NODIR\\X.COM", dos::kPathNotFound,
       "C:\\NODIR\\X.COM: no such folder on KELM_DRIVE_C=" + drive_c_},
      {"Q:\\X.COM", dos::kPathNotFound, "Q:\\X.COM: KELM_DRIVE_Q unset"},
      {"C:\\A<B.COM", dos::kFileNotFound, "C:\\A<B.COM: not a DOS path"},
      {"C:\\A<B\\X.COM", dos::kPathNotFound, "C:\\A<B\\X.COM: not a DOS path"},
      {"LPT1", dos::kFileNotFound, "LPT1: names a device"},
  };
  const std::string name = program_invocation_short_name;
  for (const Case& c : cases) {
    system_->NoteHostReason("");
    EXPECT_EQ(Run(c.path, "").error, c.error) << c.path;
    EXPECT_EQ(system_->ReasonLine(1), name + ": " + c.reason + "\n") << c.path;
  }
}

// How much memory a child needs, and that its blocks come back, is the
// System contract's; the host refuses before it gives the terminal away.
TEST_F(HostSystemExec, NoMemoryForTheChildKeepsTheTerminal) {
  Script("COMMAND.COM", "exit 3\n");
  ASSERT_TRUE(system_->ResizeProgramMemory(MemoryArena::kTop - system_->ProgramSegment()).ok());
  EXPECT_EQ(Run("C:\\COMMAND.COM", "").error, dos::kNotEnoughMemory);
  EXPECT_EQ(console_.suspended, 0);
  EXPECT_EQ(console_.resumed, 0);
}

// A child program does not outlive the process that runs it, however that
// ends: it is sent SIGTERM (an end request for kelm's interpreter, which
// gives its job up). The process running the child is killed outright
// here; this test process takes the orphan (as a subreaper) to see its end.
TEST_F(HostSystemExec, AChildIsSentSigtermWhenItsParentEnds) {
  // The child says its pid, then waits for input that never comes.
  Script("WAITER", "echo $$ >\"$RECORD\"\nexec cat >/dev/null\n");
  int never[2];
  ASSERT_EQ(pipe(never), 0);
  ASSERT_EQ(mkfifo((temp_ / "record").c_str(), 0600), 0);
  const int record = open((temp_ / "record").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(record, 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::fflush(nullptr);
  const pid_t parent = fork();
  if (parent == 0) {
    dup2(never[0], STDIN_FILENO);
    (void)Run("C:\\WAITER", "");
    _exit(0);
  }
  close(never[0]);
  // The child has started when its pid comes through the record, a FIFO.
  pid_t child = 0;
  pollfd said{record, POLLIN, 0};
  if (poll(&said, 1, 10000) == 1) {
    char text[32] = {};
    if (read(record, text, sizeof text - 1) > 0) child = static_cast<pid_t>(std::atoi(text));
  }
  close(record);
  ASSERT_GT(child, 0) << "the child did not start";
  kill(parent, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  // The child is this process's now; it ends at once, or never.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  pollfd ended{pidfd, POLLIN, 0};
  const bool child_ended = poll(&ended, 1, 10000) == 1;
  close(pidfd);
  if (!child_ended) kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  close(never[1]);
  ASSERT_TRUE(child_ended) << "the child outlived the process that ran it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
}  // namespace kelm::host
