// Screen text output: the taking over and giving back of the display, the
// text area's writing, wrapping and scrolling, the control characters, the
// label line, and the standard-output mode.
#include "services/screen.h"

namespace kelm {
namespace {
constexpr Byte kBell = 7;
constexpr Byte kTab = 9;
constexpr Byte kLineFeed = 10;
constexpr Byte kHome = 11;
constexpr Byte kFormFeed = 12;
constexpr Byte kReturn = 13;
constexpr Byte kRight = 28;
constexpr Byte kLeft = 29;
constexpr Byte kUp = 30;
constexpr Byte kDown = 31;
constexpr int kLabelFieldWidth = 8;
}  // namespace

void Screen::TakeOver() {
  found_ = machine_.video.GetState();
  found_cursor_ = machine_.video.GetCursor();
  rows_ = found_.rows < 2 ? 2 : found_.rows;
  columns_ = found_.columns < 1 ? 1 : found_.columns;
  row_ = found_cursor_.row + 1;
  column_ = found_cursor_.column + 1;
  if (row_ > rows_) row_ = rows_;
  if (column_ > columns_) column_ = columns_;
  pending_scroll_ = row_ == rows_;
  HideCursor();
  taken_over_ = true;
}

void Screen::SetStandardOutputMode(bool redirected, bool to_disk_file) {
  to_stdout_ = redirected;
  stdout_whole_ = redirected && to_disk_file;
  stdout_column_ = 1;
}

void Screen::ApplyPendingScroll() {
  if (!pending_scroll_) return;
  pending_scroll_ = false;
  ScrollTextArea();
  row_ = rows_ - 1;
}

void Screen::SettlePosition() {
  ApplyPendingScroll();
  if (column_ > columns_) DisplayLineAdvance();
}

void Screen::BlankRow(int row) {
  for (int c = 1; c <= columns_; ++c) Place(row, c, ' ');
}

void Screen::Place(int row, int column, Byte character) {
  machine_.video.WriteCell(static_cast<std::uint8_t>(row - 1),
                           static_cast<std::uint8_t>(column - 1), TextCell{character, kAttribute});
}

void Screen::ScrollTextArea() {
  if (rows_ < 3) {
    BlankRow(1);
    return;
  }
  machine_.video.ScrollUp(0, static_cast<std::uint8_t>(rows_ - 2), 1, kAttribute);
}

void Screen::DisplayLineAdvance() {
  column_ = 1;
  if (row_ >= rows_ - 1) {
    ScrollTextArea();
    row_ = rows_ - 1;
  } else {
    ++row_;
  }
}

void Screen::Clear() {
  pending_scroll_ = false;
  if (rows_ > 1) {
    machine_.video.ScrollUp(0, static_cast<std::uint8_t>(rows_ - 2), 0, kAttribute);
  }
  if (label_line_) {
    DrawLabelLine();
  } else {
    BlankRow(rows_);
  }
  row_ = 1;
  column_ = 1;
}

void Screen::PrintText(const Text& text) {
  if (text.empty()) return;
  if (to_stdout_) {
    int room = columns_ - (stdout_column_ - 1);
    if (room < 0) room = 0;
    if ((static_cast<int>(text.size()) > room || text.size() > 255) && stdout_column_ != 1) {
      LineEnd();
    }
    PutStandardOutput(text);
    return;
  }
  ApplyPendingScroll();
  const int room = column_ > columns_ ? 0 : columns_ - (column_ - 1);
  if (static_cast<int>(text.size()) > room && column_ != 1) DisplayLineAdvance();
  for (std::size_t i = 0; i < text.size(); ++i) PutDisplay(text[i]);
}

void Screen::PrintRunOn(const Text& text) {
  if (to_stdout_) {
    PutStandardOutput(text);
    return;
  }
  ApplyPendingScroll();
  for (std::size_t i = 0; i < text.size(); ++i) PutDisplay(text[i]);
}

void Screen::LineEnd() {
  if (to_stdout_) {
    PutStandardOutput(kReturn);
    return;
  }
  ApplyPendingScroll();
  DisplayLineAdvance();
}

void Screen::WriteStandardOutput(const Text& text) { PutStandardOutput(text); }

void Screen::PutStandardOutput(const Text& text) {
  if (!stdout_whole_) {
    for (std::size_t i = 0; i < text.size(); ++i) PutStandardOutput(text[i]);
    return;
  }
  // Each line end becomes CR LF, as a byte at a time: the text grows by at
  // most one byte for each of its own.
  Byte bytes[2 * Text::kCapacity];
  std::uint16_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Byte character = text[i];
    if (character == kLineFeed || character == kReturn) {
      bytes[count++] = kReturn;
      bytes[count++] = kLineFeed;
      stdout_column_ = 1;
      continue;
    }
    bytes[count++] = character;
    AdvanceStandardOutputColumn(character);
  }
  if (count > 0) (void)machine_.files.Write(kStdOut, bytes, count);
}

void Screen::AdvanceStandardOutputColumn(Byte character) {
  if (character == kTab) {
    stdout_column_ += 8 - (stdout_column_ - 1) % 8;
  } else {
    ++stdout_column_;
  }
}

