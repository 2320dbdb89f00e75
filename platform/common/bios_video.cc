// The video BIOS rules over a text memory.
#include "platform/common/bios_video.h"

#include "platform/common/bios_keys.h"

namespace kelm {

void TextMemory::ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                          Byte attribute) {
  ScrollTextUp(*this, top, bottom, lines, attribute);
}

void ScrollTextUp(TextMemory& memory, std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                  Byte attribute) {
  const int height = bottom - top + 1;
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  const std::uint8_t columns = memory.Columns();
  for (int r = top; r <= bottom; ++r) {
    const auto row = static_cast<std::uint8_t>(r);
    for (std::uint8_t c = 0; c < columns; ++c) {
      memory.Put(row, c,
                 r + shift <= bottom ? memory.Get(static_cast<std::uint8_t>(r + shift), c)
                                     : TextCell{' ', attribute});
    }
  }
}

namespace {

void LineFeed(TextMemory& memory, std::uint8_t* row, std::uint8_t column) {
  const std::uint8_t last = static_cast<std::uint8_t>(memory.Rows() - 1);
  if (*row < last) {
    ++*row;
    return;
  }
  memory.ScrollUp(0, last, 1, memory.Get(*row, column).attribute);
}

}  // namespace

TeletypeEffect Teletype(TextMemory& memory, std::uint8_t* row, std::uint8_t* column,
                        Byte character) {
  switch (character) {
    case 7:
      return TeletypeEffect::kBell;
    case 8:
      if (*column > 0) --*column;
      return TeletypeEffect::kNone;
    case 10:
      LineFeed(memory, row, *column);
      return TeletypeEffect::kNone;
    case 13:
      *column = 0;
      return TeletypeEffect::kNone;
    default:
      break;
  }
  memory.Put(*row, *column, TextCell{character, memory.Get(*row, *column).attribute});
  if (++*column >= memory.Columns()) {
    *column = 0;
    LineFeed(memory, row, 0);
  }
  return TeletypeEffect::kNone;
}

Byte ReadBiosData(const BiosDataArea& area, std::uint16_t segment, std::uint16_t offset) {
  // Real memory: 0040:0096 and 0000:0496 are one byte.
  const std::uint32_t linear = (static_cast<std::uint32_t>(segment) << 4) + offset;
  constexpr std::uint32_t kData = static_cast<std::uint32_t>(bios::kDataSegment) << 4;
  switch (linear) {
    case (static_cast<std::uint32_t>(bios::kModelSegment) << 4) + bios::kModelOffset:
      return area.model;
    case kData + bios::kKeyboardFlags3:
      return area.enhanced_keyboard ? bios::kEnhancedKeyboard : 0;
    case kData + bios::kVideoMode:
      return area.video.mode;
    case kData + bios::kVideoColumns:
      return area.video.columns;
    case kData + bios::kCursorColumn:
      return area.cursor.column;
    case kData + bios::kCursorRow:
      return area.cursor.row;
    case kData + bios::kCursorEndLine:
      return area.cursor.end_line;
    case kData + bios::kCursorStartLine:
      return area.cursor.start_line;
    case kData + bios::kActivePage:
      return area.video.page;
    case kData + bios::kLastRow:
      return static_cast<Byte>(area.video.rows - 1);
    default:
      return 0;
  }
}

}  // namespace kelm
