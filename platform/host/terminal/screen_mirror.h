// The writer that keeps a terminal showing the PC's text memory.
//
// It holds the text memory itself (R x C cells, the cursor and its shape, as
// the video BIOS would) and a shadow of what the terminal shows, and turns the
// difference into a few ECMA-48 sequences: a cursor move only where the
// cursor is not already, in its shortest form (BS, CR, CUF or CUB on the
// row the terminal's cursor is known to be on, else CUP), glyphs of code
// page 437 in the terminal's character set (terminal_charset.h), SGR only when the attribute
// changes (attribute 7 is SGR 0, the terminal's own colours), EL for a row end that becomes blank.
// A scrolling region of rows 1 to R-1 is set at start, so that scrolling
// the text area (rows 0 to R-2 here) by n rows is n index (IND) sequences
// at the region's bottom: the terminal moves its own content, the bottom
// row never moves, and the lines go into the terminal's history. A scroll
// of the whole screen (the teletype's at the bottom row) is made the same
// way within margins that take in the bottom row for that moment, so the
// rows found above the cursor move up as on the PC rather than being drawn
// anew (the mirror does not know them). Any other scroll is drawn cell by
// cell. The cursor is hidden while writing and
// shown only when asked and its shape is visible: DECSCUSR underline for a
// thin cursor and block for a taller one, or the Linux console's own
// "CSI ? n c" sizes (underline, lower half, full).
//
// The screen is taken over as found: no clear and no alternate screen.
// Cells the program never wrote keep what the terminal showed. The output is
// gathered and taken once per flush, for one write().
//
// A clear of the text area (a scroll of all of it) on a window of the text
// memory's size first scrolls the whole window up by as many rows as hold
// anything, so that they go into the terminal's history (its scrollback)
// rather than being erased: the user's shell session before the program, and
// whatever a child program wrote, count as holding something in the rows
// above the cursor where it was found.
//
// The terminal's window may change its size (SetTerminalSize) while the text
// memory keeps the size found at start. The terminal then shows the text
// memory at its top left corner, the rest of the window blank; a window
// smaller than the text memory in a direction shows as many rows (columns)
// as fit, the last of them the cursor's row (column) when the cursor lies
// further down (right). Every resize draws the window anew, and so does a
// move of that view; the scrolling region is used only while the whole
// text memory fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/bios_video.h"
#include "platform/host/terminal/terminal_charset.h"
#include "platform/platform.h"

namespace kelm::host {

class ScreenMirror {
 public:
  // REQUIRES: 1 <= rows <= 255, 1 <= columns <= 255. `linux_console`: the
  // terminal is the Linux console (TERM=linux): its cursor-size sequences
  // instead of DECSCUSR.
  ScreenMirror(int rows, int columns, bool linux_console);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Takes the terminal over with its cursor at (row, column) as found:
  // sets the scrolling region, nothing else. Every cell counts as unknown
  // (whatever the terminal showed) until written.
  void Start(int row, int column);
  // The end sequence: full margins, SGR 0, the cursor at the text memory's
  // cursor, the shape of the terminal restored, the cursor shown. After it
  // the terminal is given back; Start() takes it over again.
  void End();
  // The sequence End() sends to give the terminal its own cursor shape back
  // (when the program changed it): by default DECSCUSR 0, the user's
  // default shape ("CSI ?0c" on the Linux console); a terminal that reported
  // its shape at start gets exactly that one.
  void SetShapeRestore(std::string bytes) { shape_restore_ = std::move(bytes); }
  // The character set the glyphs are written in (UTF-8 by default).
  void SetCharset(const TerminalCharset& charset) { charset_ = charset; }
  // The terminal was written by someone else (a child program, or the shell
  // while the program was stopped): forget what it shows; cells redraw only
  // when written again. `row`, `column`: where its cursor now stands.
  void Forget(int row, int column);
  // Everything is drawn again from the text memory (after the program was
  // stopped and continued, where the user expects the program's screen).
  void Redraw();
  // The terminal's window is now `rows` x `columns` (at least 1 x 1): the
  // next flush draws all of it again (see the file comment).
  void SetTerminalSize(int rows, int columns);
  int terminal_rows() const { return term_rows_; }
  int terminal_columns() const { return term_columns_; }

  // The text memory. REQUIRES: row < rows, column < columns.
  TextCell Cell(int row, int column) const { return cells_[Index(row, column)]; }
  void WriteCell(int row, int column, TextCell cell);
  // Rows `top` to `bottom` over the full width move up by `lines` (0, or
  // more than the window, blanks it); the rows left free get spaces in
  // `attribute`. REQUIRES: top <= bottom < rows.
  void ScrollUp(int top, int bottom, int lines, Byte attribute);
  // Blanks the whole screen (a mode set): spaces in attribute 7.
  void Clear();

