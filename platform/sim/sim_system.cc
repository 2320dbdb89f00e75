// The simulated PC's system: version, vectors and traps, memory, the
// environment and command tail, load-and-execute. See sim_system.h.
#include "platform/sim/sim_system.h"

#include <utility>

#include "platform/common/fcb_parse.h"
#include "platform/sim/sim_child_runner.h"

namespace kelm::sim {
namespace {

std::string FarText(FarPtr pointer) {
  return Hex(pointer >> 16, 4) + ":" + Hex(pointer & 0xFFFF, 4);
}

}  // namespace

std::vector<Byte> SimSystem::BuildEnvironment(const std::vector<std::string>& entries) {
  std::vector<const char*> list;
  for (const std::string& entry : entries) list.push_back(entry.c_str());
  list.push_back(nullptr);
  static Byte block[kMaxEnvironmentBytes];
  const std::size_t size = BuildEnvironmentBlock(list.data(), block);
  return std::vector<Byte>(block, block + size);
}

std::vector<Byte> SimSystem::BuildTail(const std::string& text) {
  if (text.size() > kMaxTailText) {
    throw ContractViolation("a command tail holds at most 127 bytes");
  }
  const char* arguments[] = {text.c_str(), nullptr};
  Byte tail[kCommandTailBytes];
  const std::size_t size = BuildCommandTail(text.empty() ? nullptr : arguments, tail);
  return std::vector<Byte>(tail, tail + size);
}

SimSystem::SimSystem(const SimSettings& settings, SimRecord& record, SimDisplay& display,
                     SimDrive& drive, DosKernel& kernel, ConsoleKeys& keys, SimChildRunner& runner)
    : record_(record),
      display_(display),
      drive_(drive),
      kernel_(kernel),
      keys_(keys),
      runner_(runner),
      processes_(1),
      core_(*this, settings.version, settings.break_check,
            ParagraphsOf(BuildEnvironment(settings.environment).size()),
            settings.program_paragraphs) {
  Process& program = processes_.front();
  program.tail = BuildTail(settings.command_tail);
  program.environment = BuildEnvironment(settings.environment);
}

SimSystem::~SimSystem() = default;

void SimSystem::RaiseCriticalError(const CriticalError& fault) {
  if (core_.TrapHandlers(kCriticalErrorVector) != nullptr) critical_errors_.push_back(fault);
  (void)core_.RaiseCriticalError(fault);
}

void SimSystem::RaiseDivideError(FarPtr where) {
  if (!core_.RaiseDivideError(where)) ++system_traps_;
}

void SimSystem::RaiseOverflow(FarPtr where) {
  if (!core_.RaiseOverflow(where)) ++system_traps_;
}

void SimSystem::RaiseEndRequest(int signal) {
  if (ProgramHandlers* handlers = core_.CurrentHandlers()) handlers->EndRequest(signal);
  throw ProgramExit{128 + signal, false};
}

// ---------------------------------------------------------------------------
// System.

DosVersion SimSystem::Version() {
  record_.Record("Version()");
  return core_.Version();
}

DosResult SimSystem::ResizeProgramMemory(std::uint16_t paragraphs) {
  record_.Record("ResizeProgramMemory(" + std::to_string(paragraphs) + ")");
  return core_.ResizeProgramMemory(paragraphs);
}

std::uint16_t SimSystem::ProgramMemory() {
  record_.Record("ProgramMemory()");
  return core_.ProgramMemory();
}

FreeMemory SimSystem::ProgramFreeMemory() {
  record_.Record("ProgramFreeMemory()");
  // The block as it is now, past the image when one is modelled.
  const std::uint16_t size = core_.FreeBytes(image_paragraphs_);
  if (size == 0) return FreeMemory{};
  if (free_memory_.size() < size) free_memory_.resize(size);
  return FreeMemory{free_memory_.data(), size};
}

Environment SimSystem::GetEnvironment() {
  record_.Record("GetEnvironment()");
  return Environment{Current().environment.data(),
                     static_cast<std::uint16_t>(Current().environment.size())};
}

const Byte* SimSystem::CommandTail() {
  record_.Record("CommandTail()");
  return Current().tail.data();
}

bool SimSystem::GetBreakCheck() {
  record_.Record("GetBreakCheck()");
  return core_.BreakCheck();
}

void SimSystem::SetBreakCheck(bool on) {
  record_.Record(std::string("SetBreakCheck(") + (on ? "1" : "0") + ")");
  core_.SetBreakCheck(on);
}

FarPtr SimSystem::GetVector(std::uint8_t vector) {
  record_.Record("GetVector(0x" + Hex(vector, 2) + ")");
  return core_.GetVector(vector);
}

void SimSystem::SetVector(std::uint8_t vector, FarPtr handler) {
  record_.Record("SetVector(0x" + Hex(vector, 2) + "," + FarText(handler) + ")");
  core_.SetVector(vector, handler);
}

FarPtr SimSystem::HandlerEntry(std::uint8_t vector) {
  record_.Record("HandlerEntry(0x" + Hex(vector, 2) + ")");
  if (!DosSystemCore::HasEntry(vector)) {
    throw ContractViolation("HandlerEntry: the program has no entry for this vector");
  }
  return core_.HandlerEntry(vector);
}

void SimSystem::SetProgramHandlers(ProgramHandlers* handlers) {
  record_.Record("SetProgramHandlers()");
  core_.SetProgramHandlers(handlers);
}

void SimSystem::ConsoleOutput(Byte character) {
  // One record for each run of bytes.
  std::string shown;
  if (character == '\r') {
    shown = "\\r";
  } else if (character == '\n') {
    shown = "\\n";
  } else if (character < 32 || character >= 127) {
    shown = "\\x" + Hex(character, 2);
  } else {
    shown = std::string(1, static_cast<char>(character));
  }
  record_.Extend("Console(\"", shown, "\")");
  // Function 06h writes to standard output; its failures go unreported.
  (void)kernel_.Write(kStdOut, &character, 1);
}

void SimSystem::FlushKeyboard() {
  record_.Record("FlushKeyboard()");
  display_.ClearKeys();
}

Byte SimSystem::FlushAndReadKey() {
  record_.Record("FlushAndReadKey()");
  display_.ClearKeys();
  return DosSystemCore::ReadKeyWithoutEcho(kernel_, keys_);
}

void SimSystem::Delay(std::uint16_t milliseconds) {
  record_.Record("Delay(" + std::to_string(milliseconds) + ")");
  delayed_ms_ += milliseconds;
}

Byte SimSystem::ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) {
  record_.Record("ParseFilename(0x" + Hex(options, 2) + ")");
  std::uint32_t valid = 0;
  for (int d = 0; d < 26; ++d) {
    if (drive_.Present(static_cast<std::uint8_t>(d))) valid |= std::uint32_t{1} << d;
  }
  return kelm::ParseFilename(text, options, fcb, valid);
}

