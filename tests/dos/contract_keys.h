// Cases of the Keyboard contract and of the console reads as data, and
// their runner, in the way of contract_table.h: the keyboard cases run on
// the simulated PC and the Linux host by
// KeyboardContractTest.TheSharedKeysTableGivesTheKeptTranscript, the
// console reads by FilesContractTest.TheSharedConsoleTableGivesTheKept-
// Transcript (tests/contract_table_test.cc), and both as CONTRACT.COM in
// DOSBox (tests/dos/contract.sh) under KEYFEED.COM, whose keys file holds
// each case's keys as one group; all must give
// tests/dos/contract_keys.expected.
//
// A case's keys are typed when its first read waits: the stand-ins have
// them in the buffer from the start, the key feeder hands them out at the
// first wait (INT 16h 00h or 10h). So each case that types keys reads
// before it peeks, and a case that types none never waits. After a case
// the runner flushes what is left of its keys. Freestanding, as
// contract_table.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tests/dos/contract_table.h"

namespace kelm::contract_table::keys_table {

struct Step {
  enum class Op : std::uint8_t {
    kEnd,
    kRead,         // number: 1 extended (10h), 0 standard (00h)
    kPeek,         // number: as for kRead
    kFlush,        // System::FlushKeyboard
    kBios,         // segment, offset
    kOpenCon,      // a console handle for the reads
    kConsoleRead,  // number: count, from the console handle
    kCloseCon,
  };
  Op op;
  std::uint16_t number;
  std::uint16_t segment;
  std::uint16_t offset;
};

struct Case {
  const char* name;
  const char* dosbox_departure;  // nullptr: DOSBox shows it as DOS does
  const KeyCode* keys;           // the typed keys, ended by kNoKey
  const Step* steps;
};

inline constexpr KeyCode kNoKey = 0xFFFF;

namespace steps {
using Op = Step::Op;
constexpr Step Read(bool extended) {
  return {Op::kRead, static_cast<std::uint16_t>(extended ? 1 : 0), 0, 0};
}
constexpr Step Peek(bool extended) {
  return {Op::kPeek, static_cast<std::uint16_t>(extended ? 1 : 0), 0, 0};
}
constexpr Step Flush() { return {Op::kFlush, 0, 0, 0}; }
constexpr Step Bios(std::uint16_t segment, std::uint16_t offset) {
  return {Op::kBios, 0, segment, offset};
}
constexpr Step OpenCon() { return {Op::kOpenCon, 0, 0, 0}; }
constexpr Step ConsoleRead(std::uint16_t count) { return {Op::kConsoleRead, count, 0, 0}; }
constexpr Step CloseCon() { return {Op::kCloseCon, 0, 0, 0}; }
constexpr Step End() { return {Op::kEnd, 0, 0, 0}; }
}  // namespace steps

namespace key {
inline constexpr KeyCode kA = 0x1E61, kB = 0x3062, kC = 0x2E63, kX = 0x2D78, kY = 0x1579,
                         kZ = 0x2C7A, kN = 0x316E, kE = 0x1265, kT = 0x1474, kQ = 0x1071;
inline constexpr KeyCode kEnter = 0x1C0D, kBackspace = 0x0E08, kF1 = 0x3B00, kF6 = 0x4000,
                         kF10 = 0x4400, kCtrlZ = 0x2C1A, kLeft = 0x4B00;
}  // namespace key

namespace cases {
using namespace steps;
using namespace key;

// The keyboard: what the BIOS data tells of it.
constexpr KeyCode kNone[] = {kNoKey};
constexpr Step kBiosBytes[] = {
    Bios(0x0040, 0x0096), Bios(0x0000, 0x0496), Bios(0xFFFF, 0x000E),
    Peek(true),           Peek(false),          End(),
};

// A read takes the key, a peek leaves it, by either function.
constexpr KeyCode kAbc[] = {kA, kB, kC, kNoKey};
constexpr Step kReadAndPeek[] = {
    Read(true), Peek(true), Peek(false), Peek(true),  Read(false),
    Peek(true), Read(true), Peek(true),  Peek(false), End(),
};

// A key without a character: scan code, character 0.
constexpr KeyCode kLeftKey[] = {kLeft, kX, kNoKey};
constexpr Step kNoCharacter[] = {
    Read(false),
    Peek(false),
    Read(true),
    End(),
};

// A flush takes every key left.
constexpr KeyCode kXyz[] = {kX, kY, kZ, kNoKey};
constexpr Step kFlushes[] = {
    Read(true), Flush(), Peek(true), Peek(false), End(),
};

// Cooked: Backspace takes back a character, Enter ends the line, handed
// out with CR LF.
constexpr KeyCode kEditedLine[] = {kA, kB, kBackspace, kC, kEnter, kNoKey};
constexpr Step kCookedLine[] = {
    OpenCon(),
    ConsoleRead(100),
    CloseCon(),
    End(),
};

// A line is handed out over as many reads as it takes.
constexpr Step kCookedLineInParts[] = {
    OpenCon(), ConsoleRead(3), ConsoleRead(100), CloseCon(), End(),
};

// A key without a character is left out of the line.
constexpr KeyCode kF1Line[] = {kA, kF10, kC, kEnter, kNoKey};
constexpr Step kCookedKeyWithoutCharacter[] = {
    OpenCon(),
    ConsoleRead(100),
    CloseCon(),
    End(),
};

// A second line comes after the first one's LF has been handed out.
constexpr KeyCode kTwoLines[] = {kA, kEnter, kN, kE, kX, kT, kEnter, kNoKey};
constexpr Step kCookedLines[] = {
    OpenCon(), ConsoleRead(100), ConsoleRead(100), CloseCon(), End(),
};

// Ctrl-Z typed goes into the line, and Backspace takes it back.
constexpr KeyCode kCtrlZLine[] = {kA, kCtrlZ, kBackspace, kCtrlZ, kEnter, kNoKey};
constexpr Step kCookedCtrlZ[] = {
    OpenCon(),
    ConsoleRead(100),
    CloseCon(),
    End(),
};

// F6 types Ctrl-Z.
constexpr KeyCode kF6Line[] = {kA, kF6, kEnter, kNoKey};

// A line holds 127 characters; those typed beyond are not taken.
constexpr KeyCode kLongLine[] = {
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX,     kX,    kX, kX, kX, kX, kX,
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX,     kX,    kX, kX, kX, kX, kX,
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX,     kX,    kX, kX, kX, kX, kX,
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX,     kX,    kX, kX, kX, kX, kX,
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX,     kX,    kX, kX, kX, kX, kX,
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kX,     kX,    kX, kX, kX, kX, kX,
    kX, kX, kX, kX, kX, kX, kX, kX, kX, kX, kY, kY, kY, kEnter, kNoKey};
constexpr Step kCookedLongLine[] = {
    OpenCon(),
    ConsoleRead(200),
    CloseCon(),
    End(),
};

constexpr Case kKeyCases[] = {
    {"bios_bytes", nullptr, kNone, kBiosBytes},
    {"read_and_peek", nullptr, kAbc, kReadAndPeek},
    {"no_character", nullptr, kLeftKey, kNoCharacter},
    {"flush", nullptr, kXyz, kFlushes},
};

constexpr Case kConsoleCases[] = {
    {"cooked_line", nullptr, kEditedLine, kCookedLine},
    {"cooked_line_in_parts",
     "DOSBox's console read hands out the count asked for and drops the rest of the line",
     kEditedLine, kCookedLineInParts},
    {"cooked_key_without_character",
     "DOSBox's console read hands out a key without a character as 00h and its scan code", kF1Line,
     kCookedKeyWithoutCharacter},
    {"cooked_lines", nullptr, kTwoLines, kCookedLines},
    {"cooked_ctrl_z", nullptr, kCtrlZLine, kCookedCtrlZ},
    {"cooked_f6",
     "DOSBox's console read hands out F6 as 00h and its scan code (40h), not as Ctrl-Z", kF6Line,
     kCookedCtrlZ},
    {"cooked_long_line",
     "DOSBox's console read holds no line of at most 127 characters: it takes every one "
     "typed until Enter",
     kLongLine, kCookedLongLine},
};
}  // namespace cases

// The keyboard's cases, then the console reads': the feeder's groups come
// in this order.
inline constexpr const Case* kKeyCases = cases::kKeyCases;
inline constexpr std::size_t kKeyCaseCount = sizeof cases::kKeyCases / sizeof cases::kKeyCases[0];
inline constexpr const Case* kConsoleCases = cases::kConsoleCases;
inline constexpr std::size_t kConsoleCaseCount =
    sizeof cases::kConsoleCases / sizeof cases::kConsoleCases[0];

// A runner of the keyboard's cases gives keyboard(), one of the console
// reads files(); each may give nullptr for the other.
class Machine {
 public:
  virtual Keyboard* keyboard() = 0;
  virtual Files* files() = 0;
  // Takes the keys left in the buffer (System::FlushKeyboard).
  virtual void FlushKeyboard() = 0;
  // The operator types `keys` (ended by kNoKey).
  virtual void Type(const KeyCode* keys) = 0;
  virtual bool IsDosBox() const = 0;

