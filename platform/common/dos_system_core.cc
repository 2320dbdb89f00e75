// The system rules both stand-ins share; see dos_system_core.h.
#include "platform/common/dos_system_core.h"

namespace kelm {

// Keeps a stack of processes over one vector table and one memory arena, with the last entry in
// use as the current process. Memory requests act on the current process, while a trap goes to the
// process whose entry address the vector holds, which may be a parent. StartChild pushes a record
// that remembers vector 24h and EndChild pops it and puts that vector back, so the two are called
// in pairs. The size of the program as loaded is read from the arena here, so arena_ must stay
// declared before loaded_paragraphs_.
DosSystemCore::DosSystemCore(MachineErrors& errors, DosVersion version, bool break_check,
                             std::uint16_t environment_paragraphs, std::uint16_t program_paragraphs)
    : errors_(errors),
      version_(version),
      break_check_(break_check),
      vectors_(),
      arena_(environment_paragraphs, program_paragraphs),
      environment_paragraphs_(environment_paragraphs),
      loaded_paragraphs_(arena_.ProgramParagraphs()) {
  for (int v = 0; v < 256; ++v) vectors_[v] = SystemVector(static_cast<std::uint8_t>(v));
  Process& program = processes_[0];
  program.program_segment = arena_.ProgramSegment();
  program.environment_segment = arena_.EnvironmentSegment();
  // Read after the loop has filled the table, so it holds the system's own handler, F000:1090 for
  // vector 24h.
  program.vector24_at_start = vectors_[kCriticalErrorVector];
}

FarPtr DosSystemCore::HandlerEntry(std::uint8_t vector) const {
  // Vector 24h gives offset 0124h in the program's segment. TrapHandlers compares against the same
  // formula, so both must change together.
  return MakeFarPtr(Current().program_segment, static_cast<std::uint16_t>(0x0100 + vector));
}

ProgramHandlers* DosSystemCore::TrapHandlers(std::uint8_t vector) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const Process& process = processes_[i];
    // A process without handlers is passed over even when the vector holds its entry. A child that
    // leaves the vector alone still reaches its parent's handlers, since the whole stack is
    // searched.
    if (process.handlers != nullptr &&
        vectors_[vector] ==
            MakeFarPtr(process.program_segment, static_cast<std::uint16_t>(0x0100 + vector))) {
      return process.handlers;
    }
  }
  return nullptr;
}

bool DosSystemCore::RaiseCriticalError(const CriticalError& fault) {
  ProgramHandlers* handlers = TrapHandlers(kCriticalErrorVector);
  if (handlers == nullptr) return false;
  handlers->CriticalErrorTrap(fault);
  return true;
}

bool DosSystemCore::RaiseDivideError(FarPtr where) {
  ProgramHandlers* handlers = TrapHandlers(kDivideVector);
  if (handlers == nullptr) return false;
  handlers->DivideErrorTrap(where);
  return true;
}

bool DosSystemCore::RaiseOverflow(FarPtr where) {
  ProgramHandlers* handlers = TrapHandlers(kOverflowVector);
  if (handlers == nullptr) return false;
  handlers->OverflowTrap(where);
  return true;
}

void DosSystemCore::StartChild(std::uint16_t program_segment, std::uint16_t environment_segment) {
  if (count_ >= kMaxProcesses) return;
  Process& child = processes_[count_++];
  // The slot may still hold an earlier child's record; clearing it keeps that child's handlers
  // from being entered.
  child = Process{};
  child.program_segment = program_segment;
  child.environment_segment = environment_segment;
  child.vector24_at_start = vectors_[kCriticalErrorVector];
}

void DosSystemCore::EndChild() {
  // The program itself stays in entry 0: Current() indexes count_ - 1 and needs at least one
  // process.
  if (count_ <= 1) return;
  // DOS gives back the child's critical-error vector.
  vectors_[kCriticalErrorVector] = Current().vector24_at_start;
  // Dropped last, because Current() above must still mean the child that is ending.
  --count_;
}

DosResult DosSystemCore::ResizeProgramMemory(std::uint16_t paragraphs) {
  const DosResult result = arena_.Resize(Current().program_segment, paragraphs);
  if (!result.ok()) {
    // Refused with its value (the largest size the block could have).
    errors_.extended_error.Note(result.error);
    return result;
  }
  // The arena's success carries the block's segment as its value; the plain result leaves that
  // out.
  return DosResult{};
}

std::uint16_t DosSystemCore::ProgramMemory() const {
  return count_ == 1 ? loaded_paragraphs_ : arena_.BlockSize(Current().program_segment);
}

std::uint16_t DosSystemCore::FreeBytes(std::uint16_t image_paragraphs) const {
  const std::uint16_t block = arena_.BlockSize(Current().program_segment);
  // An image larger than the block counts as nothing free; the unsigned difference would otherwise
  // wrap to a huge size.
  const std::uint16_t past =
      block > image_paragraphs ? static_cast<std::uint16_t>(block - image_paragraphs) : 0;
  // Counted in 32 bits: 1000h paragraphs are already 65536 bytes.
  return SectorsOf(nullptr, std::uint32_t{past} * 16).size;
}

Byte DosSystemCore::ReadKeyWithoutEcho(DosKernel& kernel, ConsoleKeys& keys) {
  const OpenHandle* in = kernel.Handle(kStdIn);
  if (in == nullptr) return 0;
  if (in->kind == OpenHandle::Kind::kConsole) return ConsoleKeyCharacter(keys);
  // Stays 0 when the read succeeds but delivers no byte, as at the end of a file.
  Byte byte = 0;
  if (!kernel.Read(kStdIn, &byte, 1).ok()) return 0;
  return byte;
}

ExecMemory DosSystemCore::ChildMemory(std::uint16_t least_paragraphs) {
  ExecMemory memory;
  // Points into this object, so the result must not outlive it.
  memory.arena = &arena_;
  memory.environment_segment = Current().environment_segment;
  memory.environment_paragraphs = environment_paragraphs_;
  memory.least_paragraphs = least_paragraphs;
  return memory;
}

}  // namespace kelm