DosResult SimSystem::Exec(const char* path, const ExecParameters& parameters) {
  record_.Record("Exec(" + std::string(path ? path : "") + ")");
  ExecCall call;
  call.path = path ? path : "";
  if (parameters.command_tail != nullptr) {
    const Byte count = parameters.command_tail[0];
    call.tail.assign(parameters.command_tail, parameters.command_tail + count + 2);
  }
  if (parameters.fcb1 != nullptr) call.fcb1.assign(parameters.fcb1, parameters.fcb1 + kFcbSize);
  if (parameters.fcb2 != nullptr) call.fcb2.assign(parameters.fcb2, parameters.fcb2 + kFcbSize);
  call.environment = parameters.environment;
  exec_calls_.push_back(call);

  if (exec_error_ != 0) {
    fired_.Count(Fault::kExecError);
    return core_.Refuse(exec_error_);
  }
  const DosResult ran = kernel_.Exec(path, parameters, core_.ChildMemory(child_minimum_), runner_);
  runner_.RethrowPending();
  if (!ran.ok()) return ran;
  const int status = kernel_.PeekChildReturnCode();
  child_statuses_.push_back(status);
  record_.Note("ChildEnd(" + std::to_string(status) + ")");
  return ran;
}

void SimSystem::StartChild(const ChildStart& start) {
  Process child;
  // The tail as the kernel gives it to the child.
  const Byte* tail = start.parameters->command_tail;
  child.tail.assign(tail, tail + tail[0] + 2);
  child.environment = Current().environment;
  processes_.push_back(std::move(child));
  core_.StartChild(start.program_segment, start.environment_segment);
}

void SimSystem::EndChild() {
  core_.EndChild();
  processes_.pop_back();
}

std::uint16_t SimSystem::ChildReturnCode() {
  record_.Record("ChildReturnCode()");
  return kernel_.ChildReturnCode();
}

int SimSystem::Fired(Fault fault) const {
  if (fault == Fault::kArena) return core_.arena().FaultsFired();
  return fired_[fault];
}

void SimSystem::Terminate(std::uint8_t status) {
  record_.Record("Terminate(" + std::to_string(status) + ")");
  throw ProgramExit{status, false};
}

void SimSystem::TerminateDos1() {
  record_.Record("TerminateDos1()");
  throw ProgramExit{0, true};
}

}  // namespace kelm::sim