 protected:
  ~Machine() = default;
};

inline void KeyText(Transcript& out, KeyCode key) { out.Hex(key, 4); }

inline void RunStep(Transcript& out, Machine& machine, const Step& step, std::uint16_t& con,
                    const char* mark) {
  using Op = Step::Op;
  out.Text(mark);
  DosResult result;
  switch (step.op) {
    case Op::kRead:
      out.Text(step.number != 0 ? "ReadKey(10h) -> " : "ReadKey(00h) -> ");
      KeyText(out, machine.keyboard()->ReadKey(step.number != 0));
      break;
    case Op::kPeek: {
      KeyCode key = 0;
      out.Text(step.number != 0 ? "PeekKey(11h) -> " : "PeekKey(01h) -> ");
      if (machine.keyboard()->PeekKey(step.number != 0, &key)) {
        KeyText(out, key);
      } else {
        out.Text("none");
      }
      break;
    }
    case Op::kFlush:
      out.Text("FlushKeyboard()");
      machine.FlushKeyboard();
      break;
    case Op::kBios:
      out.Text("BIOS byte ");
      out.Hex(step.segment, 4);
      out.Char(':');
      out.Hex(step.offset, 4);
      out.Text(" -> ");
      // Bit 4 of 0040:0096 is the contract's; the others are the BIOS's own.
      out.Hex(
          static_cast<std::uint16_t>(machine.keyboard()->ReadBiosByte(step.segment, step.offset) &
                                     (step.segment == 0xFFFF ? 0xFF : 0x10)),
          2);
      break;
    case Op::kOpenCon:
      out.Text("Open(CON, 00h) ->");
      result = machine.files()->Open("CON", open_mode::kRead);
      if (result.ok()) {
        con = static_cast<std::uint16_t>(result.value);
        out.Text(" a handle");
      }
      break;
    case Op::kConsoleRead: {
      Byte buffer[200] = {};
      const std::uint16_t count = step.number < sizeof buffer ? step.number : sizeof buffer;
      out.Text("Read(CON, ");
      out.Number(count);
      out.Text(") ->");
      result = machine.files()->Read(con, buffer, count);
      if (result.ok()) {
        out.Char(' ');
        out.Number(result.value);
        out.Char(' ');
        out.Quoted(buffer, result.value <= count ? result.value : count);
      }
      break;
    }
    case Op::kCloseCon:
      out.Text("Close(CON) ->");
      result = machine.files()->Close(con);
      if (result.ok()) out.Text(" ok");
      break;
    case Op::kEnd:
      break;
  }
  if (!result.ok()) {
    out.Text(" error ");
    out.Number(result.error);
  }
  out.Char('\n');
}

// Runs case `c` on `machine`, fresh for it but for the keys the feeder
// has for the cases after it.
inline void RunCase(Machine& machine, const Case& c, Transcript& out) {
  const bool departs = c.dosbox_departure != nullptr;
  if (!BeginCase(out, c.name, c.dosbox_departure, machine.IsDosBox())) return;
  machine.Type(c.keys);
  std::uint16_t con = 0xFFFF;
  for (const Step* step = c.steps; step->op != Step::Op::kEnd; ++step) {
    RunStep(out, machine, *step, con, departs ? "  ~ " : "  ");
  }
  machine.FlushKeyboard();
}

}  // namespace kelm::contract_table::keys_table
