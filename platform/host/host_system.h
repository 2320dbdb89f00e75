// The DOS system requests on the Linux host: the version (KELM_DOS_VERSION),
// the 640 KB of conventional memory as the shared model (MemoryArena: DOS
// below, the environment block, the program's block holding the rest as
// loaded), so that resizing the
// program's block and loading a child fail as they would on DOS), the
// environment block and command tail taken from the process, Ctrl-Break
// checking, the vectors and the program's handlers, console output,
// keyboard flush and wait, parse filename, load-and-execute as a host child
// process (the DOS half of it the kernel's, platform/common/dos_kernel.h),
// and the end of the process. Critical errors of the file requests come
// here (through the machine's services) because only the system knows whether
// the program's entry is in vector 24h. The version, the break check, the
// vectors and handlers and the memory are the shared system core's
// (platform/common/dos_system_core.h).
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/dos_system_core.h"
#include "platform/common/memory_arena.h"
#include "platform/common/process_blocks.h"
#include "platform/host/drives/host_paths.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/platform.h"

namespace kelm::host {

struct HostSystemSettings {
  DosVersion version;
  std::vector<std::string> arguments;        // argv[1...]
  const char* const* environment = nullptr;  // like environ; nullptr: none
  DriveMap drives;                           // for parse filename
};

class HostSystem final : public System {
 public:
  // `events`: the rest of the machine, its console and its one extended
  // error. `drivers`: the kernel that runs load-and-execute and the drive
  // that finds its program; `files`: the files that console output writes
  // to handle 1 through. Both are used from the first request on, not at
  // construction (nullptr: none, no program is found and console output
  // goes to the descriptor).
  HostSystem(HostSystemSettings settings, MachineServices& events, HostDrivers* drivers = nullptr,
             Files* files = nullptr);
  HostSystem(const HostSystem&) = delete;
  HostSystem& operator=(const HostSystem&) = delete;

  DosVersion Version() override;
  DosResult ResizeProgramMemory(std::uint16_t paragraphs) override;
  std::uint16_t ProgramMemory() override;
  FreeMemory ProgramFreeMemory() override;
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

  // Enters the program's critical-error handler when its entry is in
  // vector 24h (the machine's services bring every part's faults here).
  void RaiseCriticalError(const CriticalError& fault);
  // The host's account of a failure. The last reason noted is written to
  // standard error, as one line after everything else, when the process
  // ends with a status other than 0: after a report that a setting or the
  // host caused.
  // While load-and-execute looks for its program, the reason names the
  // program first (by its COMSPEC setting when that names it).
  void NoteHostReason(const std::string& reason) {
    host_reason_ = exec_named_.empty() ? reason : exec_named_ + ": " + reason;
  }
  // A line written to standard error after everything else when the
  // process ends with status 0 after a child program ran (kelm: where the
  // job went when no setting chose the printer).
  void SetSuccessNote(std::string note) { success_note_ = std::move(note); }
  // The line written to standard error at the end with `status` (empty for
  // none): the last reason noted, and an entry that the DOS environment had
  // no room for when it made a difference.
  std::string ReasonLine(std::uint8_t status) const;

  // The program's handlers when its entry for `vector` is in that vector,
  // else nullptr. For the signal handlers (a read of plain members).
  ProgramHandlers* TrapHandlers(std::uint8_t vector) const { return core_.TrapHandlers(vector); }
  // Ends the program for a termination signal: its EndRequest when it has
  // handlers, else the terminal given back and exit status 128 + signal.
  [[noreturn]] void EndForSignal(int signal);
  // Called where the system waits (standard input, a child) and is
  // interrupted by a signal, to act on what the signal asked for.
  void SetSignalService(std::function<void()> service) { signal_service_ = std::move(service); }
  // True while a child program runs (the terminal is the child's).
  bool InChild() const { return in_child_ != 0; }
  // From the handler of an end signal (async-signal-safe): notes it, so
  // that the process's exit status says it was ended by that signal, and
  // passes it on to the child program that runs, whose waits end on it.
  void NoteEndSignal(int signal);

  std::uint16_t ProgramSegment() const { return core_.arena().ProgramSegment(); }
  // The memory model, for tests that inject its faults.
  MemoryArena& arena() { return core_.arena(); }

 private:
  class ChildProgram;
  // The child run as a host process until it ends: 0 and its return code
  // in `*status`, or the errno of a start that failed. `folders` is handed
  // down as the drives' folders (HostDrive::FolderIdentities).
  int RunChild(const std::string& host_path, const std::string& tail_text,
               const std::string& folders, std::uint16_t* status);
  void ServiceSignals();
  void FlushOutput();
  // Sets a regular file on standard input back to the first byte not yet
  // handed out: before a child starts, before a key is read from standard
  // input directly, and at the end.
  void GiveBackInput();

  HostSystemSettings settings_;
  MachineServices& events_;
  HostDrivers* drivers_;
  Files* files_;
  std::string left_out_;  // an entry the DOS block had no room for (set with it)
  std::vector<Byte> environment_;
  std::vector<Byte> command_tail_;
  bool stdout_is_console_ = false;
  bool stdin_is_console_ = false;
  DosSystemCore core_;
  std::unique_ptr<Byte[]> free_memory_;  // ProgramFreeMemory's, made when first asked for
  volatile std::sig_atomic_t in_child_ = 0;
  volatile std::sig_atomic_t child_pid_ = 0;  // while in_child_, once started
  volatile std::sig_atomic_t end_signal_ = 0;
  std::function<void()> signal_service_;
  std::string host_reason_;
  std::string success_note_;
  bool child_ran_ = false;
  std::string exec_named_;           // the program that load-and-execute looks for
  std::string ran_without_comspec_;  // the interpreter run while COMSPEC was left out
};

}  // namespace kelm::host
