// Screen text output: the text area of rows 1 to R-1, the fit rule, the
// deferred wrap, scrolling, the control characters, the hidden cursor, the
// function-key label line on row R, and the mode in which printed text goes
// to standard output instead of the display.
//
// Positions here are 1-based, as the program counts them; the column may
// stand at C+1 after a character was written in column C (the wrap is made
// only when a further character comes).
#pragma once

#include "platform/platform.h"
#include "services/text.h"

namespace kelm {

class Screen {
 public:
  static constexpr Byte kAttribute = 7;

  explicit Screen(Machine& machine) : machine_(machine) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Takes over the display as the system left it: mode, size and cursor
  // position; hides the cursor. A cursor found on row R is moved up (with a
  // scroll of the text area) before the display is first written.
  void TakeOver();
  // Chooses where PrintText and PrintLine go for the rest of the run.
  // `to_disk_file` says that standard output is a disk file: there a text
  // is written in one request, which leaves the same bytes in the file as
  // one request a byte; a device is written a byte a request, so that a
  // device fault is met (and reported) at the byte where it happens.
  void SetStandardOutputMode(bool redirected, bool to_disk_file = false);
  bool to_standard_output() const { return to_stdout_; }
  bool taken_over() const { return taken_over_; }

  // The services' screen operations.
  void Clear();
  void PrintText(const Text& text);
  void LineEnd();  // the line end on the current output mode
  void PrintLine(const Text& text) {
    PrintText(text);
    LineEnd();
  }
  // Writes `text` at the cursor without the fit rule (the prompt).
  void PrintRunOn(const Text& text);
  // Writes raw bytes to standard output (the entered line, its CR LF).
  void WriteStandardOutput(const Text& text);

  // Display primitives used by the line editor.
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int row() const { return row_; }
  int column() const { return column_; }
  void SetPosition(int row, int column) {
    row_ = row;
    column_ = column;
  }
  // Places `character` in the cell at (row, column) of the display.
  void Place(int row, int column, Byte character);
  // Scrolls the text area up by one row, blanking its last row.
  void ScrollTextArea();
  // The line advance on the display: column 1 of the next row, scrolling
  // when the cursor is on the last row of the text area (or on row R).
  void DisplayLineAdvance();
  // Makes a deferred wrap or a pending scroll from the start happen now.
  void SettlePosition();

  // The function-key label line on row R.
  void SetLabelLine(bool on);
  bool label_line() const { return label_line_; }

  // The cursor: shown only while the line editor waits for a key.
  void ShowCursor(bool insert_mode);
  void HideCursor();
  // Puts the hardware cursor at the text position before the system's
  // console output writes there, and takes its position back afterwards.
  // A deferred wrap is made first only when a character comes first: a
  // line end that comes first (`line_end_first`) starts from the full row
  // itself, its CR back to column 1 there and its LF to the next row.
  void PrepareConsoleOutput(bool line_end_first);
  void TakeConsolePosition();
  // Gives the display back: the mode and page found at start, the cursor
  // in its shape from the start at the text position.
  void GiveBack();
  // The normal cursor for a child program: shape 7..7 (12..12 in the
  // monochrome mode) at the text position.
  void ShowNormalCursor();
  // After a child program: the text position is where it left the cursor.
  void TakeBackFromChild();
  bool monochrome() const { return found_.mode == 7; }
  const VideoState& found_state() const { return found_; }
  const CursorState& found_cursor() const { return found_cursor_; }

  void Beep() { machine_.system.ConsoleOutput(7); }

 private:
  void PutDisplay(Byte character);  // one character with its control meaning
  void PutGlyph(Byte character);    // one glyph at the cursor, deferred wrap
  void PutStandardOutput(Byte character);
  void PutStandardOutput(const Text& text);
  // Moves the standard-output column past `character`.
  void AdvanceStandardOutputColumn(Byte character);
  void BlankRow(int row);
  void DrawLabelLine();
  void ApplyPendingScroll();

  Machine& machine_;
  int rows_ = 25;
  int columns_ = 80;
  int row_ = 1;
  int column_ = 1;
  bool taken_over_ = false;
  bool to_stdout_ = false;
  int stdout_column_ = 1;
  bool stdout_whole_ = false;    // standard output takes a text in one request
  bool pending_scroll_ = false;  // the cursor was found on row R
  bool label_line_ = false;
  VideoState found_{};
  CursorState found_cursor_{};
};

}  // namespace kelm
