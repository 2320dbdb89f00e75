// What a test of the simulated PC sees besides the machine itself: the end
// of a program, the faults and their counts, the settings it starts with,
// the standard streams, the load-and-execute requests and the key codes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelm::sim {

// Thrown by Terminate and TerminateDos1 (status 0, dos1 true).
struct ProgramExit {
  int status = 0;
  bool dos1 = false;
};

// Thrown by ReadKey (and the console reads) when the keyboard buffer is
// empty and no scheduled key is left: the program waits for a key that the
// test never types.
class KeyboardExhausted : public std::runtime_error {
 public:
  KeyboardExhausted() : std::runtime_error("the program waits for a key the test did not type") {}
};

// Thrown when a caller breaks a REQUIRES clause of the interface.
class ContractViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The key that typing `c` on a US keyboard gives (UsKeyboardKey): "\r" is
// Enter, "\n" Ctrl-J. The key codes with names are kelm::key's.
KeyCode KeyFor(char c);

// What a standard handle is when the program starts.
enum class Stream : std::uint8_t {
  kConsole,  // the CON device: keyboard and screen
  kFile,     // redirected to a file (input: the bytes given; output: captured)
  kNul,      // the NUL device
  kPrinter,  // output only: PRN
};

// One load-and-execute request, as the program made it.
struct ExecCall {
  std::string path;              // as given
  std::vector<Byte> tail;        // count byte, text, CR
  std::vector<Byte> fcb1, fcb2;  // 16 bytes each
  std::uint16_t environment = 0;
};

using ChildProgram = std::function<int(Machine& child, const ExecCall& call)>;

// The faults a test can set; each counts the requests it refused or cut.
enum class Fault : std::uint8_t {
  kDiskFull,          // a write cut short (also to 0)
  kWriteProtected,    // critical error 0
  kNotReady,          // critical error 2 of a drive
  kUnknownMedium,     // critical error 7
  kGeneralFailure,    // critical error 0Ch of a drive
  kPrinter,           // a printer fault on LPT1
  kSharingViolation,  // a held file: 5, extended error 32
  kRefusedSeek,
  kRefusedClose,
  kRefusedWrite,
  kNoFreeHandles,     // 4
  kNoDirectoryEntry,  // create: 5, extended error 82
  kExecError,
  kArena,  // the memory chain destroyed, or another error on resizing
  kCount,
};

// How often each fault of one part of the machine has fired.
class FaultCounts {
 public:
  void Count(Fault fault) { ++fired_[static_cast<int>(fault)]; }
  int operator[](Fault fault) const { return fired_[static_cast<int>(fault)]; }

 private:
  int fired_[static_cast<int>(Fault::kCount)] = {};
};

// The machine a SimPc starts as.
struct SimSettings {
  std::uint8_t rows = 25;
  std::uint8_t columns = 80;
  std::uint8_t video_mode = 3;
  DosVersion version;
  // The program's block as DOS loaded it, in paragraphs; 0: all free memory.
  std::uint16_t program_paragraphs = 0;
  std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
  std::string command_tail;  // the text; count and CR are added
  bool break_check = false;
  bool enhanced_keyboard = true;
  Byte model = 0xFC;
};

// `value` in `digits` upper-case hexadecimal digits, for the record.
std::string Hex(unsigned value, int digits);

}  // namespace kelm::sim
