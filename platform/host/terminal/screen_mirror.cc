// The screen mirror: the text memory, the terminal's shadow and the
// sequences that bring the one to the other.
#include "platform/host/terminal/screen_mirror.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelm::host {
namespace {

constexpr TextCell kBlank{' ', 7};

bool IsBlank(TextCell cell) {
  return (cell.character == ' ' || cell.character == 0) && cell.attribute == 7;
}

// PC colour numbers (bit 0 blue, bit 2 red) in ANSI order (bit 0 red).
int AnsiColour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

// The shape the terminal is asked for: 1 underline, 2 lower half, 3 block.
int ShapeOf(Byte start, Byte end) {
  start &= 0x1F;
  end &= 0x1F;
  if (start <= end && end - start <= 1) return 1;
  if (start > 0 && start <= end) return 2;
  return 3;
}

// `value` kept to 0 ... count - 1.
int Clamp(int value, int count) { return value < 0 ? 0 : value >= count ? count - 1 : value; }

// Drawing a run of cells with EL instead pays off from this many cells on.
constexpr int kEraseWorthIt = 4;

}  // namespace

ScreenMirror::ScreenMirror(int rows, int columns, bool linux_console)
    : rows_(rows),
      columns_(columns),
      linux_console_(linux_console),
      cells_(static_cast<std::size_t>(rows * columns), kBlank),
      dirty_(static_cast<std::size_t>(rows * columns), false),
      shadow_(static_cast<std::size_t>(rows * columns)),
      term_rows_(rows),
      term_columns_(columns) {}

void ScreenMirror::Start(int row, int column) { Forget(row, column); }

void ScreenMirror::Forget(int row, int column) {
  for (Shadow& s : shadow_) s.known = false;
  found_rows_ = row + (column > 0 ? 1 : 0);
  term_attribute_ = -1;
  term_cursor_shown_ = true;
  HideCursor();
  if (!Fits()) {
    repaint_ = true;  // the view is drawn anew at the next flush
    return;
  }
  SetRegion();
  term_row_ = -1;
  MoveTo(row, column);
}

void ScreenMirror::Redraw() {
  for (Shadow& s : shadow_) s.known = false;
  dirty_.assign(dirty_.size(), true);
  any_dirty_ = true;
  term_attribute_ = -1;
  term_cursor_shown_ = true;
  term_shape_ = -1;
  HideCursor();
  if (!Fits()) repaint_ = true;
  SetRegion();
  term_row_ = -1;
}

void ScreenMirror::SetTerminalSize(int rows, int columns) {
  term_rows_ = rows < 1 ? 1 : rows;
  term_columns_ = columns < 1 ? 1 : columns;
  repaint_ = true;
}

void ScreenMirror::UpdateView() {
  auto start = [](int cursor, int window, int size) {
    if (window >= size) return 0;
    const int first = cursor - window + 1;
    return first < 0 ? 0 : first > size - window ? size - window : first;
  };
  const int top = start(cursor_row_, term_rows_, rows_);
  const int left = start(cursor_column_, term_columns_, columns_);
  if (top != top_ || left != left_) repaint_ = true;
  top_ = top;
  left_ = left;
  if (repaint_) Repaint();
}

void ScreenMirror::Repaint() {
  repaint_ = false;
  HideCursor();
  out_ += "\x1b[r";  // full margins (this homes the cursor)
  region_set_ = false;
  SetAttribute(7);
  for (int t = 0; t < term_rows_; ++t) out_ += "\x1b[" + std::to_string(t + 1) + "H\x1b[2K";
  term_row_ = term_column_ = -1;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const std::size_t i = Index(r, c);
      shadow_[i] = Shadow{kBlank, Visible(r, c)};
      dirty_[i] = true;
    }
  }
  any_dirty_ = true;
  if (Fits()) SetRegion();
}

void ScreenMirror::SetRegion() {
  if (rows_ < 2 || !Fits()) return;
  out_ += "\x1b[1;" + std::to_string(rows_ - 1) + "r";
  region_set_ = true;
  term_row_ = term_column_ = -1;  // DECSTBM homes the cursor
}

