// The simulated PC's system side: load-and-execute with an in-process
// child, the end of a process, faults entering the program's handler or
// failing with 83, traps, and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/sim_pc.h"

namespace kelm::sim {
namespace {

std::uint16_t Handle(const DosResult& result) { return static_cast<std::uint16_t>(result.value); }

// Handlers that record what they were given; a critical error either
// returns (the request then fails with 83) or ends the program as the real
// handler does.
class RecordingHandlers final : public ProgramHandlers {
 public:
  explicit RecordingHandlers(System* end_with = nullptr) : end_with_(end_with) {}
  void CriticalErrorTrap(const CriticalError& fault) override {
    faults.push_back(fault);
    if (end_with_ != nullptr) end_with_->Terminate(0);
  }
  void DivideErrorTrap(FarPtr where) override {
    traps.push_back("divide " + std::to_string(where));
  }
  void OverflowTrap(FarPtr where) override { traps.push_back("overflow " + std::to_string(where)); }
  void EndRequest(int signal) override { traps.push_back("end " + std::to_string(signal)); }

  std::vector<CriticalError> faults;
  std::vector<std::string> traps;

 private:
  System* end_with_;
};

void InstallHandlers(SimPc& pc, ProgramHandlers& handlers) {
  pc.SetProgramHandlers(&handlers);
  for (std::uint8_t v : {kDivideVector, kOverflowVector, kCriticalErrorVector}) {
    pc.SetVector(v, pc.HandlerEntry(v));
  }
}

std::vector<Byte> Tail(const std::string& text) {
  std::vector<Byte> tail;
  tail.reserve(text.size() + 2);
  tail.push_back(static_cast<Byte>(text.size()));
  for (char c : text) tail.push_back(static_cast<Byte>(c));
  tail.push_back(13);
  return tail;
}

struct ExecFixture : ::testing::Test {
  // The program has given memory back for the child, as it must.
  ExecFixture() {
    pc.WriteFile("C:\\COMMAND.COM", "MZ");
    EXPECT_TRUE(pc.ResizeProgramMemory(0x1000).ok());
  }
  DosResult Run(const char* path, const std::string& text = "/C Copy c:\\format.rpt LPT1:") {
    tail = Tail(text);
    ExecParameters parameters;
    parameters.command_tail = tail.data();
    parameters.fcb1 = fcb1;
    parameters.fcb2 = fcb2;
    return pc.Exec(path, parameters);
  }
  SimPc pc;
  std::vector<Byte> tail;
  Byte fcb1[kFcbSize] = {0, 'C', 'O', 'P', 'Y', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  Byte fcb2[kFcbSize] = {};
};

TEST_F(ExecFixture, TheChildRunsWithItsOwnTailAndInheritedHandlesAndItsEndIsCaught) {
  const DosResult file = pc.Create("C:\\SHARED.TXT", 0);
  ASSERT_TRUE(file.ok());
  std::string child_tail;
  pc.SetChild([&](Machine& child, const ExecCall& call) -> int {
    const Byte* t = child.system.CommandTail();
    child_tail.assign(reinterpret_cast<const char*>(t + 1), t[0]);
    EXPECT_EQ(t[t[0] + 1], 13);
    EXPECT_EQ(call.path, "c:\\command.com");
    const Byte text[] = {'h', 'i'};
    EXPECT_EQ(child.files.Write(Handle(file), text, 2).value, 2u);
    child.system.ConsoleOutput('!');
    child.system.Terminate(3);
    return 0;  // not reached
  });
  const DosResult ran = Run("c:\\command.com");
  ASSERT_TRUE(ran.ok()) << ran.error;
  EXPECT_EQ(child_tail, "/C Copy c:\\format.rpt LPT1:");
  EXPECT_EQ(pc.ChildReturnCode(), 3);
  EXPECT_EQ(pc.ChildStatuses(), std::vector<int>{3});
  EXPECT_EQ(pc.CommandTail()[0], 0);  // the program's own tail again
  EXPECT_EQ(pc.RowText(0), "!");
  EXPECT_FALSE(pc.InChild());
  ASSERT_EQ(pc.ExecCalls().size(), 1u);
  const ExecCall& call = pc.ExecCalls()[0];
  EXPECT_EQ(call.tail, Tail("/C Copy c:\\format.rpt LPT1:"));
  EXPECT_EQ(call.tail[0], 27);
  EXPECT_EQ(call.fcb1, std::vector<Byte>(fcb1, fcb1 + kFcbSize));
  EXPECT_EQ(call.environment, 0);
  // The shared handle kept the child's position: both writes are there.
  const Byte more[] = {'!'};
  ASSERT_TRUE(pc.Write(Handle(file), more, 1).ok());
  ASSERT_TRUE(pc.Close(Handle(file)).ok());
  EXPECT_EQ(pc.FileBytes("C:\\SHARED.TXT"), "hi!");
  const std::vector<std::string> exec = pc.CallsStartingWith("Exec(");
  EXPECT_EQ(exec, std::vector<std::string>{"Exec(c:\\command.com)"});
}

TEST_F(ExecFixture, AChildThatReturnsGivesItsStatusAndItsVector24IsUndone) {
  pc.SetChild([](Machine& child, const ExecCall&) {
    child.system.SetVector(kCriticalErrorVector, child.system.HandlerEntry(kCriticalErrorVector));
    return 0x1FF;  // only the low byte is the return code
  });
  const FarPtr before = pc.GetVector(kCriticalErrorVector);
  ASSERT_TRUE(Run("C:\\COMMAND.COM", "").ok());
  EXPECT_EQ(pc.ChildReturnCode(), 0xFF);
  EXPECT_EQ(pc.GetVector(kCriticalErrorVector), before);
  EXPECT_EQ(pc.ExecCalls()[0].tail, (std::vector<Byte>{0, 13}));
}

// A child that waits for a key the test never types: the exception reaches
// the test only once the child has ended as DOS ends one, so that the
// machine is the program's again.
TEST_F(ExecFixture, AChildThatWaitsForAKeyNeverTypedEndsBeforeTheTestHearsOfIt) {
  const DosResult parents = pc.Create("C:\\PARENT.TXT", 0);
  ASSERT_TRUE(parents.ok());
  pc.SetChild([](Machine& child, const ExecCall&) {
    EXPECT_TRUE(child.files.Create("C:\\CHILD.TXT", 0).ok());
    child.system.SetVector(kCriticalErrorVector, child.system.HandlerEntry(kCriticalErrorVector));
    (void)child.keyboard.ReadKey(false);
    return 0;
  });
  const FarPtr vector24 = pc.GetVector(kCriticalErrorVector);
  EXPECT_THROW((void)Run("C:\\COMMAND.COM"), KeyboardExhausted);
  EXPECT_FALSE(pc.InChild());
  EXPECT_EQ(pc.OpenHandles(), std::vector<int>{Handle(parents)}) << "the child's file is closed";
  EXPECT_EQ(pc.GetVector(kCriticalErrorVector), vector24);
  // Its memory is given back, and the next child runs.
  pc.SetChild([](Machine&, const ExecCall&) { return 4; });
  ASSERT_TRUE(Run("C:\\COMMAND.COM").ok());
  EXPECT_EQ(pc.ChildReturnCode(), 4);
  EXPECT_EQ(pc.OpenHandles(), std::vector<int>{Handle(parents)});
}

TEST_F(ExecFixture, RefusalsCarryTheirDosCodes) {
  pc.MakeDirectory("C:\\DOS");
  int children = 0;
  pc.SetChild([&](Machine&, const ExecCall&) { return ++children, 0; });
  struct Case {
    const char* what;
    const char* path;
    std::uint16_t injected;
    std::uint16_t error;
  } const cases[] = {
      {"missing file", "C:\\NOSUCH.COM", 0, dos::kFileNotFound},
      {"missing directory", "C:\\NODIR\\COMMAND.COM", 0, dos::kPathNotFound},
      {"a directory", "C:\\DOS", 0, dos::kAccessDenied},
      {"unmapped drive", "Q:\\COMMAND.COM", 0, dos::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.path).error, c.error) << c.what;
  }
  for (const std::uint16_t injected : std::initializer_list<std::uint16_t>{2, 3, 5, 8, 10, 11}) {
    pc.SetExecError(injected);
    EXPECT_EQ(Run("C:\\COMMAND.COM").error, injected);
  }
  EXPECT_EQ(pc.Fired(Fault::kExecError), 6);
  EXPECT_EQ(children, 0);
  EXPECT_EQ(pc.ExecCalls().size(), 10u);
}

TEST(SimExecTest, AProgramThatKeepsAllItsMemoryLeavesNoneForTheChild) {
  SimPc pc;
  pc.WriteFile("C:\\COMMAND.COM", "MZ");
  const std::vector<Byte> tail = Tail("");
  ExecParameters parameters;
  parameters.command_tail = tail.data();
  EXPECT_EQ(pc.Exec("C:\\COMMAND.COM", parameters).error, dos::kNotEnoughMemory);
  ASSERT_TRUE(pc.ResizeProgramMemory(0x1000).ok());
  parameters.environment = 0x1234;
  EXPECT_EQ(pc.Exec("C:\\COMMAND.COM", parameters).error, dos::kBadEnvironment);
  parameters.environment = 0;
  ASSERT_TRUE(pc.Exec("C:\\COMMAND.COM", parameters).ok());
  // The child's memory is given back: the program can grow to all again.
  const DosResult all = pc.ResizeProgramMemory(0xFFFF);
  ASSERT_EQ(all.error, dos::kNotEnoughMemory);
  EXPECT_EQ(all.value, pc.ProgramMemory());
}

TEST(SimProcessTest, TerminationIsCaughtByTheHarness) {
  SimPc pc;
  EXPECT_EQ(pc.RunProgram([](Machine& m) { m.system.Terminate(7); }), 7);
  EXPECT_EQ(pc.ExitStatus(), 7);
  EXPECT_FALSE(pc.EndedDos1());
  SimPc old;
  EXPECT_EQ(old.RunProgram([](Machine& m) { m.system.TerminateDos1(); }), 0);
  EXPECT_TRUE(old.EndedDos1());
  SimPc returns;
  EXPECT_EQ(returns.RunProgram([](Machine&) {}), SimPc::kReturned);
  EXPECT_FALSE(returns.ExitStatus().has_value());
}

TEST(SimProcessTest, TheSetupFileReachesTheDiskInOneWriteAfterTheCut) {
  SimPc pc;
  pc.WriteFile("C:\\FORMAT.RPT", "an older and longer setup line");
  const std::string line = "\x1b&l2a0O\x1b(s0p10H\r\n";
  pc.RunProgram([&](Machine& m) {
    const DosResult file = m.files.Open("C:\\FORMAT.RPT", open_mode::kWrite);
    ASSERT_TRUE(file.ok());
    (void)m.files.Write(Handle(file), nullptr, 0);
    (void)m.files.Write(Handle(file), reinterpret_cast<const Byte*>(line.data()), 17);
    (void)m.files.Seek(Handle(file), 0, SeekFrom::kEnd);
    (void)m.files.Close(Handle(file));
    m.system.Terminate(0);
  });
  EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), line);
  EXPECT_EQ(pc.Calls(),
            (std::vector<std::string>{"Open(C:\\FORMAT.RPT,1)", "Write(5,0)", "Write(5,17)",
                                      "Seek(5,0,2)", "Close(5)", "Terminate(0)"}));
  EXPECT_TRUE(pc.OpenHandles().empty());
}

