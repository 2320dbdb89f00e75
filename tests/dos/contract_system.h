// Cases of the System contract as data, and their runner, beside the Files
// cases of contract_table.h and written into a transcript of their own in
// the same way: on the simulated PC and the Linux host by
// SystemContractTest.TheSharedSystemTableGivesTheKeptTranscript
// (tests/contract_table_test.cc), as CONTRACT.COM in DOSBox
// (tests/dos/contract.sh); all must give tests/dos/contract_system.expected.
//
// Each case starts from the machine system_contract.h promises: the
// program's block holding all free memory as loaded, Ctrl-Break checking
// off, C: current at its root, no child run yet. On DOS, where the cases
// share one machine, the runner gives the block back its loaded size and
// turns Ctrl-Break checking off after each case. Freestanding, as
// contract_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tests/dos/contract_table.h"

namespace kelm::contract_table::system_table {

// A program in the root of C: that ends at once with `status`, or a
// directory there.
struct Setup {
  enum class Kind : std::uint8_t { kEnd, kProgram, kDirectory };
  Kind kind;
  const char* name;
  std::uint8_t status;  // kProgram, 1 to 255
};

// The command tails an Exec step can give.
enum class Tail : std::uint8_t { kNone, kShort, kLongest, kCounts128, kWithoutCr };

struct Step {
  enum class Op : std::uint8_t {
    kEnd,
    kVersion,
    kGetBreak,
    kSetBreak,  // number: 0 or 1
    kResize,    // number: paragraphs, 0 for the size as loaded
    kExec,      // path, tail, number = environment segment
    kChildCode,
    kVector,  // number: the vector, set to the program's entry and back
    kDrive,
    kDirectory,
  };
  Op op;
  const char* path;
  std::uint16_t number;
  Tail tail;
};

struct Case {
  const char* name;
  const char* dosbox_departure;  // nullptr: DOSBox shows it as DOS does
  const Setup* setup;
  const Step* steps;
};

namespace steps {
using Op = Step::Op;
constexpr Step Version() { return {Op::kVersion, nullptr, 0, Tail::kNone}; }
constexpr Step GetBreak() { return {Op::kGetBreak, nullptr, 0, Tail::kNone}; }
constexpr Step SetBreak(bool on) {
  return {Op::kSetBreak, nullptr, static_cast<std::uint16_t>(on ? 1 : 0), Tail::kNone};
}
constexpr Step Resize(std::uint16_t paragraphs) {
  return {Op::kResize, nullptr, paragraphs, Tail::kNone};
}
constexpr Step Exec(const char* path, Tail tail = Tail::kShort, std::uint16_t environment = 0) {
  return {Op::kExec, path, environment, tail};
}
constexpr Step ChildCode() { return {Op::kChildCode, nullptr, 0, Tail::kNone}; }
constexpr Step Vector(std::uint8_t vector) { return {Op::kVector, nullptr, vector, Tail::kNone}; }
constexpr Step Drive() { return {Op::kDrive, nullptr, 0, Tail::kNone}; }
constexpr Step Directory() { return {Op::kDirectory, nullptr, 0, Tail::kNone}; }
constexpr Step End() { return {Op::kEnd, nullptr, 0, Tail::kNone}; }
}  // namespace steps

// The size that every machine running the table can give the program and
// still run a child: 64 KB, all of CONTRACT.COM with its stack.
inline constexpr std::uint16_t kOwnParagraphs = 0x1000;
inline constexpr std::uint16_t kAsLoaded = 0;
// A segment that holds no environment.
inline constexpr std::uint16_t kForeignEnvironment = 0x1234;

namespace cases {
using namespace steps;
constexpr Setup kNothing[] = {{Setup::Kind::kEnd, nullptr, 0}};

// The version, Ctrl-Break checking off until set, and C: at its root.
constexpr Step kVersionBreakDrive[] = {
    Version(),  GetBreak(), SetBreak(true), GetBreak(), SetBreak(false),
    GetBreak(), Drive(),    Directory(),    End(),
};

// The program's block holds all free memory: a larger size is refused with
// 8 and the largest it could have, its loaded size; a smaller one is taken,
// and the loaded size again.
constexpr Step kMemory[] = {
    Resize(0xFFFF), Resize(kOwnParagraphs), Resize(0xFFFF), Resize(kAsLoaded), End(),
};

// The vectors the program takes over hold its entries once set, and the
// system's own again once given back.
constexpr Step kVectors[] = {
    Vector(kDivideVector),
    Vector(kOverflowVector),
    Vector(kCriticalErrorVector),
    End(),
};

// A child runs once the program's block leaves room, and its return code
// is the one of the last child; before any, 0. Last, since on DOS a child
// that has run stays the last one for the cases after it.
constexpr Setup kPrograms[] = {{Setup::Kind::kProgram, "C:\\SEVEN.COM", 7},
                               {Setup::Kind::kProgram, "C:\\THREE.COM", 3},
                               {Setup::Kind::kEnd, nullptr, 0}};
constexpr Step kChildren[] = {
    ChildCode(),
    Resize(kOwnParagraphs),
    Exec("C:\\SEVEN.COM"),
    ChildCode(),
    Exec("\\three.com", Tail::kLongest),
    ChildCode(),
    End(),
};

// A child's return code is given once: a second 4Dh gives 0.
constexpr Step kReturnCodeOnce[] = {
    Resize(kOwnParagraphs), Exec("C:\\SEVEN.COM"), ChildCode(), ChildCode(), End(),
};

// With all memory the program's, the file is looked for first: a missing
// one is 2, one that is there 8, no memory for the child.
constexpr Step kNoMemory[] = {
    Exec("C:\\MISSING.COM"),
    Exec("C:\\SEVEN.COM"),
    ChildCode(),
    End(),
};

// The refusals of the program file, by the path rules of the Files
// contract: the file not there, in the root or in a folder.
constexpr Setup kProgramAndDirectory[] = {{Setup::Kind::kProgram, "C:\\SEVEN.COM", 7},
                                          {Setup::Kind::kDirectory, "C:\\DIR", 0},
                                          {Setup::Kind::kEnd, nullptr, 0}};
constexpr Step kFileRefusals[] = {
    Resize(kOwnParagraphs),
    Exec("C:\\MISSING.COM"),
    Exec("C:\\DIR\\MISSING.COM"),
    ChildCode(),
    End(),
};

// A folder or drive that is not there is 3, a directory 5.
constexpr Step kPathRefusals[] = {
    Resize(kOwnParagraphs),
    Exec("C:\\NODIR\\SEVEN.COM"),
    Exec("Q:\\SEVEN.COM"),
    Exec("C:\\DIR"),
    Exec("C:\\NODIR\\X.COM", Tail::kShort, kForeignEnvironment),
    End(),
};

// A device name is no program file: 2, file not found.
constexpr Step kDevices[] = {
    Resize(kOwnParagraphs), Exec("NUL"), Exec("C:\\DIR\\NUL"), Exec("LPT1:"), ChildCode(), End(),
};

// The file is looked for before the request is: a missing one is 2 (and a
// missing folder 3, in kPathRefusals) whatever the tail and the
// environment; a tail that
// counts 128 or lacks its CR runs the program all the same, with the tail
// taken as DOS copies it.
constexpr Step kRequestAfterTheFile[] = {
    Resize(kOwnParagraphs),
    Exec("C:\\MISSING.COM", Tail::kNone, kForeignEnvironment),
    Exec("C:\\SEVEN.COM", Tail::kCounts128),
    Exec("C:\\SEVEN.COM", Tail::kWithoutCr),
    ChildCode(),
    End(),
};

// A path above the root.
constexpr Step kAboveTheRoot[] = {
    Resize(kOwnParagraphs),
    Exec("C:\\..\\SEVEN.COM"),
    End(),
};

constexpr Case kCases[] = {
    {"version_break_drive", nullptr, kNothing, kVersionBreakDrive},
    {"memory", nullptr, kNothing, kMemory},
    {"vectors", nullptr, kNothing, kVectors},
    {"no_memory", nullptr, kPrograms, kNoMemory},
    {"file_refusals", nullptr, kProgramAndDirectory, kFileRefusals},
    {"path_refusals",
     "DOSBox answers every program file it cannot open with 2, file not found: a missing "
     "folder or drive as well, and a directory",
     kProgramAndDirectory, kPathRefusals},
    {"devices", "DOSBox does not return from an EXEC of a device: the session hangs",
     kProgramAndDirectory, kDevices},
    {"above_the_root", "DOSBox takes .. at the root as the root itself and runs the program",
     kPrograms, kAboveTheRoot},
    {"children", nullptr, kPrograms, kChildren},
    // After the children: DOSBox keeps the last child's status for every
    // 4Dh, where DOS gives it once.
    {"request_after_the_file", nullptr, kProgramAndDirectory, kRequestAfterTheFile},
    {"return_code_once", "DOSBox gives the last child's return code to every 4Dh, not once",
     kPrograms, kReturnCodeOnce},
};
}  // namespace cases

inline constexpr const Case* kCases = cases::kCases;
inline constexpr std::size_t kCaseCount = sizeof cases::kCases / sizeof cases::kCases[0];

// What a runner must give besides the requests.
class Machine {
 public:
  virtual System& system() = 0;
  virtual Files& files() = 0;  // for the extended error and the drive
  virtual void MakeSetup(const Setup& setup) = 0;
  virtual bool IsDosBox() const = 0;