void ScreenMirror::End() {
  UpdateView();
  DrawCells();
  if (region_set_) {
    out_ += "\x1b[r";
    region_set_ = false;
    term_row_ = term_column_ = -1;
  }
  SetAttribute(7);
  MoveTo(cursor_row_, cursor_column_);
  if (term_shape_ != 0) {
    if (!shape_restore_.empty()) {
      out_ += shape_restore_;
    } else {
      out_ += linux_console_ ? "\x1b[?0c" : "\x1b[0 q";
    }
    term_shape_ = 0;
  }
  out_ += "\x1b[?25h";
  term_cursor_shown_ = true;
}

void ScreenMirror::WriteCell(int row, int column, TextCell cell) {
  const std::size_t i = Index(row, column);
  cells_[i] = cell;
  dirty_[i] = true;
  any_dirty_ = true;
}

void ScreenMirror::Clear() {
  cells_.assign(cells_.size(), kBlank);
  dirty_.assign(dirty_.size(), true);
  any_dirty_ = true;
}

void ScreenMirror::ScrollUp(int top, int bottom, int lines, Byte attribute) {
  const int height = bottom - top + 1;
  if (lines == 0 || lines >= height) {
    if (top == 0 && bottom == rows_ - 2 && region_set_ && term_rows_ == rows_ &&
        term_columns_ == columns_) {
      // A clear: what the rows show goes into the history first.
      DrawCells();
      PushIntoHistory(RowsHoldingText());
    }
    // The rows are one run of cells: filled at once, as a clear is made
    // at every start.
    const auto first = static_cast<std::ptrdiff_t>(Index(top, 0));
    const auto last = static_cast<std::ptrdiff_t>(Index(bottom + 1, 0));
    std::fill(cells_.begin() + first, cells_.begin() + last, TextCell{' ', attribute});
    std::fill(dirty_.begin() + first, dirty_.begin() + last, true);
    any_dirty_ = true;
    return;
  }
  if (region_set_ && top == 0 && (bottom == rows_ - 2 || bottom == rows_ - 1)) {
    ScrollRegionUp(bottom, lines, attribute);
    return;
  }
  // Cell by cell, each drawn at the next flush.
  MirrorText text(*this);
  ScrollTextUp(text, static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(bottom),
               static_cast<std::uint8_t>(lines), attribute);
}

int ScreenMirror::RowsHoldingText() const {
  for (int r = rows_ - 1; r >= 0; --r) {
    // The bottom row counts only for what was found there, not for the
    // program's own label line, which stays.
    for (int c = 0; c < columns_; ++c) {
      const Shadow& s = shadow_[Index(r, c)];
      if (s.known ? (r < rows_ - 1 && !IsBlank(s.cell)) : r < found_rows_) return r + 1;
    }
  }
  return 0;
}

void ScreenMirror::PushIntoHistory(int lines) {
  if (lines <= 0) return;
  HideCursor();
  out_ += "\x1b[r";  // full margins: the whole window scrolls
  region_set_ = false;
  SetAttribute(7);  // the rows that come in are blank in SGR 0
  out_ += "\x1b[" + std::to_string(rows_) + "H";
  for (int n = 0; n < lines; ++n)
    out_ +=
        "\x1b"
        "D";  // IND at the bottom margin
  // The rows that stay move up by `lines` (all rows go when it is more).
  const std::size_t end = Index(rows_, 0);
  const std::size_t shift = std::min(end, Index(lines, 0));
  for (std::size_t i = 0; i + shift < end; ++i) shadow_[i] = shadow_[i + shift];
  for (std::size_t i = end - shift; i < end; ++i) shadow_[i] = Shadow{kBlank, true};
  found_rows_ = found_rows_ > lines ? found_rows_ - lines : 0;
  // The bottom row keeps what the program has there.
  for (int c = 0; c < columns_; ++c) dirty_[Index(rows_ - 1, c)] = true;
  any_dirty_ = true;
  SetRegion();
}

