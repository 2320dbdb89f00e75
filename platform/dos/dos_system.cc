// The system: version, memory, environment, vectors, console, child
// programs and the end of the process, each one request to DOS.
#include "platform/dos/dos_machine.h"

extern "C" char __image_paragraphs[];  // the linker script's symbols
extern "C" kelm::Byte __image_end[];

namespace kelm::realdos {
namespace {

// The program's handlers, for the interrupt entries, which reach no object.
ProgramHandlers* program_handlers = nullptr;

constexpr std::uint16_t kEnvironmentSegmentOffset = 0x002C;
constexpr std::uint16_t kTopOfMemoryOffset = 0x0002;
constexpr std::uint16_t kCommandTailOffset = 0x0080;

}  // namespace

DosVersion DosSystem::Version() {
  Registers r = Request(0x30);
  kelm_int21(&r);
  DosVersion version;
  version.major = static_cast<std::uint8_t>(r.ax & 0xFF);
  version.minor = static_cast<std::uint8_t>(r.ax >> 8);
  requests_.SetVersion(version);
  return version;
}

DosResult DosSystem::ResizeProgramMemory(std::uint16_t paragraphs) {
  Registers r = Request(0x4A);
  r.bx = paragraphs;
  kelm_int21(&r);
  DosResult result;
  if (r.carry()) {
    result.error = r.ax;
    if (r.ax == dos::kNotEnoughMemory) result.value = r.bx;
  }
  return result;
}

std::uint16_t DosSystem::ProgramMemory() {
  return static_cast<std::uint16_t>(kelm_peek_word(kelm_program_segment, kTopOfMemoryOffset) -
                                    kelm_program_segment);
}

std::uint16_t DosSystem::ImageParagraphs() {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(__image_paragraphs));
}

FarPtr DosSystem::CodeAddress(const void* place) {
  // One segment holds the whole .COM, so a place in the code is its offset
  // in the program's segment, the segment prefix's own (CS at the start).
  return MakeFarPtr(kelm_program_segment,
                    static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(place)));
}

FreeMemory DosSystem::ProgramFreeMemory() {
  // A .COM program owns its whole block: what lies past the image and its
  // stack, up to the end of the block or of the segment, is the program's
  // own. (The stack that DOS set at the segment's top is left at the start.)
  const std::uint32_t image_end =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__image_end));
  std::uint32_t end = std::uint32_t{ProgramMemory()} * 16;
  if (end > 0x10000) end = 0x10000;
  if (end <= image_end) return FreeMemory{};
  return SectorsOf(__image_end, end - image_end);
}

Environment DosSystem::GetEnvironment() {
  environment_segment_ = kelm_peek_word(kelm_program_segment, kEnvironmentSegmentOffset);
  environment_kept_ = 0;
  Environment environment;
  if (environment_segment_ == 0) return environment;
  // The whole entries, up to the final zero, as far as 32 KB go.
  std::uint16_t at = 0;
  while (at < kEnvironmentLimit && kelm_peek_byte(environment_segment_, at) != 0) {
    std::uint16_t end = at;
    while (end < kEnvironmentLimit && kelm_peek_byte(environment_segment_, end) != 0) ++end;
    if (end + 1 >= kEnvironmentLimit) break;
    at = static_cast<std::uint16_t>(end + 1);
    environment_kept_ = at;
  }
  environment.size = static_cast<std::uint16_t>(environment_kept_ + 1);
  return environment;
}

Byte DosSystem::EnvironmentByte(std::uint16_t offset) {
  // Past the whole entries the block reads as ended.
  if (offset >= environment_kept_) return 0;
  return kelm_peek_byte(environment_segment_, offset);
}

const Byte* DosSystem::CommandTail() {
  for (std::uint16_t i = 0; i < sizeof command_tail_; ++i) {
    command_tail_[i] = kelm_peek_byte(kelm_program_segment, kCommandTailOffset + i);
  }
  return command_tail_;
}

bool DosSystem::GetBreakCheck() {
  Registers r = Request(0x33, 0x00);
  kelm_int21(&r);
  return (r.dx & 0xFF) != 0;
}

void DosSystem::SetBreakCheck(bool on) {
  Registers r = Request(0x33, 0x01);
  r.dx = on ? 1 : 0;
  kelm_int21(&r);
}

FarPtr DosSystem::GetVector(std::uint8_t vector) {
  Registers r = Request(0x35, vector);
  kelm_int21(&r);
  return MakeFarPtr(r.es, r.bx);
}

void DosSystem::SetVector(std::uint8_t vector, FarPtr handler) {
  Registers r = Request(0x25, vector);
  r.ds = static_cast<std::uint16_t>(handler >> 16);
  r.dx = static_cast<std::uint16_t>(handler & 0xFFFF);
  kelm_int21(&r);
}

