// The system rules that both stand-ins share, beside the kernel: the DOS
// version and the Ctrl-Break setting, the interrupt vector table with the
// system's own handlers at addresses of their own, each process's entries
// for the vectors the program takes over (00h, 04h, 24h) and its handlers,
// which are entered only while a vector holds the entry of the process
// that installed them, the conventional memory (the program's block, and
// the child's blocks for load-and-execute), and the way a request of the
// system is refused. A backend's System holds one and passes these
// requests to it; the processes' blocks, the child and the terminal stay
// the backend's.
//
// A child that load-and-execute starts is a process of its own here, with
// its own entries (StartChild); when it ends, DOS gives back the vector 24h
// it started with (EndChild).
//
// Freestanding: no heap, nothing beyond <cstddef> and <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/dos_kernel.h"
#include "platform/common/machine_errors.h"
#include "platform/common/memory_arena.h"
#include "platform/platform.h"

namespace kelm {

class DosSystemCore {
 public:
  // The most processes at once: the program and the children below it.
  static constexpr std::size_t kMaxProcesses = DosKernel::kMaxProcesses;

  // `errors`: the machine's extended error and its way into the handlers.
  // The memory is laid out as MemoryArena lays it out from
  // `environment_paragraphs` and `program_paragraphs` (0: all the rest).
  DosSystemCore(MachineErrors& errors, DosVersion version, bool break_check,
                std::uint16_t environment_paragraphs, std::uint16_t program_paragraphs);
  DosSystemCore(const DosSystemCore&) = delete;
  DosSystemCore& operator=(const DosSystemCore&) = delete;

  // --- 30h and 33h.
  DosVersion Version() const { return version_; }
  void SetVersion(DosVersion version) { version_ = version; }
  bool BreakCheck() const { return break_check_; }
  void SetBreakCheck(bool on) { break_check_ = on; }

  // --- The vectors (35h, 25h).
  // The system's own handler of `vector`, as the table holds it before the
  // program changes it.
  static constexpr FarPtr SystemVector(std::uint8_t vector) {
    return MakeFarPtr(0xF000, static_cast<std::uint16_t>(0x1000 + 4 * vector));
  }
  // Whether the program has an entry for `vector` (00h, 04h, 24h).
  static constexpr bool HasEntry(std::uint8_t vector) {
    return vector == kDivideVector || vector == kOverflowVector || vector == kCriticalErrorVector;
  }
  FarPtr GetVector(std::uint8_t vector) const { return vectors_[vector]; }
  void SetVector(std::uint8_t vector, FarPtr handler) { vectors_[vector] = handler; }
  // The current process's entry for `vector`, in its code just above its
  // program segment prefix. REQUIRES: HasEntry(vector).
  FarPtr HandlerEntry(std::uint8_t vector) const;
  void SetProgramHandlers(ProgramHandlers* handlers) { Current().handlers = handlers; }
  // The current process's handlers, whatever the vectors hold.
  ProgramHandlers* CurrentHandlers() const { return Current().handlers; }
  // The handlers of the process whose entry for `vector` the vector holds,
  // else nullptr. A read of plain members (a signal handler may ask).
  ProgramHandlers* TrapHandlers(std::uint8_t vector) const;
  // Enters the handlers of TrapHandlers(vector) for the trap and returns
  // true; false when the system's own handler has it.
  bool RaiseCriticalError(const CriticalError& fault);
  bool RaiseDivideError(FarPtr where);
  bool RaiseOverflow(FarPtr where);

  // --- The processes.
  // The child that load-and-execute has given its blocks (ChildStart)
  // becomes the current process; EndChild ends it.
  void StartChild(std::uint16_t program_segment, std::uint16_t environment_segment);
  void EndChild();
  std::size_t Processes() const { return count_; }
  std::uint16_t CurrentSegment() const { return Current().program_segment; }

  // --- Memory.
  MemoryArena& arena() { return arena_; }
  const MemoryArena& arena() const { return arena_; }
  // 4Ah on the current process's block; a refusal leaves its extended
  // error.
  DosResult ResizeProgramMemory(std::uint16_t paragraphs);
  // The program's block as the system loaded it; a child's block as it is.
  std::uint16_t ProgramMemory() const;
  // The whole sectors free in the current process's block past an image of
  // `image_paragraphs` (FreeMemory's size; its data is the backend's).
  std::uint16_t FreeBytes(std::uint16_t image_paragraphs) const;
  // Where load-and-execute takes the child's memory from for the current
  // process: a copy of its environment, and at least `least_paragraphs`.
  ExecMemory ChildMemory(std::uint16_t least_paragraphs);

  // --- The key of 0Ch with 07h (once the buffer is flushed): one key
  // from standard input, handle 0 of `kernel`, without echo and without a
  // Ctrl-C check. The console's next key gives its character; any other
  // handle one byte read through it, 0 at its end or when it fails or is
  // not open.
  static Byte ReadKeyWithoutEcho(DosKernel& kernel, ConsoleKeys& keys);
  // The character of the console's next key.
  static Byte ConsoleKeyCharacter(ConsoleKeys& keys) {
    return static_cast<Byte>(keys.ReadKey() & 0xFF);
  }

  // --- A request of the system refused with `error`, which is also the
  // extended error.
  DosResult Refuse(std::uint16_t error) { return errors_.Fail(error); }

 private:
  struct Process {
    std::uint16_t program_segment = 0;
    std::uint16_t environment_segment = 0;
    ProgramHandlers* handlers = nullptr;
    FarPtr vector24_at_start = 0;
  };

  Process& Current() { return processes_[count_ - 1]; }
  const Process& Current() const { return processes_[count_ - 1]; }

  MachineErrors& errors_;
  DosVersion version_;
  bool break_check_;
  FarPtr vectors_[256];
  MemoryArena arena_;
  std::uint16_t environment_paragraphs_;
  std::uint16_t loaded_paragraphs_;
  Process processes_[kMaxProcesses];
  std::size_t count_ = 1;
};

}  // namespace kelm
