// The output files on the simulated PC: the open-file table, the path rules,
// opening with every refusal and its number, the 512-byte buffer and the
// write-out that cuts the old contents, closing, and the failures of each,
// both on the file table itself and through the whole program (the fatal
// report, the critical-error rules, the utility's setup file).
#include "services/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_pc.h"
#include "services/error_catalogue.h"
#include "services/program.h"
#include "services/services.h"
#include "tests/support/forwarding_files.h"
#include "tests/support/program_fixture.h"

namespace kelm {
namespace {

using sim::SimPc;
using sim::Stream;
using testing::HasSubstr;
using testing::Not;

Text T(const std::string& s) { return Text(reinterpret_cast<const Byte*>(s.data()), s.size()); }

const std::string kRpt = "C:\\FORMAT.RPT";

// The recorded file requests on `handle` (and the openings of the setup
// file), up to the start of a child.
std::vector<std::string> FileCalls(const SimPc& pc, int handle) {
  const std::string on = std::to_string(handle);
  std::vector<std::string> out;
  for (const std::string& call : pc.Calls()) {
    if (call == "ChildStart()") break;
    for (const char* request :
         {"Open(", "Create(", "Close(", "Write(", "Seek(", "GetDeviceInfo(", "SetDeviceInfo("}) {
      if (call.rfind(request, 0) != 0) continue;
      const std::string args = call.substr(std::string(request).size());
      if (args.rfind(on + ",", 0) == 0 || args == on + ")" ||
          args.find("FORMAT.RPT") != std::string::npos) {
        out.push_back(call);
      }
    }
  }
  return out;
}

// Forwards every request to the simulated PC except the answers a test
// scripts: the n-th Open (counted from 1), every Create, every write of a
// program handle, each as a DOS error with the extended error that follows
// it; or writes cut one byte short. It also counts the extended-error
// queries, which a system before version 3 must never be asked.
class ScriptedFiles final : public test::ForwardingFiles {
 public:
  struct Answer {
    std::uint16_t error = 0;
    std::uint16_t extended = 0;
  };

  explicit ScriptedFiles(SimPc& pc) : ForwardingFiles(pc) {}

  std::map<int, Answer> open_answers;
  std::optional<Answer> create_answer;
  std::optional<Answer> write_answer;
  std::optional<Answer> close_answer;
  bool short_writes = false;
  int extended_queries = 0;

  DosResult Create(const char* path, std::uint8_t attributes) override {
    if (create_answer) return Scripted(*create_answer);
    return ForwardingFiles::Create(path, attributes);
  }
  DosResult Open(const char* path, std::uint8_t mode) override {
    if (auto it = open_answers.find(++opens_); it != open_answers.end()) {
      return Scripted(it->second);
    }
    return ForwardingFiles::Open(path, mode);
  }
  DosResult Close(std::uint16_t handle) override {
    if (close_answer && handle >= 5) {
      (void)target().Close(handle);  // the handle is gone all the same
      return Scripted(*close_answer);
    }
    return ForwardingFiles::Close(handle);
  }
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override {
    if (write_answer && handle >= 5) return Scripted(*write_answer);
    if (short_writes && count > 0) {
      return ForwardingFiles::Write(handle, buffer, static_cast<std::uint16_t>(count - 1));
    }
    return ForwardingFiles::Write(handle, buffer, count);
  }
  std::uint16_t ExtendedError() override {
    ++extended_queries;
    return extended_ ? *extended_ : ForwardingFiles::ExtendedError();
  }

 private:
  DosResult Scripted(const Answer& answer) {
    extended_ = answer.extended != 0 ? answer.extended : answer.error;
    DosResult r;
    r.error = answer.error;
    return r;
  }
  void Forwarded() override { extended_.reset(); }

  int opens_ = 0;
  std::optional<std::uint16_t> extended_;
};

// One simulated PC with the file table standing on it, through the scripted
// files so that any system answer can be given.
struct Bench {
  explicit Bench(std::uint8_t dos_major = 5)
      : files(pc), machine{files, pc, pc, pc}, table(machine) {
    table.SetDosMajor(dos_major);
  }
  std::vector<std::string> HandleCalls(int handle) const { return FileCalls(pc, handle); }