// A fault of a drive or the printer, and the request that meets it.
struct FaultCase {
  const char* what;
  std::function<void(SimPc&)> set;
  std::function<DosResult(SimPc&)> request;
  Fault counter;
  CriticalError fault;
};

std::vector<FaultCase> FaultCases() {
  auto create = [](SimPc& pc) { return pc.Create("C:\\FORMAT.RPT", 0); };
  auto open_a = [](SimPc& pc) { return pc.Open("A:\\FORMAT.RPT", open_mode::kWrite); };
  auto print = [](SimPc& pc) {
    const DosResult lpt = pc.Open("LPT1:", open_mode::kWrite);
    const Byte byte = 'x';
    return pc.Write(Handle(lpt), &byte, 1);
  };
  return {
      {"write-protected",
       [](SimPc& pc) { pc.SetWriteProtected('C'); },
       create,
       Fault::kWriteProtected,
       {true, true, 2, fault::kWriteProtected}},
      {"not ready",
       [](SimPc& pc) { pc.SetDriveNotReady('A'); },
       open_a,
       Fault::kNotReady,
       {true, false, 0, fault::kNotReady}},
      {"unknown medium",
       [](SimPc& pc) { pc.SetUnknownMedium('A'); },
       open_a,
       Fault::kUnknownMedium,
       {true, false, 0, fault::kUnknownMedium}},
      {"general failure",
       [](SimPc& pc) { pc.SetGeneralFailure('C'); },
       create,
       Fault::kGeneralFailure,
       {true, true, 2, fault::kGeneralFailure}},
      {"out of paper",
       [](SimPc& pc) { pc.SetPrinterFault(fault::kOutOfPaper); },
       print,
       Fault::kPrinter,
       {false, true, 0, fault::kOutOfPaper}},
      {"printer write fault",
       [](SimPc& pc) { pc.SetPrinterFault(fault::kWriteFault); },
       print,
       Fault::kPrinter,
       {false, true, 0, fault::kWriteFault}},
      {"printer not ready",
       [](SimPc& pc) { pc.SetPrinterFault(fault::kNotReady); },
       print,
       Fault::kPrinter,
       {false, true, 0, fault::kNotReady}},
  };
}

