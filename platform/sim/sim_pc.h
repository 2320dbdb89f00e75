// The simulated PC: DOS and the BIOS in memory, for tests. One SimPc is one
// machine and owns its parts, each given what it uses when it is made, as
// HostMachine owns the host's:
//
//   SimRecord           the record of calls and the clock of scheduled events
//   SimDisplay          Video and Keyboard: text memory, the scripted keys
//   SimDrive            the drives' trees of files, a drive driver
//   FaultyDrive         the drives' faults, a wrapper around SimDrive
//   SimPrinter          PRN and LPT1, FaultyPrinter its faults around it
//   SimStandardStreams  redirected standard input and output
//   SimConsoleKeys      the keyboard and teletype that CON reads and writes
//   DosKernel           the DOS kernel over those drivers (platform/common)
//   SimFiles            Files: the kernel, its calls recorded, the faults of
//                       the program's handles
//   SimSystem           System, and the way into the critical-error handler
//   SimChildRunner      a child program run in-process
//
// machine() hands the four interfaces out; SimPc is each of them itself
// too, so that a test can make a request directly. It is meant to be
// exactly as strict as DOS on a real PC (and so as the host): it refuses
// what DOS refuses, with the same codes, and enters the program's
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
// The record of calls: "Write(5,17)", "Exec(C:\COMMAND.COM)", ...; a
// child's calls come between "ChildStart()" and "ChildEnd(status)". Console
// output is merged into one entry per run of bytes:
// "Console(\"Hit any key\\r\\n\")" with bytes below 32 and from 127 on as
// \xNN (\r and \n as such). Text memory reads and writes and PeekKey are
// not recorded.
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

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/dos_kernel.h"
#include "platform/sim/driver_wrappers.h"
#include "platform/sim/sim_child_runner.h"
#include "platform/sim/sim_console_keys.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_drive.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_printer.h"
#include "platform/sim/sim_record.h"
#include "platform/sim/sim_standard_streams.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

// Its Files are those of files_, forwarded (driver_wrappers.h).
class SimPc final : public FilesWrapper, public Video, public Keyboard, public System {
 public:
  explicit SimPc(const SimSettings& settings = {});
  ~SimPc();
  SimPc(const SimPc&) = delete;
  SimPc& operator=(const SimPc&) = delete;

  Machine machine() { return Machine{files_, display_, display_, system_}; }

  // Runs `program` as the process DOS started, catching its end. Returns the
  // exit status, or kReturned when the program returned without ending.
  static constexpr int kReturned = -1;
  int RunProgram(const std::function<void(Machine&)>& program);
  std::optional<int> ExitStatus() const { return exit_status_; }
  bool EndedDos1() const { return ended_dos1_; }

  // How many requests `fault` has refused or cut so far.
  int Fired(Fault fault) const;