  SimPc pc;
  ScriptedFiles files;
  Machine machine;
  FileTable table;
};

const std::string kLineOne = kSetupLines[0];

// ---------------------------------------------------------------------------
// The open-file table.

TEST(FileTableTest, NextFreeNumberIsTheLowestUnused) {
  struct Case {
    std::vector<FileNumber> open;
    FileNumber next;
  };
  const Case cases[] = {{{}, 1}, {{1, 3}, 2}, {{1, 2}, 3}, {{2}, 1}, {{255}, 1}, {{1, 2, 3, 4}, 5}};
  for (const Case& c : cases) {
    Bench b;
    std::string trace;
    for (FileNumber n : c.open) {
      trace += std::to_string(n) + " ";
      ASSERT_EQ(b.table.Open(T("C:\\F" + std::to_string(n)), n), 0);
    }
    SCOPED_TRACE("open: " + trace);
    EXPECT_EQ(b.table.NextFree(), c.next);
  }
  // A closed number is free again.
  Bench b;
  ASSERT_EQ(b.table.Open(T("C:\\A"), 1), 0);
  ASSERT_EQ(b.table.Open(T("C:\\B"), 2), 0);
  ASSERT_EQ(b.table.Close(1), 0);
  EXPECT_EQ(b.table.NextFree(), 1);
}

TEST(FileTableTest, AMissingFileIsCreatedAtOnceEmptyAndOpenedAgainForWriting) {
  Bench b;
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  EXPECT_EQ(b.pc.FileBytes(kRpt), "");
  EXPECT_EQ(b.pc.CallsStartingWith("Open(").size() + b.pc.CallsStartingWith("Create(").size() +
                b.pc.CallsStartingWith("Close(").size(),
            4u);
  EXPECT_EQ(b.pc.CallsStartingWith("Open("),
            (std::vector<std::string>{"Open(C:\\FORMAT.RPT,1)", "Open(C:\\FORMAT.RPT,1)"}));
  EXPECT_EQ(b.pc.CallsStartingWith("Create("),
            (std::vector<std::string>{"Create(C:\\FORMAT.RPT,0)"}));
  EXPECT_EQ(b.pc.CallsStartingWith("Close("), (std::vector<std::string>{"Close(5)"}));
  EXPECT_EQ(b.pc.OpenHandles(), (std::vector<int>{5}));
  EXPECT_EQ(b.pc.DirectoryEntries("C:\\"), (std::vector<std::string>{"FORMAT.RPT"}));
}

TEST(FileTableTest, OldContentsStayUntilTheCloseThenOnlyTheNewBytes) {
  for (std::size_t old_size : {1u, 16u, 17u, 18u, 600u, 70000u}) {
    SCOPED_TRACE(old_size);
    Bench b;
    const std::string old(old_size, 'o');
    b.pc.WriteFile(kRpt, old);
    ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
    EXPECT_EQ(b.pc.FileBytes(kRpt), old);
    ASSERT_EQ(b.table.Print(1, T("\x1b&l2a0O\x1b(s0p10H")), 0);
    ASSERT_EQ(b.table.EndLine(1), 0);
    EXPECT_EQ(b.pc.FileBytes(kRpt), old) << "nothing reaches the disk before the close";
    EXPECT_TRUE(b.pc.CallsStartingWith("Write(").empty());
    ASSERT_EQ(b.table.Close(1), 0);
    EXPECT_EQ(b.pc.FileBytes(kRpt), kLineOne);
    EXPECT_FALSE(b.table.IsOpen(1));
    EXPECT_TRUE(b.pc.OpenHandles().empty());
  }
}

TEST(FileTableTest, OpenAndCloseWithNothingPrintedLeavesAFileOfAnySizeEmpty) {
  for (std::size_t old_size : {0u, 1u, 511u, 512u, 513u, 65536u}) {
    SCOPED_TRACE(old_size);
    Bench b;
    b.pc.WriteFile(kRpt, std::string(old_size, 'x'));
    ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
    ASSERT_EQ(b.table.Close(1), 0);
    EXPECT_EQ(b.pc.FileBytes(kRpt), "");
    EXPECT_EQ(b.HandleCalls(5),
              (std::vector<std::string>{"Open(C:\\FORMAT.RPT,1)", "GetDeviceInfo(5)", "Write(5,0)",
                                        "Seek(5,0,2)", "Close(5)"}));
  }
}

TEST(FileTableTest, TheBufferHolds512BytesAndTheCutComesWithTheFirstWriteOut) {
  Bench b;
  b.pc.WriteFile(kRpt, std::string(2000, 'o'));
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  const std::string block(255, 'a');
  ASSERT_EQ(b.table.Print(1, T(block)), 0);
  ASSERT_EQ(b.table.Print(1, T(block)), 0);
  ASSERT_EQ(b.table.Print(1, T("bb")), 0);  // 512 bytes held
  EXPECT_TRUE(b.pc.CallsStartingWith("Write(").empty());
  EXPECT_EQ(b.pc.FileBytes(kRpt).size(), 2000u);
  ASSERT_EQ(b.table.Print(1, T("c")), 0);  // the 513th: the first write-out
  EXPECT_EQ(b.pc.CallsStartingWith("Write("),
            (std::vector<std::string>{"Write(5,0)", "Write(5,512)"}));
  EXPECT_EQ(b.pc.FileBytes(kRpt), block + block + "bb");
  ASSERT_EQ(b.table.EndLine(1), 0);
  ASSERT_EQ(b.table.Close(1), 0);
  EXPECT_EQ(b.pc.CallsStartingWith("Write("),
            (std::vector<std::string>{"Write(5,0)", "Write(5,512)", "Write(5,3)"}));
  EXPECT_EQ(b.pc.FileBytes(kRpt), block + block + "bbc\r\n");
}

TEST(FileTableTest, TextsFollowEachOtherWithNothingBetweenAndNoEndOfFileByte) {
  Bench b;
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  ASSERT_EQ(b.table.Print(1, T("ab")), 0);
  ASSERT_EQ(b.table.Print(1, T("")), 0);
  ASSERT_EQ(b.table.Print(1, T("c\x1a"
                               "d")),
            0);  // byte 26 is data in a disk file
  ASSERT_EQ(b.table.EndLine(1), 0);
  ASSERT_EQ(b.table.EndLine(1), 0);
  ASSERT_EQ(b.table.Close(1), 0);
  EXPECT_EQ(b.pc.FileBytes(kRpt),
            "abc\x1a"
            "d\r\n\r\n");
}

TEST(FileTableTest, ClosingANumberThatIsNotOpenDoesNothing) {
  for (FileNumber n : {0, 1, 3, 255, 256, -1}) {
    Bench b;
    ASSERT_EQ(b.table.Open(T(kRpt), 2), 0);
    b.pc.ClearCalls();
    EXPECT_EQ(b.table.Close(n), 0) << n;
    EXPECT_TRUE(b.pc.Calls().empty()) << n;
    EXPECT_TRUE(b.table.IsOpen(2));
  }
  // A second close of the same number does nothing either.
  Bench b;
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  ASSERT_EQ(b.table.Close(1), 0);
  b.pc.ClearCalls();
  EXPECT_EQ(b.table.Close(1), 0);
  EXPECT_TRUE(b.pc.Calls().empty());
}

TEST(FileTableTest, FileAlreadyOpenForTheSameNumberAndForTheSameFullPath) {
  struct Case {
    const char* second_path;
    FileNumber second_number;
  };
  const Case cases[] = {
      {"C:\\OTHER.TXT", 1},   // the number is in use
      {"C:\\FORMAT.RPT", 1},  // both
      {"c:\\format.rpt", 2},  // the same file in other letters
      {"C:/FORMAT.RPT", 2},   // the other separator
      {"FORMAT.RPT", 2},      // through the current drive and directory
      {"C:\\DIR\\..\\FORMAT.RPT", 2},
      {"C:\\.\\FORMAT.RPTX", 2},  // the extension folded to three letters
      {"C:FORMAT.RPT", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_path);
    Bench b;
    b.pc.MakeDirectory("C:\\DIR");
    ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
    b.pc.ClearCalls();
    EXPECT_EQ(b.table.Open(T(c.second_path), c.second_number), error::kFileAlreadyOpen);
    // Refused before the system is asked to open anything.
    EXPECT_TRUE(b.pc.CallsStartingWith("Open(").empty());
    EXPECT_TRUE(b.pc.CallsStartingWith("Create(").empty());
    EXPECT_FALSE(b.pc.FileExists("C:\\OTHER.TXT"));
    EXPECT_EQ(b.table.open_count(), 1);
    EXPECT_EQ(b.pc.OpenHandles(), (std::vector<int>{5}));
  }
}

TEST(FileTableTest, TheChecksComeInTheirOrder) {
  struct Case {
    const char* path;
    FileNumber number;
    std::uint8_t error;
  };
  // The path first (52, 64), then the number's range (52), then its use (55).
  const Case cases[] = {
      {"", 1, error::kBadFileNameOrNumber},
      {"", 0, error::kBadFileNameOrNumber},
      {"C:\\A<B", 0, error::kBadFileName},
      {"C:\\A<B", 1, error::kBadFileName},
      {"C:\\NEW", 0, error::kBadFileNameOrNumber},
      {"C:\\NEW", 256, error::kBadFileNameOrNumber},
      {"C:\\NEW", -1, error::kBadFileNameOrNumber},
      {"C:\\NEW", 1, error::kFileAlreadyOpen},
      {"C:\\NEW", 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " #" + std::to_string(c.number));
    Bench b;
    ASSERT_EQ(b.table.Open(T("C:\\HELD"), 1), 0);
    EXPECT_EQ(b.table.Open(T(c.path), c.number), c.error);
    EXPECT_EQ(b.pc.FileExists("C:\\NEW"), c.error == 0);
  }
}

TEST(FileTableTest, NoRoomForARecordIsOutOfMemoryAndLeavesNoHandle) {
  Bench b;
  for (int n = 1; n <= FileTable::kRecords; ++n) {
    ASSERT_EQ(b.table.Open(T("C:\\F" + std::to_string(n)), n), 0) << n;
  }
  EXPECT_EQ(b.table.Open(T("C:\\LAST"), FileTable::kRecords + 1), error::kOutOfMemory);
  EXPECT_EQ(b.pc.OpenHandles().size(), static_cast<std::size_t>(FileTable::kRecords));
  EXPECT_FALSE(b.table.IsOpen(FileTable::kRecords + 1));
  EXPECT_TRUE(b.pc.FileExists("C:\\LAST"));  // opened (created) before the record was sought
  ASSERT_EQ(b.table.Close(3), 0);
  EXPECT_EQ(b.table.Open(T("C:\\LAST"), FileTable::kRecords + 1), 0);
}

// ---------------------------------------------------------------------------
// The full path.

struct PathCase {
  PathCase(const char* p, const char* f, bool d = false) : path(p), full(f), device(d) {}
  std::string path;
  std::string full;  // the full path, or the device's name
  bool device;
};

TEST(FullPathTest, NormalisationsAndDevices) {
  const PathCase cases[] = {
      {"C:\\FORMAT.RPT", "C:\\FORMAT.RPT"},
      {"c:\\format.rpt", "C:\\FORMAT.RPT"},
      {"c:/dir/sub/x.txt", "C:\\DIR\\SUB\\X.TXT"},
      {"format.rpt", "C:\\WORK\\SUB\\FORMAT.RPT"},  // the current directory of C:
      {"C:format.rpt", "C:\\WORK\\SUB\\FORMAT.RPT"},
      {"a:x", "A:\\X"},  // A:'s own current directory, the root
      {"\\x", "C:\\X"},
      {"..\\x", "C:\\WORK\\X"},
      {"..\\..\\x", "C:\\X"},
      {".\\a\\.\\b\\..\\c", "C:\\WORK\\SUB\\A\\C"},
      {"C:\\a\\\\b", "C:\\A\\B"},
      {"C:\\DIR\\", "C:\\DIR"},
      {"C:\\", "C:\\"},
      {"C:\\longfilename", "C:\\LONGFILE.NAM"},
      {"C:\\ninechars", "C:\\NINECHAR.S"},
      {"C:\\eightchr", "C:\\EIGHTCHR"},
      {"C:\\longfilename.text", "C:\\LONGFILE.TEX"},
      {"C:\\name.extension", "C:\\NAME.EXT"},
      {"C:\\longdirectory\\x", "C:\\LONGDIRE.CTO\\X"},
      {"C:\\name.", "C:\\NAME"},
      {"C:\\my file.txt", "C:\\MY FILE.TXT"},      // blanks kept
      {"C:\\\x82t\xe9.txt", "C:\\\x82T\xe9.TXT"},  // only a to z change
      {"C:\\a?\\x", "C:\\A?\\X"},                  // a directory's wildcard is the system's
      {"C:\\a*\\..\\x", "C:\\X"},
      {"C:\\x\\*.txt\\..", "C:\\X"},
      {"LPT1:", "LPT1", true},
      {"lpt1:", "LPT1", true},
      {"Com1:9600", "COM1", true},
      {"LPT2:", "LPT2", true},
      {"PIPE:", "PIPE", true},
      {"KYBD:", "CON", true},
      {"scrn:", "CON", true},
      {"CONS:", "CON", true},
      {"LPT1", "C:\\WORK\\SUB\\LPT1"},  // no colon: a file name, which the system may take
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    SimPc pc;
    pc.SetCurrentDirectory('C', "WORK\\SUB");
    pc.AddDrive('A');
    char full[kMaxFullPath + 1];
    bool device = !c.device;
    EXPECT_EQ(BuildFullPath(pc, T(c.path), full, &device), 0);
    EXPECT_EQ(std::string(full), c.full);
    EXPECT_EQ(device, c.device);
  }
}

TEST(FullPathTest, EachRefusalWithItsNumber) {
  std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {"", error::kBadFileNameOrNumber},
      {"C:\\A:B", error::kBadFileName},
      {"AB:C", error::kBadFileName},
      {":X", error::kBadFileName},
      {"C:\\LPT1:", error::kBadFileName},
      {"PRN:", error::kBadFileName},  // not a device of the list: a colon out of place
      {"C:\\*.RPT", error::kBadFileName},
      {"C:\\FORMAT.RP?", error::kBadFileName},
      {"C:\\NAME.TXT*", error::kBadFileName},  // past the fold, still the file's name
      {"C:\\LONGNAME*", error::kBadFileName},
      {"C:\\DIR\\?", error::kBadFileName},
      {"*", error::kBadFileName},
      {"C:\\A.B.C", error::kBadFileName},
      {"C:\\DIR.X.Y\\F", error::kBadFileName},
      {"C:\\.X", error::kBadFileName},
      {"C:\\...", error::kBadFileName},
      {"C:\\..", error::kBadFileName},
      {"C:\\A\\..\\..\\B", error::kBadFileName},
      {"..\\..\\..\\X", error::kBadFileName},  // from C:\WORK\SUB
      {std::string("C:\\A\0B", 6), error::kBadFileName},
  };
  // Every refused character, in the file's name and in a directory.
  for (char ch : std::string("\x01\x1f\"+,;<=>[]|")) {
    cases.push_back({std::string("C:\\A") + ch + "B", error::kBadFileName});
    cases.push_back({std::string("C:\\D") + ch + "\\B", error::kBadFileName});
  }
  for (const auto& [path, number] : cases) {
    SCOPED_TRACE(testing::PrintToString(path));
    SimPc pc;
    pc.SetCurrentDirectory('C', "WORK\\SUB");
    char full[kMaxFullPath + 1];
    bool device = false;
    EXPECT_EQ(BuildFullPath(pc, T(path), full, &device), number);
  }
}

TEST(FullPathTest, TheFullPathMayHave129CharactersAndNoMore) {
  std::string dirs = "C:";
  for (int i = 0; i < 13; ++i) dirs += "\\AAAAAAAA";  // 119 characters
  SimPc pc;
  char full[kMaxFullPath + 1];
  bool device = false;
  EXPECT_EQ(BuildFullPath(pc, T(dirs + "\\ABCDE.TXT"), full, &device), 0);
  EXPECT_EQ(std::string(full).size(), 129u);
  EXPECT_EQ(BuildFullPath(pc, T(dirs + "\\ABCDEF.TXT"), full, &device), error::kBadFileName);
  // Counted after folding: a long typed name that folds short is fine.
  EXPECT_EQ(BuildFullPath(pc, T(dirs + "\\ABCDE.TXTTTTTTTTTTT"), full, &device), 0);
  // Through the current directory as well (six of the directories).
  pc.SetCurrentDirectory('C', dirs.substr(3, 6 * 9 - 1));
  const std::string rest = dirs.substr(3 + 6 * 9);
  EXPECT_EQ(BuildFullPath(pc, T(rest + "\\ABCDEF.TXT"), full, &device), error::kBadFileName);
  EXPECT_EQ(BuildFullPath(pc, T(rest + "\\ABCDE.TXT"), full, &device), 0);
  EXPECT_EQ(std::string(full), dirs + "\\ABCDE.TXT");
}

TEST(FullPathTest, ACurrentDirectoryThatCannotBeHadIsDeviceUnavailable) {
  SimPc pc;
  pc.SetCurrentDirectoryFails(true);
  char full[kMaxFullPath + 1];
  bool device = false;
  for (const char* path : {"FORMAT.RPT", "C:FORMAT.RPT", "1:X"}) {
    EXPECT_EQ(BuildFullPath(pc, T(path), full, &device), error::kDeviceUnavailable) << path;
  }
  // A path from the root needs no current directory.
  EXPECT_EQ(BuildFullPath(pc, T("C:\\FORMAT.RPT"), full, &device), 0);
  EXPECT_EQ(BuildFullPath(pc, T("\\FORMAT.RPT"), full, &device), 0);
  // Through the table: nothing is opened.
  Bench b;
  b.pc.SetCurrentDirectoryFails(true);
  EXPECT_EQ(b.table.Open(T("FORMAT.RPT"), 1), error::kDeviceUnavailable);
  EXPECT_TRUE(b.pc.CallsStartingWith("Open(").empty());
}

// ---------------------------------------------------------------------------
// The opening requests and their error table.

using Answer = ScriptedFiles::Answer;

struct OpenCase {
  OpenCase(const char* w, std::uint8_t major, std::function<void(Bench&)> a, std::uint8_t e,
           std::string p = kRpt)
      : what(w), dos_major(major), arrange(std::move(a)), error(e), path(std::move(p)) {}
  const char* what;
  std::uint8_t dos_major;
  std::function<void(Bench&)> arrange;
  std::uint8_t error;
  std::string path;
};

std::vector<OpenCase> OpenCases() {
  auto first_open = [](Answer a) { return [a](Bench& b) { b.files.open_answers[1] = a; }; };
  auto create = [](Answer a) { return [a](Bench& b) { b.files.create_answer = a; }; };
  // The file is missing, so the first open says 2; then the second answers.
  auto second_open = [](Answer a) { return [a](Bench& b) { b.files.open_answers[2] = a; }; };
  return {
      // The first open, by the system's code.
      {"open: path not found", 5, first_open({dos::kPathNotFound, 0}), error::kPathNotFound},
      {"open: denied, sharing", 5, first_open({dos::kAccessDenied, dos::kSharingViolation}),
       error::kPermissionDenied},
      {"open: denied, lock", 5, first_open({dos::kAccessDenied, dos::kLockViolation}),
       error::kPermissionDenied},
      {"open: denied, otherwise", 5, first_open({dos::kAccessDenied, 0}),
       error::kPathFileAccessError},
      {"open: denied, sharing, DOS 2", 2, first_open({dos::kAccessDenied, dos::kSharingViolation}),
       error::kPathFileAccessError},
      {"open: too many open files", 5, first_open({dos::kTooManyOpenFiles, 0}),
       error::kTooManyFiles},
      {"open: invalid access", 5, first_open({dos::kInvalidAccess, 0}), error::kTooManyFiles},
      {"open: fail on a fault", 5, first_open({dos::kFailOnInt24, 0}), error::kTooManyFiles},
      // The creation of a missing file.
      {"create: denied, no entry", 5, create({dos::kAccessDenied, dos::kCannotMake}),
       error::kTooManyFiles},
      {"create: denied, DOS 2", 2, create({dos::kAccessDenied, 0}), error::kTooManyFiles},
      {"create: denied, otherwise", 5, create({dos::kAccessDenied, 0}),
       error::kPathFileAccessError},
      {"create: denied, sharing", 5, create({dos::kAccessDenied, dos::kSharingViolation}),
       error::kPathFileAccessError},
      {"create: file not found", 5, create({dos::kFileNotFound, 0}), error::kFileNotFound},
      {"create: path not found", 5, create({dos::kPathNotFound, 0}), error::kTooManyFiles},
      {"create: too many open files", 5, create({dos::kTooManyOpenFiles, 0}), error::kTooManyFiles},
      // The open after creating.
      {"second open: file not found", 5, second_open({dos::kFileNotFound, 0}),
       error::kFileNotFound},
      {"second open: denied, sharing", 5, second_open({dos::kAccessDenied, dos::kSharingViolation}),
       error::kPermissionDenied},
      {"second open: denied, otherwise", 5, second_open({dos::kAccessDenied, 0}),
       error::kPathFileAccessError},
      {"second open: denied, sharing, DOS 2", 2,
       second_open({dos::kAccessDenied, dos::kSharingViolation}), error::kPathFileAccessError},
      {"second open: path not found", 5, second_open({dos::kPathNotFound, 0}),
       error::kTooManyFiles},
      {"second open: too many open files", 5, second_open({dos::kTooManyOpenFiles, 0}),
       error::kTooManyFiles},
      // The same rows met through the simulated PC's own refusals.
      {"sim: a directory on the way is missing", 5, [](Bench&) {}, error::kPathNotFound,
       "C:\\NODIR\\FORMAT.RPT"},
      {"sim: read-only file", 5,
       [](Bench& b) {
         b.pc.WriteFile(kRpt, "old");
         b.pc.SetReadOnly(kRpt);
       },
       error::kPathFileAccessError},
      {"sim: a directory of that name", 5, [](Bench& b) { b.pc.MakeDirectory(kRpt); },
       error::kPathFileAccessError},
      {"sim: held by another process", 5,
       [](Bench& b) {
         b.pc.WriteFile(kRpt, "old");
         b.pc.HoldFile(kRpt);
       },
       error::kPermissionDenied},
      {"sim: held by another process, DOS 2", 2,
       [](Bench& b) {
         b.pc.WriteFile(kRpt, "old");
         b.pc.HoldFile(kRpt);
       },
       error::kPathFileAccessError},
      {"sim: no directory entry", 5, [](Bench& b) { b.pc.SetNoDirectoryEntry(true); },
       error::kTooManyFiles},
      {"sim: no free handle", 5, [](Bench& b) { b.pc.SetNoFreeHandles(true); },
       error::kTooManyFiles},
  };
}

TEST(OpeningErrorTableTest, EachSystemAnswerGivesItsNumber) {
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.what);
    Bench b(c.dos_major);
    c.arrange(b);
    EXPECT_EQ(b.table.Open(T(c.path), 1), c.error);
    EXPECT_FALSE(b.table.IsOpen(1));
    EXPECT_EQ(b.table.NextFree(), 1);
    EXPECT_TRUE(b.pc.OpenHandles().empty()) << "the handle of the creation is closed";
    if (c.dos_major < 3) {
      EXPECT_EQ(b.files.extended_queries, 0) << "asked a DOS 2 system";
    }
  }
}