TEST(SimFaultTest, AFaultEntersTheInstalledHandlerWhichEndsTheProgram) {
  for (const FaultCase& c : FaultCases()) {
    SimPc pc;
    c.set(pc);
    RecordingHandlers handlers(&pc);
    const int status = pc.RunProgram([&](Machine&) {
      InstallHandlers(pc, handlers);
      (void)c.request(pc);
      ADD_FAILURE() << c.what << ": the request went on after the handler";
    });
    EXPECT_EQ(status, 0) << c.what;
    ASSERT_EQ(handlers.faults.size(), 1u) << c.what;
    const CriticalError& got = handlers.faults[0];
    EXPECT_EQ(got.disk, c.fault.disk) << c.what;
    EXPECT_EQ(got.writing, c.fault.writing) << c.what;
    EXPECT_EQ(got.code, c.fault.code) << c.what;
    if (c.fault.disk) {
      EXPECT_EQ(got.drive, c.fault.drive) << c.what;
    }
    EXPECT_EQ(pc.Fired(c.counter), 1) << c.what;
  }
}

TEST(SimFaultTest, AFaultFailsWith83WhenTheHandlerReturnsOrIsNotInstalled) {
  for (const FaultCase& c : FaultCases()) {
    SimPc pc;
    pc.AddDrive('A');
    c.set(pc);
    EXPECT_EQ(c.request(pc).error, dos::kFailOnInt24) << c.what << " (system vector)";
    EXPECT_TRUE(pc.CriticalErrors().empty()) << c.what;

    RecordingHandlers returning;
    InstallHandlers(pc, returning);
    EXPECT_EQ(c.request(pc).error, dos::kFailOnInt24) << c.what << " (handler returns)";
    EXPECT_EQ(returning.faults.size(), 1u) << c.what;
    EXPECT_EQ(pc.Fired(c.counter), 2) << c.what;
  }
}