void ScreenMirror::ScrollRegionUp(int bottom, int lines, Byte attribute) {
  // What is pending is drawn first, so that the lines that leave the top go
  // into the terminal's history as the program wrote them.
  DrawCells();
  HideCursor();
  if (attribute == 7) SetAttribute(7);  // new lines then come blank in SGR 0
  // The whole screen (the BIOS teletype's scroll) moves within margins
  // that take in the bottom row for as long as it lasts.
  const bool whole = bottom == rows_ - 1;
  if (whole) {
    out_ += "\x1b[1;" + std::to_string(rows_) + "r";
    region_set_ = false;
    term_row_ = term_column_ = -1;  // DECSTBM homes the cursor
  }
  if (term_row_ != bottom) MoveTo(bottom, 0);
  for (int n = 0; n < lines; ++n)
    out_ +=
        "\x1b"
        "D";  // IND: at the margin it scrolls
  if (whole) SetRegion();
  // lines < bottom + 1 (a scroll of the whole region is a clear).
  const std::size_t shift = Index(lines, 0);
  const std::size_t moved = Index(bottom + 1 - lines, 0);
  for (std::size_t i = 0; i < moved; ++i) {
    cells_[i] = cells_[i + shift];
    shadow_[i] = shadow_[i + shift];
  }
  found_rows_ = found_rows_ > lines ? found_rows_ - lines : 0;
  const bool known = attribute == 7 && term_attribute_ == 7;
  for (std::size_t i = moved; i < Index(bottom + 1, 0); ++i) {
    cells_[i] = TextCell{' ', attribute};
    shadow_[i] = Shadow{kBlank, known};
    dirty_[i] = !known;
    any_dirty_ = any_dirty_ || !known;
  }
}

void ScreenMirror::SetCursor(int row, int column) {
  cursor_row_ = row;
  cursor_column_ = column;
}

void ScreenMirror::SetCursorShape(Byte start_line, Byte end_line) {
  cursor_start_ = start_line;
  cursor_end_ = end_line;
}

void ScreenMirror::Flush(CursorAfter cursor) {
  UpdateView();
  DrawCells();
  switch (cursor) {
    case CursorAfter::kHidden:
      HideCursor();
      break;
    case CursorAfter::kShown:
      if (!CursorShapeVisible()) {
        HideCursor();
        break;
      }
      ApplyShape();
      MoveTo(cursor_row_, cursor_column_);
      if (!term_cursor_shown_) {
        out_ += "\x1b[?25h";
        term_cursor_shown_ = true;
      }
      break;
    case CursorAfter::kUnchanged:
      break;
  }
}

std::string ScreenMirror::TakeOutput() {
  std::string taken;
  taken.swap(out_);
  return taken;
}

void ScreenMirror::DrawCells() {
  if (!any_dirty_) return;
  for (int r = 0; r < rows_; ++r) DrawRow(r);
  any_dirty_ = false;
}

void ScreenMirror::DrawRow(int row) {
  if (row < top_ || row >= top_ + term_rows_) {
    for (int c = 0; c < columns_; ++c) dirty_[Index(row, c)] = false;  // drawn when in view
    return;
  }
  // From `tail` on, every cell is blank and may be erased: written by the
  // program or known to the mirror (cells never written keep what the
  // terminal showed, so EL must not reach them).
  int tail = columns_;
  while (tail > 0) {
    const std::size_t i = Index(row, tail - 1);
    if (!IsBlank(cells_[i]) || !(dirty_[i] || shadow_[i].known)) break;
    --tail;
  }
  int to_erase = 0;
  for (int c = tail; c < columns_; ++c) {
    const Shadow& s = shadow_[Index(row, c)];
    if (!s.known || !IsBlank(s.cell)) ++to_erase;
  }
  for (int c = 0; c < columns_; ++c) {
    const std::size_t i = Index(row, c);
    if (!dirty_[i]) continue;
    dirty_[i] = false;
    if (!Visible(row, c)) continue;
    const TextCell cell = cells_[i];
    if (shadow_[i].known && shadow_[i].cell == cell) continue;
    if (c >= tail && to_erase >= kEraseWorthIt) {
      HideCursor();
      MoveTo(row, c);
      SetAttribute(7);
      out_ += "\x1b[K";
      for (int k = c; k < columns_; ++k) {
        shadow_[Index(row, k)] = Shadow{kBlank, true};
        dirty_[Index(row, k)] = false;
      }
      return;
    }
    HideCursor();
    SetAttribute(cell.attribute);
    if (!Rewrite(row, c)) MoveTo(row, c);
    charset_.Append(cell.character, &out_);
    shadow_[i] = Shadow{cell, true};
    // At the window's last column the terminal's cursor waits to wrap.
    if (++term_column_ - left_ >= term_columns_) term_row_ = term_column_ = -1;
  }
}