TEST(OpeningErrorTableTest, ASystemBeforeVersion3IsNeverAskedForTheExtendedError) {
  // Even a refused write-out on DOS 2 takes its number without asking.
  Bench b(2);
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  b.files.write_answer = Answer{dos::kAccessDenied, dos::kSharingViolation};
  EXPECT_EQ(b.table.Close(1), error::kPathFileAccessError);
  EXPECT_EQ(b.files.extended_queries, 0);
}

// ---------------------------------------------------------------------------
// Character devices.

TEST(DeviceTest, APrinterIsRawAndGetsEachByteWhenTheNextComesNeverByte26) {
  for (const char* path : {"LPT1:", "C:\\LPT1", "C:\\PRN.TXT"}) {
    SCOPED_TRACE(path);
    Bench b;
    ASSERT_EQ(b.table.Open(T(path), 1), 0);
    EXPECT_THAT(b.pc.Calls(), testing::Contains("SetDeviceInfo(5,0xE0)"));
    ASSERT_EQ(b.table.Print(1, T("ab\x1a"
                                 "c")),
              0);
    EXPECT_EQ(b.pc.PrinterBytes(), "ab");  // "c" waits for the next byte
    ASSERT_EQ(b.table.EndLine(1), 0);
    EXPECT_EQ(b.pc.PrinterBytes(), "abc\r\n");  // the line's last byte went out with it
    ASSERT_EQ(b.table.Print(1, T("\x1a\x1a")), 0);
    ASSERT_EQ(b.table.Close(1), 0);
    EXPECT_EQ(b.pc.PrinterBytes(), "abc\r\n");
    EXPECT_EQ(b.pc.CallsStartingWith("Write("), std::vector<std::string>(5, "Write(5,1)"))
        << "one byte at a time, no cut";
    EXPECT_TRUE(b.pc.CallsStartingWith("Seek(").empty());
    EXPECT_TRUE(b.pc.OpenHandles().empty());
    EXPECT_TRUE(b.pc.DirectoryEntries("C:\\").empty());
  }
}