TEST(SimFaultTest, ARefusedRequestFailsWithItsCodeAndIsCounted) {
  struct Case {
    const char* what;
    std::function<void(SimPc&)> set;
    std::function<DosResult(SimPc&, std::uint16_t)> request;
    Fault counter;
    std::uint16_t error, extended;
  } const cases[] = {
      {"refused seek", [](SimPc& pc) { pc.SetSeekError(dos::kInvalidHandle); },
       [](SimPc& pc, std::uint16_t h) { return pc.Seek(h, 0, SeekFrom::kEnd); },
       Fault::kRefusedSeek, dos::kInvalidHandle, dos::kInvalidHandle},
      {"refused close", [](SimPc& pc) { pc.SetCloseError(dos::kAccessDenied); },
       [](SimPc& pc, std::uint16_t h) { return pc.Close(h); }, Fault::kRefusedClose,
       dos::kAccessDenied, dos::kAccessDenied},
      {"refused write", [](SimPc& pc) { pc.SetWriteError(dos::kAccessDenied); },
       [](SimPc& pc, std::uint16_t h) { return pc.Write(h, nullptr, 0); }, Fault::kRefusedWrite,
       dos::kAccessDenied, dos::kAccessDenied},
      {"no free handle", [](SimPc& pc) { pc.SetNoFreeHandles(true); },
       [](SimPc& pc, std::uint16_t) { return pc.Open("C:\\OLD.TXT", open_mode::kRead); },
       Fault::kNoFreeHandles, dos::kTooManyOpenFiles, dos::kTooManyOpenFiles},
      {"no directory entry", [](SimPc& pc) { pc.SetNoDirectoryEntry(true); },
       [](SimPc& pc, std::uint16_t) { return pc.Create("C:\\NEW.TXT", 0); },
       Fault::kNoDirectoryEntry, dos::kAccessDenied, dos::kCannotMake},
      {"held by another process", [](SimPc& pc) { pc.HoldFile("C:\\OLD.TXT"); },
       [](SimPc& pc, std::uint16_t) { return pc.Open("C:\\OLD.TXT", open_mode::kWrite); },
       Fault::kSharingViolation, dos::kAccessDenied, dos::kSharingViolation},
  };
  for (const Case& c : cases) {
    SimPc pc;
    pc.WriteFile("C:\\OLD.TXT", "old");
    const DosResult file = pc.Open("C:\\OLD.TXT", open_mode::kReadWrite);
    ASSERT_TRUE(file.ok());
    c.set(pc);
    const DosResult result = c.request(pc, Handle(file));
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(pc.ExtendedError(), c.extended) << c.what;
    EXPECT_EQ(pc.Fired(c.counter), 1) << c.what;
    EXPECT_EQ(pc.FileBytes("C:\\OLD.TXT"), "old") << c.what;
  }
}

