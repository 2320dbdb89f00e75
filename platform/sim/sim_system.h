// The simulated PC's system: the DOS version and Ctrl-Break setting, the
// interrupt vectors and the program's handlers in them (traps and critical
// errors, the machine's MachineErrors) and conventional memory, all of them
// the shared system core's (platform/common/dos_system_core.h); each
// process's environment and command tail, and load-and-execute, whose DOS
// half is the kernel's and whose child runs in-process
// (sim_child_runner.h), the record of calls and the faults. The System part
// of the machine, as HostSystem is on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/dos_kernel.h"
#include "platform/common/dos_system_core.h"
#include "platform/common/machine_errors.h"
#include "platform/common/memory_arena.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_drive.h"
#include "platform/sim/sim_record.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

class SimChildRunner;

class SimSystem final : public System, public MachineErrors {
 public:
  // `kernel` is the machine's Files (for load-and-execute, the standard
  // handles of the console functions, the child's return code); `keys`
  // the console's keyboard that they read; `runner` runs a child. None is
  // used before the program runs.
  SimSystem(const SimSettings& settings, SimRecord& record, SimDisplay& display, SimDrive& drive,
            DosKernel& kernel, ConsoleKeys& keys, SimChildRunner& runner);
  ~SimSystem();
  SimSystem(const SimSystem&) = delete;
  SimSystem& operator=(const SimSystem&) = delete;

  // --- Traps and signals. Enter the program's handler when its entry is in
  // the vector; otherwise the system's handler runs, which is only counted.
  void RaiseDivideError(FarPtr where);
  void RaiseOverflow(FarPtr where);
  int SystemTraps() const { return system_traps_; }
  // The host asks the program to end (a signal).
  void RaiseEndRequest(int signal);

  // --- System.
  void SetVersion(DosVersion version) { core_.SetVersion(version); }
  void SetBreakCheckSetting(bool on) { core_.SetBreakCheck(on); }
  bool BreakCheckSetting() const { return core_.BreakCheck(); }
  FarPtr SystemVector(std::uint8_t vector) const { return DosSystemCore::SystemVector(vector); }
  MemoryArena& arena() { return core_.arena(); }
  void SetArenaDestroyed(bool on) { core_.arena().SetDestroyed(on); }
  void SetResizeError(std::uint16_t error) { core_.arena().SetResizeError(error); }
  // Load-and-execute fails with `error` (2, 3, 5, 8, 10, 11; 0: no fault).
  void SetExecError(std::uint16_t error) { exec_error_ = error; }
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
  // How often the program's critical-error handler was entered, and the
  // faults it was given.
  const std::vector<CriticalError>& CriticalErrors() const { return critical_errors_; }
  // The faults of load-and-execute and of the memory chain.
  int Fired(Fault fault) const;

  // --- For the child runner: the child that the kernel has given its
  // blocks starts as the current process, and ends.
  void StartChild(const ChildStart& start);
  void EndChild();
  const ChildProgram& Child() const { return child_; }
  const ExecCall& LastExecCall() const { return exec_calls_.back(); }

  // --- System.
  DosVersion Version() override;
  DosResult ResizeProgramMemory(std::uint16_t paragraphs) override;
  std::uint16_t ProgramMemory() override;
  std::uint16_t ImageParagraphs() override { return image_paragraphs_; }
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

  // --- MachineErrors.
  void RaiseCriticalError(const CriticalError& fault) override;

 private:
  // The program, or a child it started.
  struct Process {
    std::vector<Byte> tail;
    std::vector<Byte> environment;
  };

  Process& Current() { return processes_.back(); }
  static std::vector<Byte> BuildEnvironment(const std::vector<std::string>& entries);
  static std::vector<Byte> BuildTail(const std::string& text);

  SimRecord& record_;
  SimDisplay& display_;
  SimDrive& drive_;
  DosKernel& kernel_;
  ConsoleKeys& keys_;
  SimChildRunner& runner_;
  std::vector<Process> processes_;  // the program, then its children
  std::vector<CriticalError> critical_errors_;
  FaultCounts fired_;
  DosSystemCore core_;
  ChildProgram child_;
  std::uint16_t child_minimum_ = kChildLeastParagraphs;
  std::uint16_t image_paragraphs_ = 0;
  std::vector<Byte> free_memory_;  // ProgramFreeMemory's
  std::vector<ExecCall> exec_calls_;
  std::vector<int> child_statuses_;
  std::uint32_t delayed_ms_ = 0;
  std::uint16_t exec_error_ = 0;
  int system_traps_ = 0;
};

}  // namespace kelm::sim