TEST(DeviceTest, ADeviceTheSystemDoesNotHaveIsUnavailableAndMakesNoFile) {
  for (const char* path : {"PIPE:"}) {
    SCOPED_TRACE(path);
    Bench b;
    EXPECT_EQ(b.table.Open(T(path), 1), error::kDeviceUnavailable);
    EXPECT_TRUE(b.pc.CallsStartingWith("Create(").empty());
    EXPECT_TRUE(b.pc.DirectoryEntries("C:\\").empty());
    EXPECT_FALSE(b.table.IsOpen(1));
  }
  // A disk file that bears the name is not the device.
  Bench b;
  b.pc.WriteFile("C:\\PIPE", "data");
  EXPECT_EQ(b.table.Open(T("PIPE:"), 1), error::kDeviceUnavailable);
  EXPECT_EQ(b.pc.FileBytes("C:\\PIPE"), "data");
  EXPECT_TRUE(b.pc.OpenHandles().empty());
}

// The ports that the system names but has nothing behind (COM1 to COM4,
// LPT2, LPT3) open as devices and make no file; their first byte is a
// device fault, which the program's critical-error handler reports.
TEST(DeviceTest, APortWithNothingBehindItOpensAndFaultsAtItsFirstByte) {
  for (const char* path : {"COM2:", "LPT2:", "LPT3:"}) {
    SCOPED_TRACE(path);
    Bench b;
    b.pc.WriteFile("C:\\COM2", "data");
    ASSERT_EQ(b.table.Open(T(path), 1), 0);
    EXPECT_TRUE(b.pc.CallsStartingWith("Create(").empty());
    EXPECT_EQ(b.pc.DirectoryEntries("C:\\"), std::vector<std::string>{"COM2"});
    EXPECT_EQ(b.pc.FileBytes("C:\\COM2"), "data");
    EXPECT_NE(b.table.Print(1, T("ab")), 0);  // "a" goes out when "b" comes
    EXPECT_THAT(b.pc.CallsStartingWith("Write("), testing::ElementsAre("Write(5,1)"));
    EXPECT_EQ(b.pc.PrinterBytes(), "");
  }
  // Two openings of one device are a second opening of one path.
  Bench twice;
  ASSERT_EQ(twice.table.Open(T("LPT1:"), 1), 0);
  EXPECT_EQ(twice.table.Open(T("lpt1:"), 2), error::kFileAlreadyOpen);
}