bool ScreenMirror::Rewrite(int row, int column) {
  // Writing a few cells the terminal already shows again is shorter than a
  // cursor move over them, when each is a plain one-byte glyph in the
  // attribute set now.
  constexpr int kMostCells = 3;
  if (term_row_ != row || term_column_ < 0 || term_column_ >= column ||
      column - term_column_ > kMostCells) {
    return false;
  }
  for (int c = term_column_; c < column; ++c) {
    const Shadow& s = shadow_[Index(row, c)];
    if (!s.known || !Visible(row, c) || s.cell.character < 0x20 || s.cell.character > 0x7E ||
        s.cell.attribute != term_attribute_) {
      return false;
    }
  }
  for (int c = term_column_; c < column; ++c)
    out_ += static_cast<char>(shadow_[Index(row, c)].cell.character);
  term_column_ = column;
  return true;
}

void ScreenMirror::MoveTo(int row, int column) {
  if (row < 0 || column < 0) return;
  if (term_row_ == row && term_column_ == column) return;
  // The window's coordinates: the text memory's less the view's corner,
  // kept inside the window.
  const int window_row = Clamp(row - top_, term_rows_);
  const int window_column = Clamp(column - left_, term_columns_);
  row = window_row + top_;
  column = window_column + left_;
  // CUP is always right; on the row the terminal's cursor is known to be on
  // (never in the pending wrap after the last column, which is unknown), a
  // shorter relative move does the same: BS one column left, CR to column
  // 1, CUF or CUB by n columns (these stop at the screen's edges, which no
  // move here crosses).
  char cup[48];
  if (window_column == 0) {
    std::snprintf(cup, sizeof cup, "\x1b[%dH", window_row + 1);
  } else {
    std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", window_row + 1, window_column + 1);
  }
  const char* best = cup;
  char relative[48];
  if (term_row_ == row && term_column_ >= 0) {
    const int delta = column - term_column_;
    if (delta == -1) {
      best = "\b";
    } else if (window_column == 0) {
      best = "\r";
    } else {
      const char final_byte = delta > 0 ? 'C' : 'D';
      const int distance = delta > 0 ? delta : -delta;
      if (distance == 1) {
        std::snprintf(relative, sizeof relative, "\x1b[%c", final_byte);
      } else {
        std::snprintf(relative, sizeof relative, "\x1b[%d%c", distance, final_byte);
      }
      if (std::strlen(relative) < std::strlen(cup)) best = relative;
    }
  }
  out_ += best;
  term_row_ = row;
  term_column_ = column;
}

void ScreenMirror::SetAttribute(Byte attribute) {
  if (term_attribute_ == attribute) return;
  term_attribute_ = attribute;
  if (attribute == 7) {
    out_ += "\x1b[0m";
    return;
  }
  const int fg = AnsiColour(attribute & 7);
  const int bg = AnsiColour((attribute >> 4) & 7);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "\x1b[0;%d;%d%sm", (attribute & 8 ? 90 : 30) + fg, 40 + bg,
                attribute & 0x80 ? ";5" : "");
  out_ += buffer;
}

void ScreenMirror::HideCursor() {
  if (!term_cursor_shown_) return;
  out_ += "\x1b[?25l";
  term_cursor_shown_ = false;
}

void ScreenMirror::ApplyShape() {
  const int shape = ShapeOf(cursor_start_, cursor_end_);
  if (shape == term_shape_) return;
  if (linux_console_) {
    out_ += shape == 1 ? "\x1b[?2c" : shape == 2 ? "\x1b[?4c" : "\x1b[?6c";
  } else {
    out_ += shape == 1 ? "\x1b[3 q" : "\x1b[1 q";
  }
  term_shape_ = shape;
}

}  // namespace kelm::host
