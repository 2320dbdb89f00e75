// The simulated PC's system: version, vectors and traps, memory, the
// environment and command tail, load-and-execute. See sim_system.h.
#include "platform/sim/sim_system.h"

#include <utility>

#include "platform/common/fcb_parse.h"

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

SimSystem::SimSystem(const SimSettings& settings)
    : SimFiles(settings),
      version_(settings.version),
      arena_(ParagraphsOf(BuildEnvironment(settings.environment).size()),
             settings.program_paragraphs),
      program_loaded_paragraphs_(0),
      break_check_(settings.break_check) {
  for (int v = 0; v < 256; ++v) vectors_[v] = SystemVector(static_cast<std::uint8_t>(v));
  Process& program = *processes_.front();
  program.tail = BuildTail(settings.command_tail);
  program.environment = BuildEnvironment(settings.environment);
  program.psp = arena_.ProgramSegment();
  program.environment_segment = arena_.EnvironmentSegment();
  program.vector24_at_start = vectors_[kCriticalErrorVector];
  program_loaded_paragraphs_ = arena_.ProgramParagraphs();
}

SimSystem::~SimSystem() = default;

ProgramHandlers* SimSystem::OwnerOfVector(std::uint8_t vector) const {
  for (const auto& process : processes_) {
    if (process->handlers != nullptr &&
        vectors_[vector] == MakeFarPtr(process->psp, static_cast<std::uint16_t>(0x0100 + vector))) {
      return process->handlers;
    }
  }
  return nullptr;
}

void SimSystem::RaiseCriticalError(const CriticalError& fault) {
  if (ProgramHandlers* handlers = OwnerOfVector(kCriticalErrorVector)) {
    critical_errors_.push_back(fault);
    handlers->CriticalErrorTrap(fault);
  }
}

void SimSystem::RaiseDivideError(FarPtr where) {
  if (ProgramHandlers* handlers = OwnerOfVector(kDivideVector)) {
    handlers->DivideErrorTrap(where);
    return;
  }
  ++system_traps_;
}

void SimSystem::RaiseOverflow(FarPtr where) {
  if (ProgramHandlers* handlers = OwnerOfVector(kOverflowVector)) {
    handlers->OverflowTrap(where);
    return;
  }
  ++system_traps_;
}

void SimSystem::RaiseEndRequest(int signal) {
  if (Current().handlers != nullptr) Current().handlers->EndRequest(signal);
  throw ProgramExit{128 + signal, false};
}

// ---------------------------------------------------------------------------
// System.

FarPtr SimSystem::SystemVector(std::uint8_t vector) const {
  // Each vector of the system points at an entry of its own in the BIOS.
  return MakeFarPtr(0xF000, static_cast<std::uint16_t>(0x1000 + 4 * vector));
}

DosVersion SimSystem::Version() {
  Record("Version()");
  return version_;
}

DosResult SimSystem::ResizeProgramMemory(std::uint16_t paragraphs) {
  Record("ResizeProgramMemory(" + std::to_string(paragraphs) + ")");
  const DosResult result = arena_.Resize(Current().psp, paragraphs);
  if (!result.ok()) {
    extended_error.Note(result.error);
    return result;
  }
  return Succeed(0);
}

std::uint16_t SimSystem::ProgramMemory() {
  Record("ProgramMemory()");
  return processes_.size() == 1 ? program_loaded_paragraphs_ : arena_.BlockSize(Current().psp);
}

FreeMemory SimSystem::ProgramFreeMemory() {
  Record("ProgramFreeMemory()");
  // The block as it is now, past the image when one is modelled.
  const std::uint16_t block = arena_.BlockSize(Current().psp);
  const std::uint16_t past = block > image_paragraphs_ ? block - image_paragraphs_ : 0;
  const FreeMemory free = SectorsOf(nullptr, std::uint32_t{past} * 16);
  if (free.size == 0) return free;
  if (free_memory_.size() < free.size) free_memory_.resize(free.size);
  return FreeMemory{free_memory_.data(), free.size};
}

Environment SimSystem::GetEnvironment() {
  Record("GetEnvironment()");
  return Environment{Current().environment.data(),
                     static_cast<std::uint16_t>(Current().environment.size())};
}

const Byte* SimSystem::CommandTail() {
  Record("CommandTail()");
  return Current().tail.data();
}

bool SimSystem::GetBreakCheck() {
  Record("GetBreakCheck()");
  return break_check_;
}

void SimSystem::SetBreakCheck(bool on) {
  Record(std::string("SetBreakCheck(") + (on ? "1" : "0") + ")");
  break_check_ = on;
}

FarPtr SimSystem::GetVector(std::uint8_t vector) {
  Record("GetVector(0x" + Hex(vector, 2) + ")");
  return vectors_[vector];
}

void SimSystem::SetVector(std::uint8_t vector, FarPtr handler) {
  Record("SetVector(0x" + Hex(vector, 2) + "," + FarText(handler) + ")");
  vectors_[vector] = handler;
}

FarPtr SimSystem::HandlerEntry(std::uint8_t vector) {
  Record("HandlerEntry(0x" + Hex(vector, 2) + ")");
  if (vector != kDivideVector && vector != kOverflowVector && vector != kCriticalErrorVector) {
    throw ContractViolation("HandlerEntry: the program has no entry for this vector");
  }
  return MakeFarPtr(Current().psp, static_cast<std::uint16_t>(0x0100 + vector));
}

