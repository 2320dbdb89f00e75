// The simulated PC: DOS and the BIOS in memory, for tests. One SimPc is one
// machine (drives, text memory, keyboard, conventional memory, vectors) and
// implements all four platform interfaces; machine() hands it out. It is
// meant to be exactly as strict as DOS on a real PC (and so as the host): it
// refuses what DOS refuses, with the same codes, and enters the program's
// critical-error handler where DOS would.
//
// Usage in a test:
//
//   kelm::sim::SimPc pc;                        // 25 x 80, C: empty, DOS 5.00
//   pc.PushKeys("2\r");                         // typed ahead
//   pc.ScheduleKeys(100, "\x03");               // typed after 100 more calls
//   pc.WriteFile("C:\\FORMAT.RPT", "old");      // a file on drive C:
//   pc.SetDiskFullAfter('C', 10);               // faults are settings
//   pc.SetChild([](kelm::Machine& m, const kelm::sim::ExecCall& call) {
//     ...;                                      // runs as the child process
//     m.system.Terminate(0);                    // or return the status
//   });
//   int status = pc.RunProgram([](kelm::Machine& m) { StartProgram(m); });
//   EXPECT_EQ(pc.RowText(1), "Printing complete");
//   EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), "\x1b&l...");
//   EXPECT_EQ(pc.Fired(kelm::sim::Fault::kDiskFull), 1);
//   EXPECT_THAT(pc.Calls(), Contains("Write(5,17)"));
//
// Terminate() throws ProgramExit, which RunProgram (for the program) and
// Exec (for a child) catch. A read from an empty keyboard with no key still
// to come throws KeyboardExhausted, so that a test never hangs. A breach of
// a REQUIRES clause of the interface throws ContractViolation.
//
// Handles: 0, 1, 2 are standard input, output and error (CON unless set
// otherwise), 3 is AUX and 4 PRN, as DOS opens them, so a program's first
// own handle is 5 and it has 15 free.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/common/bios_keys.h"
#include "platform/common/memory_arena.h"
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

class SimPc final : public Files, public Video, public Keyboard, public System {
 public:
  explicit SimPc(SimSettings settings = {});
  ~SimPc();
  SimPc(const SimPc&) = delete;
  SimPc& operator=(const SimPc&) = delete;

  Machine machine() { return Machine{*this, *this, *this, *this}; }

  // Runs `program` as the process DOS started, catching its end. Returns the
  // exit status, or kReturned when the program returned without ending.
  static constexpr int kReturned = -1;
  int RunProgram(const std::function<void(Machine&)>& program);
  std::optional<int> ExitStatus() const { return exit_status_; }
  bool EndedDos1() const { return ended_dos1_; }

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

  // --- Screen.
  // The characters of `row` of the active page, trailing blanks kept.
  std::string Row(int row) const;
  // The same without trailing blanks.
  std::string RowText(int row) const;
  // Every row as RowText, each followed by '\n': for failure messages.
  std::string ScreenText() const;
  TextCell Cell(int row, int column) const;
  CursorState Cursor() const;
  int BellCount() const { return bells_; }
  // Resizes the text (and clears it), as a mode with 43 or 50 rows would.
  void SetScreenSize(std::uint8_t rows, std::uint8_t columns);
  // Puts text into the active page at (row, column) with attribute 7, as
  // left there by whatever ran before.
  void PutText(int row, int column, const std::string& text);
  void SetCursor(std::uint8_t row, std::uint8_t column);

  // --- Keyboard.
  void PushKeys(const std::string& text);
  void PushKey(KeyCode key);
  // Keys that arrive as the `after_calls`-th call from now is made of the
  // machine (text memory and key peeks count), or at once when the program
  // waits for a key before then.
  void ScheduleKeys(int after_calls, const std::string& text);
  void ScheduleKey(int after_calls, KeyCode key);
  // Something else that happens after `after_calls` more calls.
  void Schedule(int after_calls, std::function<void()> event);
  std::size_t KeysWaiting() const { return keys_.size(); }
  void SetEnhancedKeyboard(bool enhanced) { enhanced_keyboard_ = enhanced; }
  void SetModelByte(Byte model) { model_ = model; }
  // Overrides one byte of the BIOS data area or ROM.
  void SetBiosByte(std::uint16_t segment, std::uint16_t offset, Byte value);

