// The simulated PC's shared parts: the types a test sees (the end of a
// program, the faults, the settings, the key codes), and SimCore, what every
// part of the machine shares: the record of calls and the clock of scheduled
// events, the running processes with their handle tables, the machine's one
// extended error and the counts of the faults that fired. The parts build on
// it in a line (sim_display.h, sim_drives.h, sim_files.h, sim_system.h) and
// SimPc (sim_pc.h) owns them all, as HostMachine owns the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/common/bios_keys.h"
#include "platform/common/handle_table.h"
#include "platform/common/machine_errors.h"
#include "platform/common/process_blocks.h"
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

class SimCore : public MachineErrors {
 public:
  SimCore(const SimCore&) = delete;
  SimCore& operator=(const SimCore&) = delete;

  // --- The record of calls: "Write(5,17)", "Exec(C:\COMMAND.COM)", ...
  // A child's calls come between "ChildStart()" and "ChildEnd(status)".
  // Console output is merged into one entry per run of bytes:
  // "Console(\"Hit any key\\r\\n\")" with bytes below 32 and from 127 on as
  // \xNN (\r and \n as such). Text memory reads and writes and PeekKey are
  // not recorded.
  const std::vector<std::string>& Calls() const { return calls_; }
  // The recorded calls that begin with `prefix`, in order.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  void ClearCalls() { calls_.clear(); }
  // Something that happens after `after_calls` more calls.
  void Schedule(int after_calls, std::function<void()> event);
  // How often the program's critical-error handler was entered, and the
  // faults it was given.
  const std::vector<CriticalError>& CriticalErrors() const { return critical_errors_; }

 protected:
  // An open file or device, shared by the handles that refer to it (a child
  // inherits its parent's).
  struct OpenFile;
  // A handle of a process is in use while it leads to an open file.
  static bool HandleInUse(const std::shared_ptr<OpenFile>& file);
  // The program, or a child it started.
  struct Process;
  // A file or directory on a drive (sim_drives.h).
  struct Node;

  SimCore();
  ~SimCore();

  static constexpr Byte kCr = 13;
  static constexpr Byte kLf = 10;

  // Recording and the clock of scheduled events.
  void Record(std::string call);
  void Tick();
  bool RunNextScheduled();

  DosResult Fail(std::uint16_t error, std::uint16_t extended = 0);
  DosResult Succeed(std::uint32_t value);
  // Enters the critical-error handler for `fault` (the system's
  // RaiseCriticalError); returns the failure of the request when the
  // handler returns or is not installed.
  DosResult Critical(const CriticalError& fault) { return FailCritical(fault); }

  Process& Current() { return *processes_.back(); }
  const Process& Current() const { return *processes_.back(); }

  std::vector<std::string> calls_;
  std::uint64_t clock_ = 0;  // calls made of the machine
  std::multimap<std::uint64_t, std::function<void()>> scheduled_;
  int fired_[static_cast<int>(Fault::kCount)] = {};
  std::vector<CriticalError> critical_errors_;
  std::vector<std::unique_ptr<Process>> processes_;  // the program, then its children
};

struct SimCore::OpenFile {
  enum class Kind : std::uint8_t { kDisk, kCon, kNul, kPrinter, kAux, kStdinFile, kStdoutFile };
  Kind kind = Kind::kDisk;
  Node* node = nullptr;  // kDisk
  std::uint8_t drive = 2;
  std::uint32_t position = 0;
  std::uint8_t access = open_mode::kReadWrite;
  std::uint16_t device_bits = 0;  // of a character device, raw bit included
  bool written = false;           // a disk file whose directory entry is to be updated
  bool inherit = true;
  std::string path;  // as opened, for the record

  bool disk() const {
    return kind == Kind::kDisk || kind == Kind::kStdinFile || kind == Kind::kStdoutFile;
  }
};

inline bool SimCore::HandleInUse(const std::shared_ptr<OpenFile>& file) { return file != nullptr; }

struct SimCore::Process {
  HandleTable<std::shared_ptr<OpenFile>, &HandleInUse> handles;
  std::vector<Byte> tail;
  std::vector<Byte> environment;
  std::uint16_t psp = 0;
  std::uint16_t environment_segment = 0;
  ProgramHandlers* handlers = nullptr;
  std::uint16_t child_return_code = 0;
  FarPtr vector24_at_start = 0;
};

}  // namespace kelm::sim
