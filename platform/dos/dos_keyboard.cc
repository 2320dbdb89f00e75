// The BIOS keyboard (interrupt 16h) and bytes of the BIOS data area and ROM.
#include "platform/dos/dos_machine.h"

namespace kelm::realdos {

KeyCode DosKeyboard::ReadKey(bool extended) {
  Registers r = Request(extended ? 0x10 : 0x00);
  kelm_int16(&r);
  return r.ax;
}

bool DosKeyboard::PeekKey(bool extended, KeyCode* key) {
  Registers r = Request(extended ? 0x11 : 0x01);
  kelm_int16(&r);
  if (r.zero()) return false;
  *key = r.ax;
  return true;
}

Byte DosKeyboard::ReadBiosByte(std::uint16_t segment, std::uint16_t offset) {
  return kelm_peek_byte(segment, offset);
}

}  // namespace kelm::realdos