void Screen::PutStandardOutput(Byte character) {
  // A byte the system does not take (a full disk) is dropped without a
  // report; a device fault reaches the critical-error handler.
  if (character == kLineFeed || character == kReturn) {
    const Byte line_end[2] = {kReturn, kLineFeed};
    (void)machine_.files.Write(kStdOut, &line_end[0], 1);
    (void)machine_.files.Write(kStdOut, &line_end[1], 1);
    stdout_column_ = 1;
    return;
  }
  (void)machine_.files.Write(kStdOut, &character, 1);
  AdvanceStandardOutputColumn(character);
}

void Screen::PutGlyph(Byte character) {
  if (column_ > columns_) DisplayLineAdvance();
  Place(row_, column_, character);
  ++column_;
}

void Screen::PutDisplay(Byte character) {
  switch (character) {
    case kBell:
      Beep();
      return;
    case kTab:
      do {
        PutGlyph(' ');
      } while ((column_ - 1) % 8 != 0 && column_ <= columns_);
      return;
    case kLineFeed:
    case kReturn:
      DisplayLineAdvance();
      return;
    case kHome:
      row_ = 1;
      column_ = 1;
      return;
    case kFormFeed:
      Clear();
      return;
    case kRight:
      if (column_ < columns_) {
        ++column_;
      } else {
        DisplayLineAdvance();
      }
      return;
    case kLeft:
      // From C+1, the position after the last column, one left is column C.
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1) {
        --row_;
        column_ = columns_;
      }
      return;
    case kUp:
      if (row_ > 1) --row_;
      return;
    case kDown:
      if (row_ < rows_ - 1) ++row_;
      return;
    default:
      PutGlyph(character);
  }
}

void Screen::SetLabelLine(bool on) {
  label_line_ = on;
  if (on) {
    DrawLabelLine();
  } else {
    BlankRow(rows_);
  }
}

void Screen::DrawLabelLine() {
  int fields = columns_ / kLabelFieldWidth;
  if (fields > 10) fields = 10;
  BlankRow(rows_);
  for (int f = 0; f < fields; ++f) {
    const int number = f + 1;
    const int column = f * kLabelFieldWidth + 1;
    if (number >= 10) {
      Place(rows_, column, static_cast<Byte>('0' + number / 10));
      Place(rows_, column + 1, static_cast<Byte>('0' + number % 10));
    } else {
      Place(rows_, column, static_cast<Byte>('0' + number));
    }
  }
}

void Screen::ShowCursor(bool insert_mode) {
  const bool mono = monochrome();
  const std::uint8_t end = mono ? 12 : 7;
  const std::uint8_t start = insert_mode ? 4 : end;
  int column = column_ > columns_ ? columns_ : column_;
  machine_.video.SetCursorPosition(static_cast<std::uint8_t>(row_ - 1),
                                   static_cast<std::uint8_t>(column - 1));
  machine_.video.SetCursorShape(start, end);
}

void Screen::HideCursor() {
  machine_.video.SetCursorShape(static_cast<std::uint8_t>(found_cursor_.start_line | kCursorHidden),
                                found_cursor_.end_line);
}

void Screen::PrepareConsoleOutput(bool line_end_first) {
  if (!taken_over_) return;
  ApplyPendingScroll();
  if (column_ > columns_ && !line_end_first) DisplayLineAdvance();
  const int column = column_ > columns_ ? columns_ : column_;
  machine_.video.SetCursorPosition(static_cast<std::uint8_t>(row_ - 1),
                                   static_cast<std::uint8_t>(column - 1));
}

void Screen::TakeConsolePosition() {
  if (!taken_over_ || to_stdout_) return;
  const CursorState cursor = machine_.video.GetCursor();
  row_ = cursor.row + 1;
  column_ = cursor.column + 1;
}

void Screen::GiveBack() {
  if (!taken_over_) return;
  const VideoState now = machine_.video.GetState();
  if (now.mode != found_.mode || now.rows != found_.rows || now.columns != found_.columns) {
    machine_.video.SetMode(found_.mode);
  }
  machine_.video.SetActivePage(found_.page);
  int row = row_ > rows_ ? rows_ : row_;
  int column = column_ > columns_ ? columns_ : column_;
  machine_.video.SetCursorPosition(static_cast<std::uint8_t>(row - 1),
                                   static_cast<std::uint8_t>(column - 1));
  machine_.video.SetCursorShape(found_cursor_.start_line, found_cursor_.end_line);
}

void Screen::ShowNormalCursor() {
  if (!taken_over_) return;
  SettlePosition();
  machine_.video.SetCursorPosition(static_cast<std::uint8_t>(row_ - 1),
                                   static_cast<std::uint8_t>(column_ - 1));
  const std::uint8_t line = (found_.mode == 7 && found_.rows == 25) ? 12 : 7;
  machine_.video.SetCursorShape(line, line);
}

void Screen::TakeBackFromChild() {
  const CursorState cursor = machine_.video.GetCursor();
  row_ = cursor.row + 1;
  column_ = cursor.column + 1;
  HideCursor();
  if (row_ >= rows_) {
    row_ = rows_;
    DisplayLineAdvance();
  }
}

}  // namespace kelm
