// The DOS machine's gates (start.S): one request through a software
// interrupt with a block of registers, memory outside the program's
// segment, and what the start and the program's interrupt entries share
// with the C++ code.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelm::realdos {

// The registers of one request: loaded before the interrupt, and the
// registers as it left them afterwards. `flags` is the low byte of FLAGS.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t bp = 0;
  std::uint16_t ds = 0;
  std::uint16_t es = 0;
  std::uint8_t flags = 0;

  bool carry() const { return (flags & 0x01) != 0; }
  bool zero() const { return (flags & 0x40) != 0; }
};
static_assert(sizeof(Registers) == 20);

}  // namespace kelm::realdos

extern "C" {
void kelm_int10(kelm::realdos::Registers* registers);
void kelm_int15(kelm::realdos::Registers* registers);
void kelm_int16(kelm::realdos::Registers* registers);
void kelm_int20(kelm::realdos::Registers* registers);
void kelm_int21(kelm::realdos::Registers* registers);

std::uint8_t kelm_peek_byte(std::uint32_t segment, std::uint32_t offset);
std::uint16_t kelm_peek_word(std::uint32_t segment, std::uint32_t offset);
void kelm_poke_word(std::uint32_t segment, std::uint32_t offset, std::uint32_t value);
void kelm_halt();

// The program's entries for the vectors 00h, 04h and 24h.
void kelm_divide_entry();
void kelm_overflow_entry();
void kelm_critical_entry();

// Set by the start: the program's segment, which is also its program
// segment prefix. A fault noted by the critical-error entry (with the
// extended error it asked for, 0 before DOS 3), and the answer that entry
// gives DOS.
extern std::uint16_t kelm_program_segment;
extern volatile std::uint16_t kelm_critical_ax;
extern volatile std::uint16_t kelm_critical_di;
extern volatile std::uint16_t kelm_critical_extended;
extern volatile std::uint8_t kelm_critical_pending;
extern std::uint8_t kelm_critical_answer;

// Entered by the start: the program itself (never returns). For the report
// when the block that DOS gave is too small for the image and its stack,
// which the start makes itself: its message and the exit status.
[[noreturn]] void kelm_dos_main();
const char* kelm_dos_no_room_text();
extern const std::uint8_t kelm_dos_no_room_status;
// Entered by the trap entries with the place of the trap.
[[noreturn]] void kelm_dos_divide_trap(kelm::FarPtr where);
[[noreturn]] void kelm_dos_overflow_trap(kelm::FarPtr where);
}

namespace kelm::realdos {

// The offset of a near pointer in the program's segment.
inline std::uint16_t Offset(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Registers for a request of function `ah` (and subfunction `al`) with DS
// and ES on the program's segment.
inline Registers Request(std::uint8_t ah, std::uint8_t al = 0) {
  Registers r;
  r.ax = static_cast<std::uint16_t>((ah << 8) | al);
  r.ds = kelm_program_segment;
  r.es = kelm_program_segment;
  return r;
}

// Ends the process with `status` (function 4Ch).
[[noreturn]] inline void EndProcess(std::uint8_t status) {
  Registers r = Request(0x4C, status);
  kelm_int21(&r);
  __builtin_unreachable();
}

}  // namespace kelm::realdos
