// The video BIOS rules that both backends apply to their text memory: the
// scroll of a window (interrupt 10h function 06h), the teletype (function
// 0Eh), the pages a mode has, the cursor shape a mode set gives, and the
// bytes of the BIOS data area that describe the display and keyboard. A
// backend keeps the cells (the simulated PC in memory, the host in the
// mirror it draws on the terminal) and hands them in as a TextMemory.
//
// Freestanding: no heap, nothing beyond <cstdint> and <cstddef>.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kelm {

// One page of text memory: rows x columns cells, row 0 at the top.
class TextMemory {
 public:
  virtual std::uint8_t Rows() const = 0;
  virtual std::uint8_t Columns() const = 0;
  // REQUIRES: row < Rows(), column < Columns().
  virtual TextCell Get(std::uint8_t row, std::uint8_t column) const = 0;
  virtual void Put(std::uint8_t row, std::uint8_t column, TextCell cell) = 0;
  // Function 06h over the full width (ScrollTextUp). A backend that draws
  // scrolls its own way overrides it, with the same cells as the result.
  virtual void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines, Byte attribute);

 protected:
  ~TextMemory() = default;
};

// A TextMemory over an array of rows x columns cells, row by row, that the
// caller owns.
class TextGrid final : public TextMemory {
 public:
  TextGrid(TextCell* cells, std::uint8_t rows, std::uint8_t columns)
      : cells_(cells), rows_(rows), columns_(columns) {}
  std::uint8_t Rows() const override { return rows_; }
  std::uint8_t Columns() const override { return columns_; }
  TextCell Get(std::uint8_t row, std::uint8_t column) const override {
    return cells_[row * columns_ + column];
  }
  void Put(std::uint8_t row, std::uint8_t column, TextCell cell) override {
    cells_[row * columns_ + column] = cell;
  }

 private:
  TextCell* cells_;
  std::uint8_t rows_;
  std::uint8_t columns_;
};

// Function 06h: rows `top` to `bottom` move up by `lines` over the full
// width; `lines` 0, or as many as the window has, blanks it. The rows left
// free get spaces in `attribute`. REQUIRES: top <= bottom < Rows().
void ScrollTextUp(TextMemory& memory, std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                  Byte attribute);

// What the teletype leaves to the backend.
enum class TeletypeEffect : std::uint8_t { kNone, kBell };

// Function 0Eh at the cursor (`*row`, `*column`): 7 is the bell (kBell,
// nothing else changes), 8 moves left within the row, 13 to column 0, 10 a
// row down; any other byte is written with the cell's attribute kept and
// the cursor advances, to the start of the next row after the last column.
// A row down from the bottom row scrolls the whole screen up by one, the
// new bottom row blank in the attribute of the cell at the cursor (in
// column 0 after a wrap), as the PC BIOS does.
TeletypeEffect Teletype(TextMemory& memory, std::uint8_t* row, std::uint8_t* column,
                        Byte character);

// The pages of a text mode: 1 in mode 7 (monochrome), else 8. Function 05h
// ignores a page the mode lacks.
constexpr std::uint8_t TextPages(std::uint8_t mode) { return mode == 7 ? 1 : 8; }

// The cursor shape that function 00h sets: lines 11-12 in mode 7, else 6-7.
constexpr CursorState ModeCursor(std::uint8_t mode) {
  return mode == 7 ? CursorState{0, 0, 11, 12} : CursorState{0, 0, 6, 7};
}

// Offsets in the BIOS data area (segment bios::kDataSegment) of the display.
namespace bios {
inline constexpr std::uint16_t kVideoMode = 0x0049;
inline constexpr std::uint16_t kVideoColumns = 0x004A;
inline constexpr std::uint16_t kCursorColumn = 0x0050;  // of page 0; the row follows
inline constexpr std::uint16_t kCursorRow = 0x0051;
inline constexpr std::uint16_t kCursorEndLine = 0x0060;
inline constexpr std::uint16_t kCursorStartLine = 0x0061;
inline constexpr std::uint16_t kActivePage = 0x0062;
inline constexpr std::uint16_t kLastRow = 0x0084;  // the rows less one
}  // namespace bios

// What the BIOS data area and ROM tell about the machine.
struct BiosDataArea {
  VideoState video;
  CursorState cursor;  // of page 0
  bool enhanced_keyboard = true;
  Byte model = 0xFC;
};

// The byte at segment:offset (as real memory: 0040:0096 is 0000:0496 too):
// 0040:0049 the mode, 004A the columns, 0050
// and 0051 the cursor column and row of page 0, 0060 and 0061 the cursor's
// end and start line, 0062 the active page, 0084 the rows less one, 0096
// bit 4 the enhanced keyboard; FFFF:000E the model. Every other byte reads 0.
Byte ReadBiosData(const BiosDataArea& area, std::uint16_t segment, std::uint16_t offset);

}  // namespace kelm