  // --- Standard handles (before the program starts).
  void SetStdin(Stream stream, std::string bytes = {});
  void SetStdout(Stream stream);
  const std::string& StdoutBytes() const { return stdout_bytes_; }
  const std::string& PrinterBytes() const { return printer_bytes_; }

  // --- Drives and files. Paths are full DOS paths ("C:\\DIR\\NAME.EXT").
  // Adds an empty drive (letter 'A'..'Z'); C: is present from the start.
  void AddDrive(char letter);
  void RemoveDrive(char letter);
  // Writes a file (directories on the way are made), replacing any other;
  // the name is stored with its letters as given.
  void WriteFile(const std::string& path, const std::string& bytes);
  void MakeDirectory(const std::string& path);
  void SetReadOnly(const std::string& path, bool read_only = true);
  bool FileExists(const std::string& path) const;
  // The bytes of a file; ContractViolation when there is none.
  std::string FileBytes(const std::string& path) const;
  // The names in a directory, as stored.
  std::vector<std::string> DirectoryEntries(const std::string& path) const;
  // Another process holds the file open: opening it is a sharing violation.
  void HoldFile(const std::string& path, bool held = true);
  void SetCurrentDrive(char letter);
  // The current directory of its drive, without drive and leading "\".
  void SetCurrentDirectory(char letter, const std::string& directory);
  // Makes CurrentDirectory fail with 15 (invalid drive).
  void SetCurrentDirectoryFails(bool fails) { current_directory_fails_ = fails; }
  // The program's handles still open, standard ones (0 to 4) left out.
  std::vector<int> OpenHandles() const;
  bool HandleOpen(int handle) const;

  // --- Faults.
  // Drive `letter` holds `bytes` more bytes of file data, then is full.
  void SetDiskFullAfter(char letter, std::uint32_t bytes);
  void SetWriteProtected(char letter, bool on = true);
  void SetDriveNotReady(char letter, bool on = true);
  void SetUnknownMedium(char letter, bool on = true);
  void SetGeneralFailure(char letter, bool on = true);
  // A printer fault on LPT1/PRN for every write: fault::kOutOfPaper,
  // kWriteFault, kNotReady; nullopt: the printer is fine.
  void SetPrinterFault(std::optional<std::uint8_t> code) { printer_fault_ = code; }
  // The fault clears by itself after firing `writes` times (0: it stays).
  void SetPrinterFaultLimit(int writes) { printer_fault_limit_ = writes; }
  // What DeviceFaultText gives after a printer fault fired, as a host would
  // name the destination and the reason; "" (the default) as DOS gives.
  void SetPrinterFaultText(std::string text) { printer_fault_text_ = std::move(text); }
  // Seek, close or write of a program's own handle (5 on) fails with
  // `error` (0: no fault).
  void SetSeekError(std::uint16_t error) { seek_error_ = error; }
  void SetCloseError(std::uint16_t error) { close_error_ = error; }
  void SetWriteError(std::uint16_t error) { write_error_ = error; }
  void SetNoFreeHandles(bool on) { no_free_handles_ = on; }
  void SetNoDirectoryEntry(bool on) { no_directory_entry_ = on; }
  void SetArenaDestroyed(bool on) { arena_.SetDestroyed(on); }
  void SetResizeError(std::uint16_t error) { arena_.SetResizeError(error); }
  // Load-and-execute fails with `error` (2, 3, 5, 8, 10, 11; 0: no fault).
  void SetExecError(std::uint16_t error) { exec_error_ = error; }
  int Fired(Fault fault) const;
  // How often the program's critical-error handler was entered, and the
  // faults it was given.
  const std::vector<CriticalError>& CriticalErrors() const { return critical_errors_; }

  // --- Traps and signals. Enter the program's handler when its entry is in
  // the vector; otherwise the system's handler runs, which is only counted.
  void RaiseDivideError(FarPtr where);
  void RaiseOverflow(FarPtr where);
  int SystemTraps() const { return system_traps_; }
  // The host asks the program to end (a signal).
  void RaiseEndRequest(int signal);

