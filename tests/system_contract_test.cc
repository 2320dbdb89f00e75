// The System contract (system_contract.h): the cases, and the simulated PC
// as one backend. The Linux host joins in host_system_contract_test.cc.
#include "tests/system_contract.h"

#include <map>
#include <string>
#include <vector>

#include "platform/common/process_blocks.h"
#include "platform/sim/sim_pc.h"

namespace kelm {
namespace {

using contract::SystemBackend;

// The tail of `text`: count, text, CR.
std::vector<Byte> Tail(const std::string& text) {
  std::vector<Byte> tail(text.size() + 2);
  tail[0] = static_cast<Byte>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) tail[i + 1] = static_cast<Byte>(text[i]);
  tail.back() = 13;
  return tail;
}

DosResult Exec(System& system, const char* path, const std::vector<Byte>& tail,
               std::uint16_t environment = 0) {
  ExecParameters parameters;
  parameters.command_tail = tail.data();
  parameters.environment = environment;
  return system.Exec(path, parameters);
}

// Resizes the program's block so that exactly `free_paragraphs` stay free
// in the largest block above it.
void LeaveFree(SystemBackend& backend, std::uint16_t free_paragraphs) {
  MemoryArena& arena = backend.arena();
  // Twice: a free block made anew takes a paragraph for its control block.
  for (int pass = 0; pass < 2; ++pass) {
    const int size = arena.ProgramParagraphs() + arena.LargestFree() - free_paragraphs;
    ASSERT_GT(size, 0);
    ASSERT_TRUE(backend.system().ResizeProgramMemory(static_cast<std::uint16_t>(size)).ok());
  }
  ASSERT_EQ(arena.LargestFree(), free_paragraphs);
}

TEST_P(SystemContractTest, VersionBreakCheckAndTail) {
  const DosVersion version = system().Version();
  EXPECT_EQ(version.major, 5);
  EXPECT_EQ(version.minor, 0);

  EXPECT_FALSE(system().GetBreakCheck());
  system().SetBreakCheck(true);
  EXPECT_TRUE(system().GetBreakCheck());
  system().SetBreakCheck(false);
  EXPECT_FALSE(system().GetBreakCheck());

  const Byte* tail = system().CommandTail();
  EXPECT_EQ(tail[0], 0);
  EXPECT_EQ(tail[1], 13);
  const Environment environment = system().GetEnvironment();
  ASSERT_GE(environment.size, 2);
  EXPECT_EQ(environment.data[environment.size - 1], 0);
  EXPECT_EQ(environment.data[environment.size - 2], 0);
}

TEST_P(SystemContractTest, TheOwnTailHoldsUpTo127Bytes) {
  for (const std::string& text : {std::string("/C EXIT"), std::string(127, 'x')}) {
    backend().RestartWithTail(text);
    const Byte* tail = system().CommandTail();
    ASSERT_EQ(tail[0], text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 1), text.size()), text);
    EXPECT_EQ(tail[text.size() + 1], 13);
  }
}

TEST_P(SystemContractTest, VectorsAreTheSystemsUntilSetAndTheEntriesAreTheProgramsOwn) {
  const std::uint8_t taken[] = {kDivideVector, kOverflowVector, kCriticalErrorVector};
  for (std::uint8_t vector : taken) {
    const FarPtr original = system().GetVector(vector);
    const FarPtr entry = system().HandlerEntry(vector);
    EXPECT_NE(original, entry) << int{vector};
    for (std::uint8_t other : taken) {
      if (other != vector) {
        EXPECT_NE(entry, system().HandlerEntry(other));
      }
    }
    system().SetVector(vector, entry);
    EXPECT_EQ(system().GetVector(vector), entry);
    system().SetVector(vector, original);
    EXPECT_EQ(system().GetVector(vector), original);
  }
  // Every vector holds an address of its own.
  EXPECT_NE(system().GetVector(0x21), system().GetVector(0x20));
  EXPECT_NE(system().GetVector(0x23), system().GetVector(kCriticalErrorVector));
}

