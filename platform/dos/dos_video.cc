// The video BIOS (interrupt 10h) and the text memory of the active page,
// found through the BIOS data area: 0040:004A columns, 0040:004E the page's
// offset in the text memory, 0040:0084 rows less one (0 on a display
// without it, which has 25).
#include "platform/dos/dos_machine.h"

namespace kelm::realdos {
namespace {

constexpr std::uint16_t kBiosData = 0x0040;
constexpr std::uint8_t kMonochromeMode = 7;

std::uint8_t ActivePage() { return kelm_peek_byte(kBiosData, 0x0062); }

}  // namespace

VideoState DosVideo::GetState() {
  Registers r = Request(0x0F);
  kelm_int10(&r);
  VideoState state;
  state.mode = static_cast<std::uint8_t>(r.ax & 0x7F);
  state.columns = static_cast<std::uint8_t>(r.ax >> 8);
  state.page = static_cast<std::uint8_t>(r.bx >> 8);
  const std::uint8_t last_row = kelm_peek_byte(kBiosData, 0x0084);
  state.rows = last_row == 0 ? 25 : static_cast<std::uint8_t>(last_row + 1);
  return state;
}

void DosVideo::SetMode(std::uint8_t mode) {
  Registers r = Request(0x00, mode);
  kelm_int10(&r);
}

void DosVideo::SetActivePage(std::uint8_t page) {
  Registers r = Request(0x05, page);
  kelm_int10(&r);
}

CursorState DosVideo::GetCursor() {
  Registers r = Request(0x03);
  r.bx = static_cast<std::uint16_t>(ActivePage() << 8);
  kelm_int10(&r);
  CursorState cursor;
  cursor.row = static_cast<std::uint8_t>(r.dx >> 8);
  cursor.column = static_cast<std::uint8_t>(r.dx & 0xFF);
  cursor.start_line = static_cast<std::uint8_t>(r.cx >> 8);
  cursor.end_line = static_cast<std::uint8_t>(r.cx & 0xFF);
  return cursor;
}

void DosVideo::SetCursorPosition(std::uint8_t row, std::uint8_t column) {
  Registers r = Request(0x02);
  r.bx = static_cast<std::uint16_t>(ActivePage() << 8);
  r.dx = static_cast<std::uint16_t>((row << 8) | column);
  kelm_int10(&r);
}

void DosVideo::SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  Registers r = Request(0x01);
  r.cx = static_cast<std::uint16_t>((start_line << 8) | end_line);
  kelm_int10(&r);
}

std::uint16_t DosVideo::CellSegment() {
  return (kelm_peek_byte(kBiosData, 0x0049) & 0x7F) == kMonochromeMode ? 0xB000 : 0xB800;
}

std::uint16_t DosVideo::CellOffset(std::uint8_t row, std::uint8_t column) {
  const std::uint16_t columns = kelm_peek_word(kBiosData, 0x004A);
  const std::uint16_t page_offset = kelm_peek_word(kBiosData, 0x004E);
  return static_cast<std::uint16_t>(page_offset + (row * columns + column) * 2);
}

TextCell DosVideo::ReadCell(std::uint8_t row, std::uint8_t column) {
  const std::uint16_t word = kelm_peek_word(CellSegment(), CellOffset(row, column));
  TextCell cell;
  cell.character = static_cast<Byte>(word & 0xFF);
  cell.attribute = static_cast<Byte>(word >> 8);
  return cell;
}

void DosVideo::WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) {
  kelm_poke_word(CellSegment(), CellOffset(row, column),
                 static_cast<std::uint16_t>((cell.attribute << 8) | cell.character));
}

void DosVideo::ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                        std::uint8_t attribute) {
  Registers r = Request(0x06, lines);
  const std::uint16_t columns = kelm_peek_word(kBiosData, 0x004A);
  r.bx = static_cast<std::uint16_t>(attribute << 8);
  r.cx = static_cast<std::uint16_t>(top << 8);
  r.dx = static_cast<std::uint16_t>((bottom << 8) | ((columns - 1) & 0xFF));
  kelm_int10(&r);
}

}  // namespace kelm::realdos