  // --- System.
  void SetVersion(DosVersion version) { version_ = version; }
  void SetBreakCheckSetting(bool on) { break_check_ = on; }
  bool BreakCheckSetting() const { return break_check_; }
  FarPtr SystemVector(std::uint8_t vector) const;
  MemoryArena& arena() { return arena_; }
  void SetChild(ChildProgram child) { child_ = std::move(child); }
  // The least a child is given, in paragraphs (default kChildLeastParagraphs).
  void SetChildMinimum(std::uint16_t paragraphs) { child_minimum_ = paragraphs; }
  // A program image of this many paragraphs, as a real DOS loads one (0,
  // the default: none, the program's own layout counts).
  void SetImageParagraphs(std::uint16_t paragraphs) { image_paragraphs_ = paragraphs; }
  const std::vector<ExecCall>& ExecCalls() const { return exec_calls_; }
  // The statuses of the children that ended, in order.
  const std::vector<int>& ChildStatuses() const { return child_statuses_; }
  std::uint32_t DelayedMilliseconds() const { return delayed_ms_; }
  // Whether a child process is running now.
  bool InChild() const { return processes_.size() > 1; }

  // --- Files.
  DosResult Create(const char* path, std::uint8_t attributes) override;
  DosResult Open(const char* path, std::uint8_t mode) override;
  DosResult Close(std::uint16_t handle) override;
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override;
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override;
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override;
  DosResult GetDeviceInfo(std::uint16_t handle) override;
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override;
  std::uint8_t CurrentDrive() override;
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override;
  std::uint16_t ExtendedError() override;
  void ResetDrives() override;
  std::size_t DeviceFaultText(char* out, std::size_t size) override;