// ---------------------------------------------------------------------------
// Failures of the write-out and the close.

struct WriteOutCase {
  const char* what;
  const char* path;
  std::uint8_t dos_major;
  std::function<void(Bench&)> arrange;  // after the opening
  std::uint8_t error;
};

TEST(WriteOutFailureTest, RefusedAndShortWritesAndRefusedClosesDropTheFile) {
  const WriteOutCase cases[] = {
      {"refused write, disk", "C:\\F.TXT", 5,
       [](Bench& b) { b.pc.SetWriteError(dos::kAccessDenied); }, error::kPathFileAccessError},
      {"refused write, disk, sharing", "C:\\F.TXT", 5,
       [](Bench& b) {
         b.files.write_answer = Answer{dos::kAccessDenied, dos::kSharingViolation};
       },
       error::kPermissionDenied},
      {"refused write, disk, lock", "C:\\F.TXT", 5,
       [](Bench& b) {
         b.files.write_answer = Answer{dos::kAccessDenied, dos::kLockViolation};
       },
       error::kPermissionDenied},
      {"refused write, disk, bad handle", "C:\\F.TXT", 5,
       [](Bench& b) { b.pc.SetWriteError(dos::kInvalidHandle); }, error::kPathFileAccessError},
      {"refused write, device", "LPT1:", 5,
       [](Bench& b) { b.pc.SetWriteError(dos::kAccessDenied); }, error::kDeviceIoError},
      {"refused write, device, sharing", "LPT1:", 5,
       [](Bench& b) {
         b.files.write_answer = Answer{dos::kAccessDenied, dos::kSharingViolation};
       },
       error::kDeviceIoError},
      {"short write, disk", "C:\\F.TXT", 5, [](Bench& b) { b.pc.SetDiskFullAfter('C', 3); },
       error::kDiskFull},
      {"nothing written, disk", "C:\\F.TXT", 5, [](Bench& b) { b.pc.SetDiskFullAfter('C', 0); },
       error::kDiskFull},
      {"short write, device", "LPT1:", 5, [](Bench& b) { b.files.short_writes = true; },
       error::kDeviceIoError},
      {"refused close, disk", "C:\\F.TXT", 5,
       [](Bench& b) {
         b.files.close_answer = Answer{dos::kInvalidHandle, 0};
       },
       error::kPathFileAccessError},
      {"refused close, disk, sharing", "C:\\F.TXT", 5,
       [](Bench& b) {
         b.files.close_answer = Answer{dos::kAccessDenied, dos::kSharingViolation};
       },
       error::kPermissionDenied},
      {"refused close, device", "LPT1:", 5,
       [](Bench& b) {
         b.files.close_answer = Answer{dos::kInvalidHandle, 0};
       },
       error::kDeviceIoError},
  };
  for (const WriteOutCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.dos_major);
    ASSERT_EQ(b.table.Open(T(c.path), 1), 0);
    ASSERT_EQ(b.table.Print(1, T("setup")), 0);
    c.arrange(b);
    EXPECT_EQ(b.table.Close(1), c.error);
    EXPECT_FALSE(b.table.IsOpen(1)) << "dropped before the report";
    EXPECT_TRUE(b.pc.OpenHandles().empty());
    // Nothing is left for the end to write again.
    b.pc.ClearCalls();
    EXPECT_EQ(b.table.CloseAll(), 0);
    EXPECT_TRUE(b.pc.CallsStartingWith("Write(").empty());
  }
}