  // --- The record of calls and the clock (sim_record.h).
  const std::vector<std::string>& Calls() const { return record_.Calls(); }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    return record_.CallsStartingWith(prefix);
  }
  void ClearCalls() { record_.ClearCalls(); }
  void Schedule(int after_calls, std::function<void()> event) {
    record_.Schedule(after_calls, std::move(event));
  }
  const std::vector<CriticalError>& CriticalErrors() const { return system_.CriticalErrors(); }

  // --- Screen and keyboard (sim_display.h).
  std::string Row(int row) const { return display_.Row(row); }
  std::string RowText(int row) const { return display_.RowText(row); }
  std::string ScreenText() const { return display_.ScreenText(); }
  TextCell Cell(int row, int column) const { return display_.Cell(row, column); }
  CursorState Cursor() const { return display_.Cursor(); }
  int BellCount() const { return display_.BellCount(); }
  void SetScreenSize(std::uint8_t rows, std::uint8_t columns) {
    display_.SetScreenSize(rows, columns);
  }
  void PutText(int row, int column, const std::string& text) {
    display_.PutText(row, column, text);
  }
  void SetCursor(std::uint8_t row, std::uint8_t column) { display_.SetCursor(row, column); }
  void PushKeys(const std::string& text) { display_.PushKeys(text); }
  void PushKey(KeyCode key) { display_.PushKey(key); }
  void ScheduleKeys(int after_calls, const std::string& text) {
    display_.ScheduleKeys(after_calls, text);
  }
  void ScheduleKey(int after_calls, KeyCode key) { display_.ScheduleKey(after_calls, key); }
  std::size_t KeysWaiting() const { return display_.KeysWaiting(); }
  void SetEnhancedKeyboard(bool enhanced) { display_.SetEnhancedKeyboard(enhanced); }
  void SetModelByte(Byte model) { display_.SetModelByte(model); }
  void SetBiosByte(std::uint16_t segment, std::uint16_t offset, Byte value) {
    display_.SetBiosByte(segment, offset, value);
  }

  // --- Drives and files (sim_drive.h). Paths are full DOS paths.
  void AddDrive(char letter) { drive_.AddDrive(letter); }
  void RemoveDrive(char letter) { drive_.RemoveDrive(letter); }
  void WriteFile(const std::string& path, const std::string& bytes) {
    drive_.WriteFile(path, bytes);
  }
  void MakeDirectory(const std::string& path) { drive_.MakeDirectory(path); }
  void SetReadOnly(const std::string& path, bool read_only = true) {
    drive_.SetReadOnly(path, read_only);
  }
  bool FileExists(const std::string& path) const { return drive_.FileExists(path); }
  std::string FileBytes(const std::string& path) const { return drive_.FileBytes(path); }
  std::vector<std::string> DirectoryEntries(const std::string& path) const {
    return drive_.DirectoryEntries(path);
  }
  // Another process holds the file open: opening it is a sharing violation.
  void HoldFile(const std::string& path, bool held = true);
  void SetCurrentDrive(char letter);
  // The current directory of its drive, without drive and leading "\".
  void SetCurrentDirectory(char letter, const std::string& directory);

  // --- Standard handles (before the program starts) and what they took.
  void SetStdin(Stream stream, std::string bytes = {});
  void SetStdout(Stream stream);
  const std::string& StdoutBytes() const { return streams_.Output(); }
  const std::string& PrinterBytes() const { return printer_.Bytes(); }
  // The program's handles still open, standard ones (0 to 4) left out.
  std::vector<int> OpenHandles() const;
  bool HandleOpen(int handle) const;
  // What the console reads echoed, every byte in order.
  const std::string& ConsoleEcho() const { return console_keys_.Echo(); }

  // --- Faults of the drives (sim_faults.h).
  void SetDiskFullAfter(char letter, std::uint32_t bytes) {
    drive_.SetDiskFullAfter(letter, bytes);
  }
  void SetWriteProtected(char letter, bool on = true);
  void SetDriveNotReady(char letter, bool on = true);
  void SetUnknownMedium(char letter, bool on = true);
  void SetGeneralFailure(char letter, bool on = true);
  void SetNoDirectoryEntry(bool on) { faulty_drive_.SetNoDirectoryEntry(on); }
  // --- Faults of the printer (sim_faults.h): fault::kOutOfPaper,
  // kWriteFault, kNotReady on every write; nullopt: the printer is fine.
  void SetPrinterFault(std::optional<std::uint8_t> code) { faulty_printer_.SetFault(code); }
  void SetPrinterFaultLimit(int writes) { faulty_printer_.SetFaultLimit(writes); }
  void SetPrinterFaultText(std::string text) { faulty_printer_.SetFaultText(std::move(text)); }
  // --- Faults of the handles (sim_files.h).
  void SetSeekError(std::uint16_t error) { files_.SetSeekError(error); }
  void SetCloseError(std::uint16_t error) { files_.SetCloseError(error); }
  void SetWriteError(std::uint16_t error) { files_.SetWriteError(error); }
  void SetNoFreeHandles(bool on) { files_.SetNoFreeHandles(on); }
  void SetCurrentDirectoryFails(bool fails) { files_.SetCurrentDirectoryFails(fails); }

  // --- The system (sim_system.h).
  void RaiseDivideError(FarPtr where) { system_.RaiseDivideError(where); }
  void RaiseOverflow(FarPtr where) { system_.RaiseOverflow(where); }
  int SystemTraps() const { return system_.SystemTraps(); }
  void RaiseEndRequest(int signal) { system_.RaiseEndRequest(signal); }
  void SetVersion(DosVersion version) { system_.SetVersion(version); }
  void SetBreakCheckSetting(bool on) { system_.SetBreakCheckSetting(on); }
  bool BreakCheckSetting() const { return system_.BreakCheckSetting(); }
  FarPtr SystemVector(std::uint8_t vector) const { return system_.SystemVector(vector); }
  MemoryArena& arena() { return system_.arena(); }
  void SetArenaDestroyed(bool on) { system_.SetArenaDestroyed(on); }
  void SetResizeError(std::uint16_t error) { system_.SetResizeError(error); }
  void SetExecError(std::uint16_t error) { system_.SetExecError(error); }
  void SetChild(ChildProgram child) { system_.SetChild(std::move(child)); }
  void SetChildMinimum(std::uint16_t paragraphs) { system_.SetChildMinimum(paragraphs); }
  void SetImageParagraphs(std::uint16_t paragraphs) { system_.SetImageParagraphs(paragraphs); }
  const std::vector<ExecCall>& ExecCalls() const { return system_.ExecCalls(); }
  const std::vector<int>& ChildStatuses() const { return system_.ChildStatuses(); }
  std::uint32_t DelayedMilliseconds() const { return system_.DelayedMilliseconds(); }
  bool InChild() const { return system_.InChild(); }

  // --- Video.
  VideoState GetState() override { return display_.GetState(); }
  void SetMode(std::uint8_t mode) override { display_.SetMode(mode); }
  void SetActivePage(std::uint8_t page) override { display_.SetActivePage(page); }
  CursorState GetCursor() override { return display_.GetCursor(); }
  void SetCursorPosition(std::uint8_t row, std::uint8_t column) override {
    display_.SetCursorPosition(row, column);
  }
  void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) override {
    display_.SetCursorShape(start_line, end_line);
  }
  TextCell ReadCell(std::uint8_t row, std::uint8_t column) override {
    return display_.ReadCell(row, column);
  }
  void WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) override {
    display_.WriteCell(row, column, cell);
  }
  void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                std::uint8_t attribute) override {
    display_.ScrollUp(top, bottom, lines, attribute);
  }

  // --- Keyboard.
  KeyCode ReadKey(bool extended) override { return display_.ReadKey(extended); }
  bool PeekKey(bool extended, KeyCode* key) override { return display_.PeekKey(extended, key); }
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override {
    return display_.ReadBiosByte(segment, offset);
  }

  // --- System.
  DosVersion Version() override { return system_.Version(); }
  DosResult ResizeProgramMemory(std::uint16_t paragraphs) override {
    return system_.ResizeProgramMemory(paragraphs);
  }
  std::uint16_t ProgramMemory() override { return system_.ProgramMemory(); }
  std::uint16_t ImageParagraphs() override { return system_.ImageParagraphs(); }
  FreeMemory ProgramFreeMemory() override { return system_.ProgramFreeMemory(); }
  Environment GetEnvironment() override { return system_.GetEnvironment(); }
  Byte EnvironmentByte(std::uint16_t offset) override { return system_.EnvironmentByte(offset); }
  const Byte* CommandTail() override { return system_.CommandTail(); }
  bool GetBreakCheck() override { return system_.GetBreakCheck(); }
  void SetBreakCheck(bool on) override { system_.SetBreakCheck(on); }
  FarPtr GetVector(std::uint8_t vector) override { return system_.GetVector(vector); }
  void SetVector(std::uint8_t vector, FarPtr handler) override {
    system_.SetVector(vector, handler);
  }
  FarPtr HandlerEntry(std::uint8_t vector) override { return system_.HandlerEntry(vector); }
  void SetProgramHandlers(ProgramHandlers* handlers) override {
    system_.SetProgramHandlers(handlers);
  }
  void ConsoleOutput(Byte character) override { system_.ConsoleOutput(character); }
  void FlushKeyboard() override { system_.FlushKeyboard(); }
  Byte FlushAndReadKey() override { return system_.FlushAndReadKey(); }
  void Delay(std::uint16_t milliseconds) override { system_.Delay(milliseconds); }
  Byte ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) override {
    return system_.ParseFilename(text, options, fcb);
  }
  DosResult Exec(const char* path, const ExecParameters& parameters) override {
    return system_.Exec(path, parameters);
  }
  std::uint16_t ChildReturnCode() override { return system_.ChildReturnCode(); }
  [[noreturn]] void Terminate(std::uint8_t status) override { system_.Terminate(status); }
  [[noreturn]] void TerminateDos1() override { system_.TerminateDos1(); }

 private:
  static std::uint8_t DriveIndex(char letter);

  // In the order each is made; the system is given the kernel and the child
  // runner before they are made, and uses them only once the program runs.
  SimRecord record_;
  SimDisplay display_;
  SimDrive drive_;
  FaultyDrive faulty_drive_;
  SimPrinter printer_;
  FaultyPrinter faulty_printer_;
  SimStandardStreams streams_;
  SimConsoleKeys console_keys_;
  SimSystem system_;
  DosKernel kernel_;
  SimFiles files_;
  SimChildRunner runner_;

  std::optional<int> exit_status_;
  bool ended_dos1_ = false;
};

}  // namespace kelm::sim