  void SetCursor(int row, int column);
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  void SetCursorShape(Byte start_line, Byte end_line);
  Byte cursor_start() const { return cursor_start_; }
  Byte cursor_end() const { return cursor_end_; }
  // Whether the shape shows a cursor (start line without bit 5).
  bool CursorShapeVisible() const { return (cursor_start_ & kCursorHidden) == 0; }

  // Adds a byte that goes to the terminal as it is, after what is drawn so
  // far (the bell, 7).
  void Emit(char byte) { out_.push_back(byte); }

  // What a flush does with the cursor after drawing: hide it, show it at the
  // text memory's cursor (when its shape is visible, else hide it), or leave
  // it as drawing left it (hidden if anything was drawn).
  enum class CursorAfter { kHidden, kShown, kUnchanged };
  // Draws every change since the last flush, then treats the cursor as asked.
  void Flush(CursorAfter cursor);
  // Takes the bytes gathered so far.
  std::string TakeOutput();
  const std::string& output() const { return out_; }

 private:
  struct Shadow {
    TextCell cell;
    bool known = false;  // whether the terminal is known to show `cell`
  };
  // The cell's place in cells_, shadow_ and dirty_ (row-major).
  // REQUIRES: 0 <= row <= rows_, 0 <= column < columns_ (row rows_ is the
  // end of the last row).
  std::size_t Index(int row, int column) const {
    const int index = row * columns_ + column;
    return static_cast<std::size_t>(index);
  }
  void DrawCells();
  void DrawRow(int row);
  void MoveTo(int row, int column);
  // Moves the terminal's cursor to (row, column) by writing again the
  // cells it passes, when that is shorter than a move; false when not.
  bool Rewrite(int row, int column);
  void SetAttribute(Byte attribute);
  void HideCursor();
  void ApplyShape();
  // Rows 0 to `bottom` (the text area, or the whole screen) up by `lines`
  // with IND at the bottom margin: the terminal moves what it shows.
  void ScrollRegionUp(int bottom, int lines, Byte attribute);
  // The rows from the top that hold anything on the terminal (the program's
  // text drawn, or what it found there), 0 to rows_.
  int RowsHoldingText() const;
  // Scrolls the whole window up by `lines`, into the terminal's history.
  void PushIntoHistory(int lines);
  void SetRegion();
  // Whether the whole text memory is in the window (at its top left).
  bool Fits() const { return term_rows_ >= rows_ && term_columns_ >= columns_; }
  // The view for the cursor as it is now; a repaint when it moved or the
  // size changed.
  void UpdateView();
  // Erases the whole window and marks every cell of the view to be drawn.
  void Repaint();
  bool Visible(int row, int column) const {
    return row >= top_ && row < top_ + term_rows_ && column >= left_ &&
           column < left_ + term_columns_;
  }

  const int rows_;
  const int columns_;
  const bool linux_console_;
  std::string shape_restore_;
  TerminalCharset charset_;
  // The text memory, rows_ x columns_, and what the program wrote.
  std::vector<TextCell> cells_;
  // Cells that may differ from the terminal; only these are drawn.
  std::vector<bool> dirty_;
  bool any_dirty_ = false;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  Byte cursor_start_ = 6;
  Byte cursor_end_ = 7;

  // The terminal as the bytes in out_ leave it.
  std::vector<Shadow> shadow_;
  int term_row_ = -1;  // -1: unknown (after a wrap, a region set, a restart)
  int term_column_ = -1;
  int term_attribute_ = -1;  // -1: unknown SGR state
  bool term_cursor_shown_ = true;
  // 0: the terminal's own shape; else 1 underline, 2 half, 3 block.
  int term_shape_ = 0;
  bool region_set_ = false;
  // Rows from the top that may hold what the terminal showed before (cells
  // not known to the mirror count as text there, as blank below).
  int found_rows_ = 0;
  // The terminal's window and the text memory's cell at its top left.
  int term_rows_;
  int term_columns_;
  int top_ = 0;
  int left_ = 0;
  bool repaint_ = false;

  std::string out_;
};

// The mirror's text memory as the BIOS rules (bios_video.h) see it; its
// scroll is the mirror's, which has the terminal move what it shows.
class MirrorText final : public TextMemory {
 public:
  explicit MirrorText(ScreenMirror& mirror) : mirror_(mirror) {}
  std::uint8_t Rows() const override { return static_cast<std::uint8_t>(mirror_.rows()); }
  std::uint8_t Columns() const override { return static_cast<std::uint8_t>(mirror_.columns()); }
  TextCell Get(std::uint8_t row, std::uint8_t column) const override {
    return mirror_.Cell(row, column);
  }
  void Put(std::uint8_t row, std::uint8_t column, TextCell cell) override {
    mirror_.WriteCell(row, column, cell);
  }
  void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                Byte attribute) override {
    mirror_.ScrollUp(top, bottom, lines, attribute);
  }

 private:
  ScreenMirror& mirror_;
};

}  // namespace kelm::host