TEST(WriteOutFailureTest, AShortWriteWhileTheBufferOverflowsDropsTheFileToo) {
  Bench b;
  b.pc.SetDiskFullAfter('C', 100);
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  ASSERT_EQ(b.table.Print(1, T(std::string(255, 'a'))), 0);
  ASSERT_EQ(b.table.Print(1, T(std::string(255, 'a'))), 0);
  EXPECT_EQ(b.table.Print(1, T(std::string(3, 'a'))), error::kDiskFull);
  EXPECT_FALSE(b.table.IsOpen(1));
  EXPECT_TRUE(b.pc.OpenHandles().empty());
  EXPECT_EQ(b.pc.FileBytes(kRpt).size(), 100u);
}

TEST(WriteOutFailureTest, ARefusedMoveToTheEndIsBadRecordNumberAndKeepsTheFileOnce) {
  Bench b;
  b.pc.WriteFile(kRpt, "old contents");
  ASSERT_EQ(b.table.Open(T(kRpt), 1), 0);
  ASSERT_EQ(b.table.Print(1, T("new")), 0);
  b.pc.SetSeekError(dos::kInvalidFunction);
  EXPECT_EQ(b.table.Close(1), error::kBadRecordNumber);
  EXPECT_TRUE(b.table.IsOpen(1));
  EXPECT_EQ(b.table.NextFree(), 2);
  EXPECT_EQ(b.pc.FileBytes(kRpt), "new");  // the write-out came before the move
  EXPECT_EQ(b.pc.OpenHandles(), (std::vector<int>{5}));
  // The end closes it without asking for the move again.
  b.pc.ClearCalls();
  EXPECT_EQ(b.table.CloseAll(), 0);
  EXPECT_EQ(b.pc.Calls(), (std::vector<std::string>{"Close(5)"}));
  EXPECT_FALSE(b.table.IsOpen(1));
}