  // --- Video.
  VideoState GetState() override;
  void SetMode(std::uint8_t mode) override;
  void SetActivePage(std::uint8_t page) override;
  CursorState GetCursor() override;
  void SetCursorPosition(std::uint8_t row, std::uint8_t column) override;
  void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) override;
  TextCell ReadCell(std::uint8_t row, std::uint8_t column) override;
  void WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) override;
  void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                std::uint8_t attribute) override;

  // --- Keyboard.
  KeyCode ReadKey(bool extended) override;
  bool PeekKey(bool extended, KeyCode* key) override;
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override;

  // --- System.
  DosVersion Version() override;
  DosResult ResizeProgramMemory(std::uint16_t paragraphs) override;
  std::uint16_t ProgramMemory() override;
  std::uint16_t ImageParagraphs() override { return image_paragraphs_; }
  Environment GetEnvironment() override;
  const Byte* CommandTail() override;
  bool GetBreakCheck() override;
  void SetBreakCheck(bool on) override;
  FarPtr GetVector(std::uint8_t vector) override;
  void SetVector(std::uint8_t vector, FarPtr handler) override;
  FarPtr HandlerEntry(std::uint8_t vector) override;
  void SetProgramHandlers(ProgramHandlers* handlers) override;
  void ConsoleOutput(Byte character) override;
  void FlushKeyboard() override;
  Byte FlushAndReadKey() override;
  void Delay(std::uint16_t milliseconds) override;
  Byte ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) override;
  DosResult Exec(const char* path, const ExecParameters& parameters) override;
  std::uint16_t ChildReturnCode() override;
  [[noreturn]] void Terminate(std::uint8_t status) override;
  [[noreturn]] void TerminateDos1() override;

 private:
  struct Node;
  struct Drive;
  struct OpenFile;
  struct Process;
  struct Page;
  struct Resolved;

  // Recording and the clock of scheduled events.
  void Record(std::string call);
  void Tick();
  bool RunNextScheduled();

  // Files.
  Drive* DriveOf(std::uint8_t drive);
  const Drive* DriveOf(std::uint8_t drive) const;
  Resolved Resolve(const char* path) const;
  Node* FindNode(const std::string& path) const;
  Node& MakeParents(const std::string& path, std::string* leaf);
  DosResult Fail(std::uint16_t error, std::uint16_t extended = 0);
  DosResult Succeed(std::uint32_t value);
  // Enters the critical-error handler for `fault`; returns the failure of
  // the request when the handler returns or is not installed.
  DosResult Critical(const CriticalError& fault);
  // The critical error that drive `drive` gives for an access, if any.
  std::optional<CriticalError> DriveFault(std::uint8_t drive, bool writing);
  // The open file that standard input (`input`) or standard output is when
  // it goes to `stream`.
  std::shared_ptr<OpenFile> StreamFile(Stream stream, bool input) const;
  int FreeHandle() const;
  DosResult Attach(std::shared_ptr<OpenFile> file);
  OpenFile* Lookup(std::uint16_t handle) const;
  DosResult WriteTo(OpenFile& file, const Byte* buffer, std::uint16_t count);
  DosResult ReadConsole(OpenFile& file, Byte* buffer, std::uint16_t count);
  Byte ReadConsoleByte();

  // Screen.
  Page& ActivePage();
  const Page& ActivePage() const;
  void Teletype(Byte character);
  void ResetPages();

  // Keyboard.
  KeyCode WaitForKey(bool extended, bool take);

  // System.
  Process& Current() { return *processes_.back(); }
  const Process& Current() const { return *processes_.back(); }
  ProgramHandlers* OwnerOfVector(std::uint8_t vector) const;
  static std::vector<Byte> BuildEnvironment(const std::vector<std::string>& entries);
  static std::vector<Byte> BuildTail(const std::string& text);

  std::vector<std::string> calls_;
  std::uint64_t clock_ = 0;  // calls made of the machine
  std::multimap<std::uint64_t, std::function<void()>> scheduled_;

  // Screen: `pages_` hold rows_ x columns_ cells each.
  std::uint8_t rows_;
  std::uint8_t columns_;
  std::uint8_t mode_;
  std::uint8_t active_page_ = 0;
  std::vector<std::unique_ptr<Page>> pages_;
  std::uint8_t cursor_start_ = 6;
  std::uint8_t cursor_end_ = 7;
  int bells_ = 0;
  std::map<std::uint32_t, Byte> bios_bytes_;

  // Keyboard.
  std::deque<KeyCode> keys_;
  bool enhanced_keyboard_;
  Byte model_;

  // Drives, files, standard handles.
  std::unique_ptr<Drive> drives_[26];
  std::uint8_t current_drive_ = 2;
  bool current_directory_fails_ = false;
  ExtendedErrorState extended_error_;  // shared by the files and the system
  Stream stdin_stream_ = Stream::kConsole;
  std::string stdin_bytes_;
  Stream stdout_stream_ = Stream::kConsole;
  std::string stdout_bytes_;
  std::string printer_bytes_;
  // The CON device that the standard handles share, as DOS opens it once
  // for all three (its raw bit set through one handle holds for all).
  std::shared_ptr<OpenFile> console_;
  // What a cooked console read has taken but not yet handed out.
  std::string console_line_;

  // Faults.
  std::optional<std::uint8_t> printer_fault_;
  int printer_fault_limit_ = 0;
  std::string printer_fault_text_;
  bool printer_faulted_ = false;  // a printer fault fired since the last opening of a device
  std::uint16_t seek_error_ = 0;
  std::uint16_t close_error_ = 0;
  std::uint16_t write_error_ = 0;
  bool no_free_handles_ = false;
  bool no_directory_entry_ = false;
  std::uint16_t exec_error_ = 0;
  int fired_[static_cast<int>(Fault::kCount)] = {};
  std::vector<CriticalError> critical_errors_;
  int system_traps_ = 0;

  // System.
  DosVersion version_;
  MemoryArena arena_;
  std::uint16_t program_loaded_paragraphs_;
  bool break_check_;
  FarPtr vectors_[256];
  std::vector<std::unique_ptr<Process>> processes_;  // the program, then its children
  ChildProgram child_;
  std::uint16_t child_minimum_ = kChildLeastParagraphs;
  std::uint16_t image_paragraphs_ = 0;
  std::vector<ExecCall> exec_calls_;
  std::vector<int> child_statuses_;
  std::uint32_t delayed_ms_ = 0;
  std::optional<int> exit_status_;
  bool ended_dos1_ = false;
};

}  // namespace kelm::sim