TEST_P(SystemContractTest, ProgramMemoryIsTheBlockAsLoadedAndResizesWithinTheFreeMemory) {
  const std::uint16_t loaded = system().ProgramMemory();
  EXPECT_EQ(loaded, backend().arena().ProgramParagraphs());
  EXPECT_GT(loaded, 0x9000);
  const DosResult too_big = system().ResizeProgramMemory(0xFFFF);
  EXPECT_EQ(too_big.error, dos::kNotEnoughMemory);
  EXPECT_EQ(too_big.value, loaded);
  EXPECT_EQ(files().ExtendedError(), dos::kNotEnoughMemory);

  ASSERT_TRUE(system().ResizeProgramMemory(0x1300).ok());
  EXPECT_EQ(backend().arena().ProgramParagraphs(), 0x1300);
  EXPECT_EQ(system().ProgramMemory(), loaded);  // what the prefix tells, as loaded
  ASSERT_TRUE(system().ResizeProgramMemory(loaded).ok());

  backend().arena().SetDestroyed(true);
  EXPECT_EQ(system().ResizeProgramMemory(0x1000).error, dos::kArenaTrashed);
  EXPECT_EQ(files().ExtendedError(), dos::kArenaTrashed);
}

TEST_P(SystemContractTest, ExecRunsTheProgramWithItsTailAndGivesItsMemoryBack) {
  backend().MakeProgram("COMMAND.COM", 7);
  ASSERT_TRUE(system().ResizeProgramMemory(0x1300).ok());
  const std::uint16_t free_before = backend().arena().LargestFree();
  const int blocks_before = backend().arena().BlocksInUse();
  EXPECT_EQ(system().ChildReturnCode(), 0);

  ASSERT_TRUE(Exec(system(), "C:\\COMMAND.COM", Tail("/C Copy c:\\format.rpt LPT1:")).ok());
  EXPECT_EQ(system().ChildReturnCode(), 7);
  EXPECT_EQ(backend().LastChildTail(), "/C Copy c:\\format.rpt LPT1:");
  EXPECT_EQ(backend().arena().LargestFree(), free_before);
  EXPECT_EQ(backend().arena().BlocksInUse(), blocks_before);

  // The longest tail counts 127 bytes, the CR after them.
  const std::string longest = "/C " + std::string(124, 'x');
  ASSERT_TRUE(Exec(system(), "\\command.com", Tail(longest)).ok());
  EXPECT_EQ(backend().LastChildTail(), longest);

  // A tail is taken as DOS finds it: one that counts 128 runs the program
  // with its first 127 bytes, one without its CR with the bytes it counts.
  std::vector<Byte> too_long(130, 'y');
  too_long[0] = 128;
  ASSERT_TRUE(Exec(system(), "\\command.com", too_long).ok());
  EXPECT_EQ(backend().LastChildTail(), std::string(127, 'y'));
  std::vector<Byte> no_cr = Tail("/C EXIT");
  no_cr.back() = ' ';
  ASSERT_TRUE(Exec(system(), "\\command.com", no_cr).ok());
  EXPECT_EQ(backend().LastChildTail(), "/C EXIT");
}