// ---------------------------------------------------------------------------
// Through the whole program: the fatal report, the critical-error rules and
// the end that closes the files.

std::function<void(Services&)> g_scenario;
void RunScenario(Services& services) {
  g_scenario(services);
  services.EndProgram();
}

// Runs `scenario` as the program with standard output redirected, so that
// the report's bytes can be read and no pause is made.
int RunWithReport(SimPc& pc, std::function<void(Services&)> scenario) {
  g_scenario = std::move(scenario);
  pc.SetStdout(Stream::kFile);
  return pc.RunProgram([](Machine& m) { StartProgram(m, RunScenario); });
}

std::string ReportOf(const char* message) {
  return std::string("\r\n") + message + " in module KELM     at address ";
}

struct FaultCase {
  const char* what;
  std::function<void(SimPc&, Services&)> scenario;
  const char* message;
};

TEST(FaultThroughProgramTest, FaultsEndTheProgramByTheCriticalErrorRules) {
  auto close_after = [](const std::function<void(SimPc&)>& fault, const char* path) {
    return [fault, path](SimPc& pc, Services& s) {
      s.OpenForOutput(T(path), 1);
      s.SelectOutputFile(1);
      s.PrintText(T("x"));
      fault(pc);
      s.CloseFile(1);
    };
  };
  auto open_on = [](const std::function<void(SimPc&)>& fault, const char* path) {
    return [fault, path](SimPc& pc, Services& s) {
      fault(pc);
      s.OpenForOutput(T(path), 1);
    };
  };
  const FaultCase cases[] = {
      {"write-protected at the close",
       close_after([](SimPc& pc) { pc.SetWriteProtected('C'); }, "C:\\F.TXT"), "Permission denied"},
      {"write-protected at the creation",
       open_on([](SimPc& pc) { pc.SetWriteProtected('A'); }, "A:\\F.TXT"), "Permission denied"},
      {"not ready at the open", open_on([](SimPc& pc) { pc.SetDriveNotReady('A'); }, "A:\\F.TXT"),
       "Disk not ready"},
      {"not ready at the close",
       close_after([](SimPc& pc) { pc.SetDriveNotReady('C'); }, "C:\\F.TXT"), "Disk not ready"},
      {"unknown medium", open_on([](SimPc& pc) { pc.SetUnknownMedium('A'); }, "A:\\F.TXT"),
       "Disk-media error"},
      {"general failure at the close",
       close_after([](SimPc& pc) { pc.SetGeneralFailure('C'); }, "C:\\F.TXT"), "Device I/O error"},
      {"printer out of paper",
       close_after([](SimPc& pc) { pc.SetPrinterFault(fault::kOutOfPaper); }, "LPT1:"),
       "Out of paper"},
      {"printer write fault",
       close_after([](SimPc& pc) { pc.SetPrinterFault(fault::kWriteFault); }, "LPT1:"),
       "Device fault"},
      {"printer not ready",
       close_after([](SimPc& pc) { pc.SetPrinterFault(fault::kNotReady); }, "LPT1:"),
       "Device timeout"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    SimPc pc;
    pc.AddDrive('A');
    pc.WriteFile("C:\\F.TXT", "old");
    const int status = RunWithReport(pc, [&](Services& s) { c.scenario(pc, s); });
    EXPECT_EQ(status, exit_status::kFatalReport);
    EXPECT_THAT(pc.StdoutBytes(), HasSubstr(ReportOf(c.message)));
    EXPECT_EQ(pc.CriticalErrors().size(), 1u) << "the abandoned request is not asked again";
    EXPECT_TRUE(pc.OpenHandles().empty()) << "the file is dropped";
    EXPECT_EQ(pc.FileBytes("C:\\F.TXT"), "old") << "the cut never happened";
  }
}

// Write-protects drive C: as soon as the program has asked for `call`.
void WriteProtectOnceCalled(SimPc& pc, const std::string& call) {
  pc.Schedule(1, [&pc, call] {
    if (pc.CallsStartingWith(call).empty()) {
      WriteProtectOnceCalled(pc, call);
    } else {
      pc.SetWriteProtected('C');
    }
  });
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(FaultThroughProgramTest, AFaultWhileTheHandleIsClosedIsReportedOnceAndTheFileDropped) {
  // The bytes are written; then every close of the handle faults, the one
  // of the abandoned request as well: the file must leave the table before
  // that close, or the end would close it again without end.
  SimPc pc;
  WriteProtectOnceCalled(pc, "Seek(5");
  EXPECT_EQ(RunWithReport(pc,
                          [](Services& s) {
                            s.OpenForOutput(T("C:\\F.TXT"), 1);
                            s.SelectOutputFile(1);
                            s.PrintLine(T("x"));
                            s.CloseFile(1);
                          }),
            exit_status::kFatalReport);
  EXPECT_EQ(Occurrences(pc.StdoutBytes(), ReportOf("Permission denied")), 1u) << pc.StdoutBytes();
  EXPECT_EQ(Occurrences(pc.StdoutBytes(), " in module "), 1u);
  EXPECT_EQ(pc.FileBytes("C:\\F.TXT"), "x\r\n");
  EXPECT_EQ(pc.CallsStartingWith("Seek(").size(), 1u);
}

TEST(FaultThroughProgramTest, AWriteProtectedDiskResetsTheDrives) {
  SimPc pc;
  RunWithReport(pc, [&](Services& s) {
    s.OpenForOutput(T("C:\\F.TXT"), 1);
    pc.SetWriteProtected('C');
    s.CloseFile(1);
  });
  EXPECT_THAT(pc.Calls(), testing::Contains("ResetDrives()"));
  EXPECT_THAT(pc.StdoutBytes(), HasSubstr(ReportOf("Permission denied")));
}

TEST(FaultThroughProgramTest, RefusalsOfTheServicesAreReportedWithTheirNumbers) {
  struct Case {
    const char* what;
    std::function<void(Services&)> scenario;
    const char* message;
  };
  const Case cases[] = {
      {"same number twice",
       [](Services& s) {
         s.OpenForOutput(T("C:\\A"), 1);
         s.OpenForOutput(T("C:\\B"), 1);
       },
       "File already open"},
      {"same file twice",
       [](Services& s) {
         s.OpenForOutput(T("C:\\FORMAT.RPT"), 1);
         s.OpenForOutput(T("c:\\format.rpt"), 2);
       },
       "File already open"},
      {"empty path", [](Services& s) { s.OpenForOutput(T(""), 1); }, "Bad file name or number"},
      {"number 0", [](Services& s) { s.OpenForOutput(T("C:\\A"), 0); }, "Bad file name or number"},
      {"bad name", [](Services& s) { s.OpenForOutput(T("C:\\A+B"), 1); }, "Bad file name"},
      {"no directory", [](Services& s) { s.OpenForOutput(T("C:\\NODIR\\A"), 1); },
       "Path not found"},
      {"select a closed number", [](Services& s) { s.SelectOutputFile(3); },
       "Bad file name or number"},
      {"select 256", [](Services& s) { s.SelectOutputFile(256); }, "Bad file name or number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimPc pc;
    EXPECT_EQ(RunWithReport(pc, c.scenario), exit_status::kFatalReport);
    EXPECT_THAT(pc.StdoutBytes(), HasSubstr(ReportOf(c.message)));
    EXPECT_TRUE(pc.OpenHandles().empty());
  }
}

TEST(FaultThroughProgramTest, CloseFileOfANumberNotOpenDoesNothingAndTheRunEndsNormally) {
  SimPc pc;
  EXPECT_EQ(RunWithReport(pc, [](Services& s) { s.CloseFile(7); }), 0);
  EXPECT_EQ(pc.StdoutBytes(), "");
}

TEST(FaultThroughProgramTest, TheNormalEndClosesOpenFilesWithTheirWriteOut) {
  SimPc pc;
  pc.WriteFile("C:\\A.TXT", std::string(1000, 'o'));
  EXPECT_EQ(RunWithReport(pc,
                          [](Services& s) {
                            s.OpenForOutput(T("C:\\A.TXT"), 1);
                            s.OpenForOutput(T("C:\\B.TXT"), 2);
                            s.SelectOutputFile(2);
                            s.PrintLine(T("kept"));
                          }),
            0);
  EXPECT_EQ(pc.FileBytes("C:\\A.TXT"), "");
  EXPECT_EQ(pc.FileBytes("C:\\B.TXT"), "kept\r\n");
  EXPECT_TRUE(pc.OpenHandles().empty());
}

// ---------------------------------------------------------------------------
// The utility's setup file.

class SetupFileTest : public ProgramTest {};

TEST_F(SetupFileTest, AFatalEndWhileTheFileIsOpenLeavesItEmpty) {
  struct Case {
    const char* what;
    bool redirect_input;
    std::string input;
    const char* output;
    int status;
  };
  const Case cases[] = {
      {"a break at the menu", false, "\x03", "*Break*", exit_status::kBreak},
      {"a break after typing", false, "2\x03", "*Break*", exit_status::kBreak},
      {"input ends without a carriage return", true, "2", "Input past end of file",
       exit_status::kFatalReport},
  };
  for (const Case& c : cases) {
    for (std::size_t old_size : {17u, 4096u}) {
      SCOPED_TRACE(std::string(c.what) + ", old size " + std::to_string(old_size));
      SimPc pc;
      pc.WriteFile(kRpt, std::string(old_size, 'o'));
      pc.SetStdout(Stream::kFile);
      if (c.redirect_input) {
        pc.SetStdin(Stream::kFile, c.input);
      } else {
        pc.PushKeys(c.input);
      }
      EXPECT_EQ(pc.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }), c.status);
      EXPECT_THAT(pc.StdoutBytes(), HasSubstr(c.output));
      EXPECT_EQ(pc.FileBytes(kRpt), "");
      EXPECT_TRUE(pc.OpenHandles().empty());
    }
  }
}

TEST_F(SetupFileTest, ReachesTheDiskInExactlyOneWriteAfterTheCut) {
  for (int entry : {1, 3}) {
    SCOPED_TRACE(entry);
    SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetChild([](Machine&, const sim::ExecCall&) { return 0; });
    pc.WriteFile(kRpt, std::string(3000, 'o'));
    pc.PushKeys(std::to_string(entry) + "\r");
    EXPECT_EQ(pc.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }), 0);
    const std::string line = kSetupLines[entry - 1];
    EXPECT_EQ(pc.FileBytes(kRpt), line);
    // The program's own requests on the file, up to the hand-off.
    EXPECT_EQ(FileCalls(pc, 5),
              (std::vector<std::string>{"Open(C:\\FORMAT.RPT,1)", "GetDeviceInfo(5)", "Write(5,0)",
                                        "Write(5," + std::to_string(line.size()) + ")",
                                        "Seek(5,0,2)", "Close(5)"}));
  }
}

TEST_F(SetupFileTest, AFullDiskGivesDiskFullAtTheCloseBeforeNowPrinting) {
  pc_.SetDiskFullAfter('C', 0);
  pc_.SetStdout(Stream::kFile);
  EXPECT_EQ(Run("1\r"), exit_status::kFatalReport);
  const std::string& out = pc_.StdoutBytes();
  const std::size_t entry = out.find("Please enter your choice: ? ");
  const std::size_t report = out.find(ReportOf("Disk full"));
  ASSERT_NE(entry, std::string::npos) << out;
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_LT(entry, report);
  EXPECT_THAT(out, Not(HasSubstr("Now printing file...")));
  EXPECT_TRUE(pc_.ExecCalls().empty());
  EXPECT_EQ(SetupFile(), "");  // created at the opening, nothing fitted
  EXPECT_TRUE(pc_.OpenHandles().empty());
}

}  // namespace
}  // namespace kelm