 protected:
  ~Machine() = default;
};

// The tail of `kind` into `tail` (count, text, CR); nullptr for kNone.
inline const Byte* MakeTail(Tail kind, Byte (&tail)[160]) {
  std::size_t count = 0;
  switch (kind) {
    case Tail::kNone:
      return nullptr;
    case Tail::kShort:
      count = 7;
      break;
    case Tail::kLongest:
      count = 127;
      break;
    case Tail::kCounts128:
      count = 128;
      break;
    case Tail::kWithoutCr:
      count = 7;
      break;
  }
  const char* text = "/C EXIT";
  tail[0] = static_cast<Byte>(count);
  for (std::size_t i = 0; i < count; ++i) tail[i + 1] = i < 7 ? static_cast<Byte>(text[i]) : 'x';
  tail[count + 1] = kind == Tail::kWithoutCr ? ' ' : 13;
  return tail;
}

inline const char* TailName(Tail kind) {
  switch (kind) {
    case Tail::kNone:
      return "no tail";
    case Tail::kShort:
      return "\"/C EXIT\"";
    case Tail::kLongest:
      return "127 bytes";
    case Tail::kCounts128:
      return "counts 128";
    case Tail::kWithoutCr:
      return "\"/C EXIT\" without CR";
  }
  return "";
}

inline void RunStep(Transcript& out, Machine& machine, const Step& step, const char* mark) {
  using Op = Step::Op;
  System& system = machine.system();
  out.Text(mark);
  DosResult result;
  switch (step.op) {
    case Op::kVersion: {
      const DosVersion version = system.Version();
      out.Text("Version() -> ");
      out.Number(version.major);
      out.Char('.');
      if (version.minor < 10) out.Char('0');
      out.Number(version.minor);
      // The one line that differs between DOS versions by design: the
      // stand-ins and DOSBox report 5.00, MS-DOS 4.00 its own.
      out.Text(", the machine's own");
      break;
    }
    case Op::kGetBreak:
      out.Text("GetBreakCheck() -> ");
      out.Text(system.GetBreakCheck() ? "on" : "off");
      break;
    case Op::kSetBreak:
      out.Text(step.number != 0 ? "SetBreakCheck(on)" : "SetBreakCheck(off)");
      system.SetBreakCheck(step.number != 0);
      break;
    case Op::kResize: {
      const std::uint16_t loaded = system.ProgramMemory();
      const std::uint16_t paragraphs = step.number == kAsLoaded ? loaded : step.number;
      out.Text("ResizeProgramMemory(");
      if (step.number == kAsLoaded) {
        out.Text("as loaded");
      } else {
        out.Hex(paragraphs, 4);
      }
      out.Text(") ->");
      result = system.ResizeProgramMemory(paragraphs);
      if (result.ok()) out.Text(" ok");
      Outcome(out, machine.files(), result);
      if (result.error == dos::kNotEnoughMemory) {
        // The largest size depends on the machine's memory: whether it is
        // the block as loaded is what the contract says.
        out.Text(result.value == loaded ? ", largest: as loaded" : ", largest: other");
      }
      result = DosResult{};
      break;
    }
    case Op::kExec: {
      Byte tail[160] = {};
      ExecParameters parameters;
      parameters.command_tail = MakeTail(step.tail, tail);
      parameters.environment = step.number;
      out.Text("Exec(");
      out.Text(step.path);
      out.Text(", ");
      out.Text(TailName(step.tail));
      if (step.number != 0) {
        out.Text(", environment ");
        out.Hex(step.number, 4);
      }
      out.Text(") ->");
      result = system.Exec(step.path, parameters);
      if (result.ok()) out.Text(" ok");
      break;
    }
    case Op::kChildCode:
      out.Text("ChildReturnCode() -> ");
      out.Number(system.ChildReturnCode());
      break;
    case Op::kVector: {
      const auto vector = static_cast<std::uint8_t>(step.number);
      const FarPtr original = system.GetVector(vector);
      const FarPtr entry = system.HandlerEntry(vector);
      out.Text("Vector(");
      out.Hex(vector, 2);
      out.Text(") -> ");
      out.Text(original != entry ? "the system's" : "the program's");
      system.SetVector(vector, entry);
      out.Text(system.GetVector(vector) == entry ? ", set: the entry" : ", set: other");
      system.SetVector(vector, original);
      out.Text(system.GetVector(vector) == original ? ", back: the system's" : ", back: other");
      break;
    }
    case Op::kDrive:
      out.Text("CurrentDrive() -> ");
      out.Char(static_cast<char>('A' + machine.files().CurrentDrive()));
      out.Char(':');
      break;
    case Op::kDirectory: {
      char path[64] = {};
      out.Text("CurrentDirectory(0) ->");
      result = machine.files().CurrentDirectory(0, path);
      if (result.ok()) {
        out.Char(' ');
        out.Quoted(reinterpret_cast<const Byte*>(path), Length(path));
      }
      break;
    }
    case Op::kEnd:
      break;
  }
  Outcome(out, machine.files(), result);
  out.Char('\n');
}

// Runs case `index` on `machine`, fresh for it (see the file comment).
inline void RunCase(Machine& machine, std::size_t index, Transcript& out) {
  const Case& c = kCases[index];
  const bool departs = c.dosbox_departure != nullptr;
  if (!BeginCase(out, c.name, c.dosbox_departure, machine.IsDosBox())) return;
  for (const Setup* s = c.setup; s->kind != Setup::Kind::kEnd; ++s) machine.MakeSetup(*s);
  for (const Step* step = c.steps; step->op != Step::Op::kEnd; ++step) {
    RunStep(out, machine, *step, departs ? "  ~ " : "  ");
  }
  // The machine as the next case expects it.
  static_cast<void>(machine.system().ResizeProgramMemory(machine.system().ProgramMemory()));
  machine.system().SetBreakCheck(false);
}

}  // namespace kelm::contract_table::system_table