TEST(SimFaultTest, AFullDiskCutsTheWriteAndLaterOnesToNothing) {
  SimPc pc;
  pc.SetDiskFullAfter('C', 10);
  const DosResult file = pc.Create("C:\\FORMAT.RPT", 0);
  ASSERT_TRUE(file.ok());
  const Byte bytes[17] = {};
  EXPECT_EQ(pc.Write(Handle(file), bytes, 17).value, 10u);
  const DosResult none = pc.Write(Handle(file), bytes, 17);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value, 0u);
  EXPECT_EQ(pc.Fired(Fault::kDiskFull), 2);
  EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT").size(), 10u);
}

TEST(SimFaultTest, ThePrinterReceivesTheBytesWhenItIsFine) {
  SimPc pc;
  const DosResult lpt = pc.Open("lpt1", open_mode::kWrite);
  ASSERT_TRUE(lpt.ok());
  EXPECT_NE(pc.GetDeviceInfo(Handle(lpt)).value & device_info::kCharacterDevice, 0u);
  ASSERT_EQ(pc.Write(Handle(lpt),
                     reinterpret_cast<const Byte*>("\x1b"
                                                   "E"),
                     2)
                .value,
            2u);
  const DosResult prn = pc.Open("C:\\ANY\\..\\PRN.TXT", open_mode::kWrite);
  ASSERT_TRUE(prn.ok());
  ASSERT_EQ(pc.Write(Handle(prn), reinterpret_cast<const Byte*>("x"), 1).value, 1u);
  EXPECT_EQ(pc.PrinterBytes(),
            "\x1b"
            "Ex");
}