void SimSystem::SetProgramHandlers(ProgramHandlers* handlers) {
  Record("SetProgramHandlers()");
  Current().handlers = handlers;
}

void SimSystem::ConsoleOutput(Byte character) {
  // One record for each run of bytes.
  std::string shown;
  if (character == kCr) {
    shown = "\\r";
  } else if (character == kLf) {
    shown = "\\n";
  } else if (character < 32 || character >= 127) {
    shown = "\\x" + Hex(character, 2);
  } else {
    shown = std::string(1, static_cast<char>(character));
  }
  const std::string prefix = "Console(\"";
  if (!calls_.empty() && calls_.back().compare(0, prefix.size(), prefix) == 0) {
    calls_.back().insert(calls_.back().size() - 2, shown);
    Tick();
  } else {
    Record(prefix + shown + "\")");
  }
  // Function 06h writes to standard output; its failures go unreported.
  if (OpenFile* out = Lookup(kStdOut)) (void)WriteTo(*out, &character, 1);
}

void SimSystem::FlushKeyboard() {
  Record("FlushKeyboard()");
  keys_.clear();
}

Byte SimSystem::FlushAndReadKey() {
  Record("FlushAndReadKey()");
  keys_.clear();
  OpenFile* in = Lookup(kStdIn);
  if (in == nullptr) return 0;
  if (in->kind == OpenFile::Kind::kCon) return ReadConsoleByte();
  Byte byte = 0;
  if (in->kind == OpenFile::Kind::kStdinFile && in->position < stdin_bytes_.size()) {
    byte = static_cast<Byte>(stdin_bytes_[in->position++]);
  }
  return byte;
}

void SimSystem::Delay(std::uint16_t milliseconds) {
  Record("Delay(" + std::to_string(milliseconds) + ")");
  delayed_ms_ += milliseconds;
}

Byte SimSystem::ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) {
  Record("ParseFilename(0x" + Hex(options, 2) + ")");
  std::uint32_t valid = 0;
  for (int d = 0; d < 26; ++d) {
    if (drives_[d]) valid |= std::uint32_t{1} << d;
  }
  return kelm::ParseFilename(text, options, fcb, valid);
}

DosResult SimSystem::Exec(const char* path, const ExecParameters& parameters) {
  Record("Exec(" + std::string(path ? path : "") + ")");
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
    ++fired_[static_cast<int>(Fault::kExecError)];
    return Fail(exec_error_);
  }
  if (const std::uint16_t error = CheckExecRequest(parameters, Current().environment_segment);
      error != dos::kOk) {
    return Fail(error);
  }
  Resolved r = Resolve(path);
  if (r.error != 0) return Fail(r.error);
  if (r.device) return Fail(dos::kFileNotFound);
  if (auto fault = DriveFault(r.drive, false)) return Critical(*fault);
  if (r.node == nullptr) return Fail(dos::kFileNotFound);
  if (r.node->directory) return Fail(dos::kAccessDenied);

  // The child's memory: a copy of the environment, then the largest block.
  const std::vector<Byte>& environment = Current().environment;
  std::uint16_t environment_segment = 0;
  std::uint16_t program_segment = 0;
  if (const DosResult blocks =
          AllocateChildBlocks(arena_, ParagraphsOf(environment.size()), child_minimum_,
                              &environment_segment, &program_segment);
      !blocks.ok()) {
    return Fail(blocks.error);
  }

  auto child = std::make_unique<Process>();
  for (int h = 0; h < kMaxHandles; ++h) {
    if (Current().handles[h] && Current().handles[h]->inherit)
      child->handles[h] = Current().handles[h];
  }
  child->tail = call.tail;
  child->environment = environment;
  child->psp = program_segment;
  child->environment_segment = environment_segment;
  child->vector24_at_start = vectors_[kCriticalErrorVector];
  processes_.push_back(std::move(child));
  calls_.push_back("ChildStart()");

  // The child ends by returning its status or by terminating.
  struct EndOfChild {
    SimSystem& pc;
    std::uint16_t env_segment, psp;
    ~EndOfChild() {
      // DOS gives back the child's critical-error vector and its memory.
      pc.vectors_[kCriticalErrorVector] = pc.processes_.back()->vector24_at_start;
      pc.processes_.pop_back();
      FreeChildBlocks(pc.arena_, env_segment, psp);
    }
  };
  int status = 0;
  {
    EndOfChild end{*this, environment_segment, program_segment};
    try {
      if (child_) {
        Machine m{*this, *this, *this, *this};
        status = child_(m, call);
      }
    } catch (const ProgramExit& exit) {
      status = exit.status;
    }
  }
  status &= 0xFF;
  child_statuses_.push_back(status);
  Current().child_return_code = static_cast<std::uint16_t>(status);
  calls_.push_back("ChildEnd(" + std::to_string(status) + ")");
  return Succeed(0);
}

std::uint16_t SimSystem::ChildReturnCode() {
  Record("ChildReturnCode()");
  return Current().child_return_code;
}

void SimSystem::Terminate(std::uint8_t status) {
  Record("Terminate(" + std::to_string(status) + ")");
  throw ProgramExit{status, false};
}

void SimSystem::TerminateDos1() {
  Record("TerminateDos1()");
  throw ProgramExit{0, true};
}

}  // namespace kelm::sim