FarPtr DosSystem::HandlerEntry(std::uint8_t vector) {
  void (*entry)() = nullptr;
  switch (vector) {
    case kDivideVector:
      entry = kelm_divide_entry;
      break;
    case kOverflowVector:
      entry = kelm_overflow_entry;
      break;
    case kCriticalErrorVector:
      entry = kelm_critical_entry;
      break;
    default:
      return 0;
  }
  return MakeFarPtr(kelm_program_segment,
                    static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(entry)));
}

void DosSystem::SetProgramHandlers(ProgramHandlers* handlers) {
  program_handlers = handlers;
  requests_.SetProgramHandlers(handlers);
}

void DosSystem::ConsoleOutput(Byte character) {
  Registers r = Request(0x06);
  r.dx = character;
  requests_.Call(r);
}

void DosSystem::FlushKeyboard() {
  // The keys are taken from the BIOS keyboard buffer itself, which is all
  // that the flush is for: DOSBox's own flush (0Ch with 00h) does not
  // return while standard input is a redirected file.
  while (true) {
    Registers peek = Request(0x01);
    kelm_int16(&peek);
    if (peek.zero()) return;
    Registers take = Request(0x00);
    kelm_int16(&take);
  }
}

Byte DosSystem::FlushAndReadKey() {
  Registers r = Request(0x0C, 0x07);
  requests_.Call(r);
  return static_cast<Byte>(r.ax & 0xFF);
}

void DosSystem::Delay(std::uint16_t milliseconds) {
  // The AT BIOS wait (interrupt 15h, 86h) in microseconds; without it, the
  // BIOS clock's ticks of about 55 ms, halting between them.
  const std::uint32_t microseconds = static_cast<std::uint32_t>(milliseconds) * 1000;
  Registers r = Request(0x86);
  r.cx = static_cast<std::uint16_t>(microseconds >> 16);
  r.dx = static_cast<std::uint16_t>(microseconds & 0xFFFF);
  kelm_int15(&r);
  if (!r.carry()) return;
  std::uint16_t ticks = static_cast<std::uint16_t>((milliseconds + 54) / 55);
  std::uint16_t last = kelm_peek_word(0x0040, 0x006C);
  while (ticks > 0) {
    kelm_halt();
    const std::uint16_t now = kelm_peek_word(0x0040, 0x006C);
    if (now != last) {
      last = now;
      --ticks;
    }
  }
}

Byte DosSystem::ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) {
  // DOS fills an unopened control block of 37 bytes; the program's blocks
  // are the first 16 of it.
  Byte block[37] = {};
  for (std::size_t i = 0; i < kFcbSize; ++i) block[i] = fcb[i];
  Registers r = Request(0x29, options);
  r.si = Offset(*text);
  r.di = Offset(block);
  kelm_int21(&r);
  const std::uint16_t taken = static_cast<std::uint16_t>(r.si - Offset(*text));
  *text += taken;
  for (std::size_t i = 0; i < kFcbSize; ++i) fcb[i] = block[i];
  return static_cast<Byte>(r.ax & 0xFF);
}

DosResult DosSystem::Exec(const char* path, const ExecParameters& parameters) {
  // The parameter block: the environment segment, then far pointers to
  // the command tail and the two control blocks.
  std::uint16_t block[7];
  block[0] = parameters.environment;
  block[1] = Offset(parameters.command_tail);
  block[2] = kelm_program_segment;
  block[3] = Offset(parameters.fcb1);
  block[4] = kelm_program_segment;
  block[5] = Offset(parameters.fcb2);
  block[6] = kelm_program_segment;
  Registers r = Request(0x4B, 0x00);
  r.dx = Offset(path);
  r.bx = Offset(block);
  requests_.Call(r);
  const DosResult result = requests_.Result(r, 0);
  if (result.ok()) child_ran_ = true;
  return result;
}

std::uint16_t DosSystem::ChildReturnCode() {
  if (!child_ran_) return 0;
  Registers r = Request(0x4D);
  kelm_int21(&r);
  return static_cast<std::uint16_t>(r.ax & 0xFF);
}

void DosSystem::Terminate(std::uint8_t status) { EndProcess(status); }

void DosSystem::TerminateDos1() {
  Registers r = Request(0x00);
  kelm_int20(&r);
  __builtin_unreachable();
}

DosMachine::DosMachine()
    : files_(requests_), system_(requests_), machine_{files_, video_, keyboard_, system_} {}

}  // namespace kelm::realdos

extern "C" void kelm_dos_divide_trap(kelm::FarPtr where) {
  if (kelm::realdos::program_handlers != nullptr) {
    kelm::realdos::program_handlers->DivideErrorTrap(where);
  }
  kelm::realdos::EndProcess(255);
}

extern "C" void kelm_dos_overflow_trap(kelm::FarPtr where) {
  if (kelm::realdos::program_handlers != nullptr) {
    kelm::realdos::program_handlers->OverflowTrap(where);
  }
  kelm::realdos::EndProcess(255);
}