TEST(SimTrapTest, TrapsEnterTheProgramOnlyWhileItsEntryIsInTheVector) {
  SimPc pc;
  RecordingHandlers handlers;
  pc.RaiseDivideError(MakeFarPtr(1, 2));
  EXPECT_EQ(pc.SystemTraps(), 1);
  InstallHandlers(pc, handlers);
  EXPECT_NE(pc.HandlerEntry(kDivideVector), pc.HandlerEntry(kOverflowVector));
  EXPECT_NE(pc.HandlerEntry(kDivideVector), pc.SystemVector(kDivideVector));
  EXPECT_NE(pc.SystemVector(kDivideVector), pc.SystemVector(kCriticalErrorVector));
  pc.RaiseDivideError(MakeFarPtr(1, 2));
  pc.RaiseOverflow(MakeFarPtr(3, 4));
  pc.SetVector(kOverflowVector, pc.SystemVector(kOverflowVector));
  pc.RaiseOverflow(MakeFarPtr(3, 4));
  EXPECT_EQ(handlers.traps,
            (std::vector<std::string>{"divide " + std::to_string(MakeFarPtr(1, 2)),
                                      "overflow " + std::to_string(MakeFarPtr(3, 4))}));
  EXPECT_EQ(pc.SystemTraps(), 2);
}

TEST(SimMemoryTest, ResizeAnswersAsTheArenaDoes) {
  SimSettings settings;
  settings.program_paragraphs = 0x2000;
  SimPc pc(settings);
  EXPECT_EQ(pc.ProgramMemory(), 0x2000);
  ASSERT_TRUE(pc.ResizeProgramMemory(0x1000).ok());
  EXPECT_EQ(pc.ProgramMemory(), 0x2000);  // as loaded
  const DosResult refused = pc.ResizeProgramMemory(0xFFFF);
  EXPECT_EQ(refused.error, dos::kNotEnoughMemory);
  EXPECT_GT(refused.value, 0x2000u);
  pc.SetArenaDestroyed(true);
  EXPECT_EQ(pc.ResizeProgramMemory(0x1000).error, dos::kArenaTrashed);
  pc.SetArenaDestroyed(false);
  pc.SetResizeError(dos::kInvalidBlock);
  EXPECT_EQ(pc.ResizeProgramMemory(0x1000).error, dos::kInvalidBlock);
  EXPECT_EQ(pc.Fired(Fault::kArena), 2);
}

TEST(SimSystemTest, EnvironmentVersionAndBreakCheckAreAsSet) {
  SimSettings settings;
  settings.environment = {"PATH=C:\\", "COMSPEC=D:\\SHELL.COM"};
  settings.version = DosVersion{2, 10};
  settings.break_check = true;
  settings.command_tail = "/X";
  SimPc pc(settings);
  const Environment env = pc.GetEnvironment();
  const char expected[] = "PATH=C:\\\0COMSPEC=D:\\SHELL.COM\0";
  ASSERT_EQ(env.size, sizeof expected);
  EXPECT_EQ(std::memcmp(env.data, expected, sizeof expected), 0);
  EXPECT_EQ(pc.Version().major, 2);
  EXPECT_EQ(pc.Version().minor, 10);
  EXPECT_TRUE(pc.GetBreakCheck());
  pc.SetBreakCheck(false);
  EXPECT_FALSE(pc.BreakCheckSetting());
  EXPECT_EQ(pc.CommandTail()[0], 2);
  EXPECT_EQ(pc.CommandTail()[3], 13);
  EXPECT_EQ(pc.CallsStartingWith("SetBreakCheck"), std::vector<std::string>{"SetBreakCheck(0)"});
}

TEST(SimSystemTest, CurrentDirectoryCanBeSetAndMadeToFail) {
  SimPc pc;
  pc.MakeDirectory("C:\\WORK");
  pc.WriteFile("C:\\WORK\\IN.TXT", "here");
  pc.SetCurrentDirectory('C', "WORK");
  char path[64];
  ASSERT_TRUE(pc.CurrentDirectory(0, path).ok());
  EXPECT_STREQ(path, "WORK");
  const DosResult relative = pc.Open("in.txt", open_mode::kRead);
  EXPECT_TRUE(relative.ok());
  pc.SetCurrentDirectoryFails(true);
  EXPECT_EQ(pc.CurrentDirectory(0, path).error, dos::kInvalidDrive);
}

}  // namespace
}  // namespace kelm::sim