TEST_P(SystemContractTest, ExecRefusalsComeInDosOrderAndLeaveTheExtendedError) {
  backend().MakeProgram("COMMAND.COM", 0);
  backend().MakeDirectory("DIR");
  const std::vector<Byte> ok_tail = Tail("/C EXIT");
  struct Case {
    const char* what;
    const char* path;
    const std::vector<Byte>* tail;  // nullptr: none
    std::uint16_t environment;
    std::uint16_t error;
  };
  const Case cases[] = {
      // The program file first, whatever the request, as MS-DOS looks.
      {"no tail, no file", "C:\\MISSING.COM", nullptr, 0x1234, dos::kFileNotFound},
      {"foreign environment, no folder", "C:\\NODIR\\X.COM", &ok_tail, 0x1234, dos::kPathNotFound},
      // Then the request: its tail, then its environment.
      {"no tail", "C:\\COMMAND.COM", nullptr, 0x1234, dos::kInvalidFunction},
      {"foreign environment", "C:\\COMMAND.COM", &ok_tail, 0x1234, dos::kBadEnvironment},
      // The program file by the path rules of the Files contract.
      {"no such folder", "C:\\NODIR\\COMMAND.COM", &ok_tail, 0, dos::kPathNotFound},
      {"no such drive", "Q:\\COMMAND.COM", &ok_tail, 0, dos::kPathNotFound},
      {"above the root", "C:\\..\\COMMAND.COM", &ok_tail, 0, dos::kPathNotFound},
      {"no such file", "C:\\MISSING.COM", &ok_tail, 0, dos::kFileNotFound},
      {"the null device", "NUL", &ok_tail, 0, dos::kFileNotFound},
      {"a device in a folder", "C:\\DIR\\NUL", &ok_tail, 0, dos::kFileNotFound},
      {"the printer with a colon", "LPT1:", &ok_tail, 0, dos::kFileNotFound},
      {"a directory", "C:\\DIR", &ok_tail, 0, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    ExecParameters parameters;
    parameters.command_tail = c.tail != nullptr ? c.tail->data() : nullptr;
    parameters.environment = c.environment;
    EXPECT_EQ(system().Exec(c.path, parameters).error, c.error) << c.what;
    EXPECT_EQ(files().ExtendedError(), c.error) << c.what;
  }
  EXPECT_EQ(system().ChildReturnCode(), 0);  // no child has run
  EXPECT_EQ(backend().arena().BlocksInUse(), 2);
}

TEST_P(SystemContractTest, ANonProgramIsAccessDenied) {
  if (!backend().MakeNonProgram("README.TXT")) GTEST_SKIP() << "every file is a program here";
  EXPECT_EQ(Exec(system(), "C:\\README.TXT", Tail("")).error, dos::kAccessDenied);
  EXPECT_EQ(files().ExtendedError(), dos::kAccessDenied);
}

TEST_P(SystemContractTest, TheChildNeedsItsEnvironmentCopyAndA64KBlock) {
  backend().MakeProgram("COMMAND.COM", 3);
  const std::uint16_t environment = ParagraphsOf(system().GetEnvironment().size);
  // The program file is looked for before memory: a missing one is 2 even
  // when no memory is left.
  LeaveFree(backend(), 0);
  EXPECT_EQ(Exec(system(), "C:\\MISSING.COM", Tail("")).error, dos::kFileNotFound);
  EXPECT_EQ(Exec(system(), "C:\\COMMAND.COM", Tail("")).error, dos::kNotEnoughMemory);
  EXPECT_EQ(files().ExtendedError(), dos::kNotEnoughMemory);
  // The environment copy and its control block, then one paragraph short.
  LeaveFree(backend(), static_cast<std::uint16_t>(environment + 1 + kChildLeastParagraphs - 1));
  EXPECT_EQ(Exec(system(), "C:\\COMMAND.COM", Tail("")).error, dos::kNotEnoughMemory);
  EXPECT_EQ(backend().arena().BlocksInUse(), 2);
  LeaveFree(backend(), static_cast<std::uint16_t>(environment + 1 + kChildLeastParagraphs));
  ASSERT_TRUE(Exec(system(), "C:\\COMMAND.COM", Tail("")).ok());
  EXPECT_EQ(system().ChildReturnCode(), 3);
  EXPECT_EQ(backend().arena().BlocksInUse(), 2);
}

// The simulated PC: children are functions run in-process.
class SimSystemBackend final : public SystemBackend {
 public:
  SimSystemBackend() { RestartWithTail(""); }

  void RestartWithTail(const std::string& text) override {
    sim::SimSettings settings;
    settings.command_tail = text;
    statuses_.clear();
    last_tail_.clear();
    pc_ = std::make_unique<sim::SimPc>(settings);
    pc_->SetChild([this](Machine& child, const sim::ExecCall& call) {
      const Byte* tail = child.system.CommandTail();
      last_tail_.assign(reinterpret_cast<const char*>(tail + 1), tail[0]);
      std::string name = call.path.substr(call.path.rfind('\\') + 1);
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      return statuses_[name];
    });
  }
  System& system() override { return *pc_; }
  Files& files() override { return *pc_; }
  MemoryArena& arena() override { return pc_->arena(); }
  void MakeProgram(const char* name, int status) override {
    pc_->WriteFile(std::string("C:\\") + name, "program");
    statuses_[name] = status;
  }
  void MakeDirectory(const char* name) override { pc_->MakeDirectory(std::string("C:\\") + name); }
  bool MakeNonProgram(const char*) override { return false; }
  std::string LastChildTail() override { return last_tail_; }

 private:
  std::unique_ptr<sim::SimPc> pc_;
  std::map<std::string, int> statuses_;
  std::string last_tail_;
};

INSTANTIATE_TEST_SUITE_P(Sim, SystemContractTest,
                         ::testing::Values(SystemContractTest::Making<SimSystemBackend>("Sim")),
                         contract::BackendName());

}  // namespace
}  // namespace kelm
