// The screen mirror's bytes fed into a terminal emulator (libvterm): the
// emulated screen, cursor and scrolling must match the text memory, and
// small changes must cost few bytes.
#include "platform/host/terminal/screen_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/bios_video.h"
#include "platform/host/terminal/cp437.h"

#if KELM_HAVE_VTERM
#include <vterm.h>

namespace kelm::host {
namespace {

constexpr int kRows = 10;
constexpr int kColumns = 20;

// A terminal emulator of kRows x kColumns that records cursor visibility and
// shape and the lines that scroll into its history.
class Emulator {
 public:
  explicit Emulator(int rows = kRows, int columns = kColumns)
      : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::SetTermProp;
    callbacks_.sb_pushline = &Emulator::PushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // The window changes its size, as a resize of a terminal's window.
  void Resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
  }

  char32_t Glyph(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell.chars[0] == 0 ? U' ' : cell.chars[0];
  }
  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  bool DefaultForeground(int row, int column) const {
    const VTermScreenCell cell = Cell(row, column);
    return VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
  }
  std::u32string Row(int row) const {
    std::u32string text;
    for (int c = 0; c < columns_; ++c) text += Glyph(row, c);
    return text;
  }

  bool cursor_visible = true;
  int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  int pushed_lines = 0;
  std::vector<std::u32string> history;  // the lines pushed, trailing blanks dropped

 private:
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
    return 1;
  }
  static int PushLine(int columns, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Emulator*>(user);
    ++self->pushed_lines;
    std::u32string text;
    for (int c = 0; c < columns; ++c) text += cells[c].chars[0] == 0 ? U' ' : cells[c].chars[0];
    while (!text.empty() && text.back() == U' ') text.pop_back();
    self->history.push_back(text);
    return 1;
  }

  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

std::u32string Text(const char* ascii) {
  std::u32string text;
  for (const char* p = ascii; *p; ++p) text += static_cast<char32_t>(*p);
  return text;
}

// A terminal showing a shell's lines, and a mirror that takes it over with
// the cursor on row 6.
class ScreenMirrorTest : public testing::Test {
 protected:
  ScreenMirrorTest() : mirror_(kRows, kColumns, false) {
    for (int r = 0; r < kRows; ++r) {
      term_.Feed("\x1b[" + std::to_string(r + 1) + "Hshell" + std::to_string(r));
    }
    term_.Feed("\x1b[7;1H");
    mirror_.SetCursor(6, 0);
    mirror_.Start(6, 0);
    Send();
  }

  // Feeds what the mirror has gathered and returns its size.
  std::size_t Send() {
    const std::string bytes = mirror_.TakeOutput();
    term_.Feed(bytes);
    return bytes.size();
  }
  void Print(int row, int column, const char* text, Byte attribute = 7) {
    for (int i = 0; text[i]; ++i) {
      mirror_.WriteCell(row, column + i, TextCell{static_cast<Byte>(text[i]), attribute});
    }
  }
  // Every cell of the emulator shows the text memory.
  void ExpectScreenIsModel() {
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        ASSERT_EQ(term_.Glyph(r, c), Cp437ToUnicode(mirror_.Cell(r, c).character))
            << "row " << r << " column " << c;
      }
    }
  }

  Emulator term_;
  ScreenMirror mirror_;
};

TEST_F(ScreenMirrorTest, TakesTheScreenOverAsFound) {
  EXPECT_EQ(term_.Row(0), Text("shell0              "));
  EXPECT_EQ(term_.Row(9), Text("shell9              "));
  EXPECT_FALSE(term_.cursor_visible);
  EXPECT_EQ(term_.Cursor().row, 6);
  EXPECT_EQ(term_.Cursor().col, 0);
}

TEST_F(ScreenMirrorTest, CellChangeDrawsOnlyThatCellInFewBytes) {
  Print(2, 8, "Hi");
  mirror_.WriteCell(3, 0, TextCell{176, 0x1E});  // light shade, yellow on blue
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  EXPECT_EQ(term_.Row(2), Text("shell2  Hi          "));
  EXPECT_EQ(term_.Glyph(3, 0), U'\u2591');
  EXPECT_EQ(term_.Glyph(3, 1), U'h');  // the shell's text beside it stays
  const VTermScreenCell cell = term_.Cell(3, 0);
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
  EXPECT_EQ(cell.fg.indexed.idx, 11);  // bright yellow
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
  EXPECT_EQ(cell.bg.indexed.idx, 4);  // blue, after swapping the PC's colour bits
  EXPECT_FALSE(term_.cursor_visible);

  // One more character just after the last one: no cursor move, no SGR.
  mirror_.WriteCell(3, 1, TextCell{'x', 0x1E});
  mirror_.Flush(ScreenMirror::CursorAfter::kUnchanged);
  EXPECT_EQ(Send(), 1u);
  // A character elsewhere: a cursor move, SGR 0 and the glyph.
  mirror_.WriteCell(5, 5, TextCell{'y', 7});
  mirror_.Flush(ScreenMirror::CursorAfter::kUnchanged);
  EXPECT_LE(Send(), 12u);
  EXPECT_EQ(term_.Glyph(5, 5), U'y');
  EXPECT_TRUE(term_.DefaultForeground(5, 5));
  // Writing what is already there costs nothing.
  mirror_.WriteCell(5, 5, TextCell{'y', 7});
  mirror_.Flush(ScreenMirror::CursorAfter::kUnchanged);
  EXPECT_EQ(Send(), 0u);
}

// Moves of the shown cursor from (2, 5), where writing "x" in column 4 left
// the terminal's cursor: the shortest form that lands right.
TEST_F(ScreenMirrorTest, CursorMovesInTheirShortestForm) {
  const struct {
    int row, column;
    const char* move;
  } cases[] = {
      {2, 5, ""},                     // already there
      {2, 4, "\b"},                   // one left: BS
      {2, 0, "\r"},                   // column 1: CR
      {2, 1, "\x1b[4D"},              // left on the row
      {2, 6, "\x1b[C"},               // one right, CUF's default count
      {2, 15, "\x1b[10C"},            // right on the row
      {3, 5, "\x1b[4;6H"},            // another row: CUP
      {0, 0, "\x1b[1H"},              // another row, column 1
      {2, kColumns - 1, "\x1b[14C"},  // up to the last column
  };
  mirror_.Clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "to " << c.row << "," << c.column);
    mirror_.SetCursor(2, 5);
    mirror_.Flush(ScreenMirror::CursorAfter::kShown);
    Send();
    Print(2, 4, c.column == 4 ? "y" : "x");  // drawn anew each time
    mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
    Send();
    mirror_.SetCursor(c.row, c.column);
    mirror_.Flush(ScreenMirror::CursorAfter::kShown);
    const std::string bytes = mirror_.TakeOutput();
    term_.Feed(bytes);
    EXPECT_EQ(bytes, std::string(c.move) + "\x1b[?25h");
    EXPECT_EQ(term_.Cursor().row, c.row);
    EXPECT_EQ(term_.Cursor().col, c.column);
    ExpectScreenIsModel();
  }
}

// Backspace at a prompt: the cell left of the cursor blanked and the cursor
// put back there costs the hide, BS, the space, BS and the show.
TEST_F(ScreenMirrorTest, BackspaceRedrawIsTwoBackspacesAroundTheBlank) {
  Print(4, 0, "Choice: 5");
  mirror_.SetCursor(4, 9);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  mirror_.WriteCell(4, 8, TextCell{' ', 7});
  mirror_.SetCursor(4, 8);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  const std::string bytes = mirror_.TakeOutput();
  term_.Feed(bytes);
  EXPECT_EQ(bytes, "\x1b[?25l\b \b\x1b[?25h");
  EXPECT_EQ(term_.Row(4), Text("Choice:             "));
  EXPECT_EQ(term_.Cursor().row, 4);
  EXPECT_EQ(term_.Cursor().col, 8);
  EXPECT_TRUE(term_.cursor_visible);
}

// After a glyph in the last column the terminal's cursor is in its pending
// wrap, where terminals differ: one keeps it in the last column, another
// has wrapped already. Every move from there is a CUP, and relative moves
// come back once CUP made the position known.
TEST_F(ScreenMirrorTest, MoveAfterTheLastColumnIsACup) {
  const struct {
    const char* glyph;  // a new one each time, so that it is drawn
    int column;
    const char* cup;
  } cases[] = {
      {"a", kColumns - 2, "\x1b[4;19H"},  // BS on a terminal that stays in the column
      {"b", kColumns - 1, "\x1b[4;20H"},  // "already there" on that same terminal
      {"c", 0, "\x1b[4H"},                // CR on it, the next row's start on another
      {"d", 3, "\x1b[4;4H"},
  };
  mirror_.Clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "to column " << c.column);
    Print(3, kColumns - 1, c.glyph);
    mirror_.SetCursor(3, c.column);
    mirror_.Flush(ScreenMirror::CursorAfter::kShown);
    const std::string bytes = mirror_.TakeOutput();
    term_.Feed(bytes);
    const std::string tail = std::string(c.cup) + "\x1b[?25h";
    ASSERT_GE(bytes.size(), tail.size()) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_EQ(term_.Cursor().row, 3);
    EXPECT_EQ(term_.Cursor().col, c.column);
    ExpectScreenIsModel();
  }
  // A glyph typed in the last column, with the cursor put back on it.
  Print(3, kColumns - 1, "q");
  mirror_.SetCursor(3, kColumns - 1);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  const std::string bytes = mirror_.TakeOutput();
  term_.Feed(bytes);
  EXPECT_EQ(bytes, "\x1b[?25l\x1b[16Cq\x1b[4;20H\x1b[?25h");
  EXPECT_EQ(term_.Cursor().col, kColumns - 1);
  // Known again: one left is BS.
  mirror_.SetCursor(3, kColumns - 2);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  EXPECT_EQ(Send(), 1u);
  EXPECT_EQ(term_.Cursor().col, kColumns - 2);
}

// Writes and cursor moves at random places, the last column and the bottom
// row among them, each flush followed by the cursor shown: the emulator
// shows the text memory and its cursor after every step.
TEST_F(ScreenMirrorTest, RandomWritesAndMovesKeepTheTerminalInStep) {
  unsigned state = 12345;
  auto next = [&state](int n) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
  };
  mirror_.Clear();
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const int row = next(kRows);
    const int writes = next(4);
    for (int w = 0; w < writes; ++w) {
      // Near the cursor most of the time, as typing and rubbing out are.
      const int column = next(3) == 0
                             ? next(kColumns)
                             : std::clamp(mirror_.cursor_column() - 2 + next(4), 0, kColumns - 1);
      mirror_.WriteCell(
          next(2) == 0 ? row : mirror_.cursor_row(), column,
          TextCell{static_cast<Byte>('a' + next(26)), next(5) == 0 ? Byte{0x1E} : Byte{7}});
    }
    const int column = next(3) == 0
                           ? next(kColumns)
                           : std::clamp(mirror_.cursor_column() - 2 + next(5), 0, kColumns - 1);
    mirror_.SetCursor(next(3) == 0 ? row : mirror_.cursor_row(), column);
    mirror_.Flush(ScreenMirror::CursorAfter::kShown);
    Send();
    ExpectScreenIsModel();
    ASSERT_EQ(term_.Cursor().row, mirror_.cursor_row());
    ASSERT_EQ(term_.Cursor().col, mirror_.cursor_column());
  }
}

TEST_F(ScreenMirrorTest, ClearBlanksEverythingWithLineErases) {
  mirror_.ScrollUp(0, kRows - 2, 0, 7);
  mirror_.ScrollUp(kRows - 1, kRows - 1, 0, 7);
  mirror_.SetCursor(0, 0);
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  EXPECT_LT(Send(), static_cast<std::size_t>(kRows * 12));
  ExpectScreenIsModel();
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(term_.Row(r), std::u32string(kColumns, U' '));
}

// A clear pushes the rows that hold anything into the history, in order:
// first the shell's rows above the cursor where the mirror found it, then
// the program's own text; the label line on the bottom row stays, and a
// clear of a blank text area pushes nothing.
TEST_F(ScreenMirrorTest, ClearPutsWhatTheRowsHeldIntoTheHistory) {
  auto clear = [&] {
    mirror_.ScrollUp(0, kRows - 2, 0, 7);
    mirror_.SetCursor(0, 0);
    mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
    Send();
    ExpectScreenIsModel();
  };
  clear();
  std::vector<std::u32string> want;
  for (int r = 0; r < 6; ++r) want.push_back(Text(("shell" + std::to_string(r)).c_str()));
  EXPECT_EQ(term_.history, want);

  Print(kRows - 1, 0, "1       2");  // the label line
  Print(0, 0, "menu");
  Print(2, 0, "prompt? 9");
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  clear();
  for (const char* line : {"menu", "", "prompt? 9"}) want.push_back(Text(line));
  EXPECT_EQ(term_.history, want);
  EXPECT_EQ(term_.Row(kRows - 1), Text("1       2           "));

  clear();
  EXPECT_EQ(term_.history, want);

  // What a child wrote above the cursor it left, when taken over again.
  term_.Feed("\x1b[r\x1b[1Hchild line\r\n");
  mirror_.Forget(1, 0);
  Send();
  clear();
  want.push_back(Text("child line"));
  EXPECT_EQ(term_.history, want);
}

TEST_F(ScreenMirrorTest, TextAreaScrollKeepsTheBottomRow) {
  mirror_.Clear();
  Print(kRows - 1, 0, "1       2       3");  // the label row
  for (int r = 0; r < kRows - 1; ++r) Print(r, 0, ("line" + std::to_string(r)).c_str());
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  const int pushed_before = term_.pushed_lines;

  mirror_.ScrollUp(0, kRows - 2, 1, 7);
  Print(kRows - 2, 0, "new");
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  EXPECT_LT(Send(), 30u);  // the terminal moves the lines itself
  ExpectScreenIsModel();
  EXPECT_EQ(term_.Row(0), Text("line1               "));
  EXPECT_EQ(term_.Row(kRows - 2), Text("new                 "));
  EXPECT_EQ(term_.Row(kRows - 1), Text("1       2       3   "));
  EXPECT_EQ(term_.pushed_lines, pushed_before + 1);  // into the history

  // Three rows at once.
  mirror_.ScrollUp(0, kRows - 2, 3, 7);
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  ExpectScreenIsModel();
  EXPECT_EQ(term_.Row(kRows - 1), Text("1       2       3   "));
}

TEST_F(ScreenMirrorTest, OtherWindowsScrollByRedrawing) {
  mirror_.Clear();
  for (int r = 0; r < kRows; ++r) Print(r, 0, ("row" + std::to_string(r)).c_str());
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  mirror_.ScrollUp(2, 5, 1, 7);          // a window inside the text area
  mirror_.ScrollUp(0, kRows - 1, 1, 7);  // the whole screen, bottom row included
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  ExpectScreenIsModel();
  EXPECT_EQ(term_.Row(0), Text("row1                "));
  EXPECT_EQ(term_.Row(1), Text("row3                "));
  EXPECT_EQ(term_.Row(kRows - 1), std::u32string(kColumns, U' '));
}

// The teletype at the bottom of the screen, with the cursor found on one of
// the last two rows (a report before the screen is taken over): the whole
// screen moves up as on the PC, the shell's rows found above stay on the
// terminal, those that leave its top go into the history, and nothing of
// them is erased.
TEST(ScreenMirrorTeletypeTest, AScrollOfTheWholeScreenKeepsTheRowsFound) {
  for (const int found_row : {kRows - 2, kRows - 1}) {
    SCOPED_TRACE("cursor found on row " + std::to_string(found_row));
    Emulator term;
    for (int r = 0; r < found_row; ++r) {
      term.Feed("\x1b[" + std::to_string(r + 1) + "Hshell" + std::to_string(r));
    }
    term.Feed("\x1b[" + std::to_string(found_row + 1) + "H");
    ScreenMirror mirror(kRows, kColumns, false);
    mirror.SetCursor(found_row, 0);
    mirror.Start(found_row, 0);
    MirrorText text(mirror);
    std::uint8_t row = static_cast<std::uint8_t>(found_row);
    std::uint8_t column = 0;
    for (const char* p = "\r\nRequires DOS 2.10\r\n"; *p != 0; ++p) {
      Teletype(text, &row, &column, static_cast<Byte>(*p));
    }
    mirror.SetCursor(row, column);
    mirror.Flush(ScreenMirror::CursorAfter::kShown);
    const std::string bytes = mirror.TakeOutput();
    term.Feed(bytes);
    const int scrolled = found_row - (kRows - 3);  // the rows moved up
    std::vector<std::u32string> pushed;
    for (int r = 0; r < scrolled; ++r)
      pushed.push_back(Text(("shell" + std::to_string(r)).c_str()));
    EXPECT_EQ(term.history, pushed);
    for (int r = 0; r + scrolled < found_row; ++r) {
      std::string shell = "shell" + std::to_string(r + scrolled);
      shell.resize(kColumns, ' ');
      EXPECT_EQ(term.Row(r), Text(shell.c_str())) << "row " << r;
    }
    EXPECT_EQ(term.Row(kRows - 3), std::u32string(kColumns, U' '));
    EXPECT_EQ(term.Row(kRows - 2), Text("Requires DOS 2.10   "));
    EXPECT_EQ(term.Cursor().row, kRows - 1);
    EXPECT_EQ(term.Cursor().col, 0);
    EXPECT_EQ(bytes.find("\x1b[K"), std::string::npos) << "a row erased";
  }
}

TEST_F(ScreenMirrorTest, CursorShownOnlyWhenAskedAndInItsShape) {
  mirror_.SetCursor(4, 7);
  mirror_.SetCursorShape(6, 7);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  EXPECT_TRUE(term_.cursor_visible);
  EXPECT_EQ(term_.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_EQ(term_.Cursor().row, 4);
  EXPECT_EQ(term_.Cursor().col, 7);

  // Drawing hides it; the insert-mode shape is a block.
  Print(0, 0, "x");
  mirror_.SetCursorShape(4, 7);
  mirror_.Flush(ScreenMirror::CursorAfter::kUnchanged);
  Send();
  EXPECT_FALSE(term_.cursor_visible);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  EXPECT_TRUE(term_.cursor_visible);
  EXPECT_EQ(term_.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(term_.Cursor().row, 4);
  EXPECT_EQ(term_.Cursor().col, 7);

  // A shape with the hidden bit is never shown.
  mirror_.SetCursorShape(kCursorHidden | 6, 7);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  EXPECT_FALSE(term_.cursor_visible);
}

TEST_F(ScreenMirrorTest, EndGivesTheTerminalBack) {
  mirror_.SetCursorShape(6, 7);
  mirror_.SetCursor(3, 2);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Print(3, 0, "ok", 0x4F);
  mirror_.End();
  const std::string bytes = mirror_.TakeOutput();
  term_.Feed(bytes);
  EXPECT_NE(bytes.find("\x1b[r"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[0 q"), std::string::npos);
  EXPECT_EQ(term_.Row(3), Text("okell3              "));
  EXPECT_TRUE(term_.cursor_visible);
  EXPECT_EQ(term_.Cursor().row, 3);
  EXPECT_EQ(term_.Cursor().col, 2);
  EXPECT_FALSE(term_.DefaultForeground(3, 0));  // "ok" in colour
  // SGR is back to the default: new text has the terminal's colours.
  term_.Feed("z");
  EXPECT_TRUE(term_.DefaultForeground(3, 2));
  // The margins are full again: a line feed at the bottom row scrolls it.
  term_.Feed("\x1b[10;1Hbottom\n");
  EXPECT_EQ(term_.Row(8), Text("bottom              "));
}

TEST_F(ScreenMirrorTest, RedrawRestoresALostScreen) {
  Print(1, 1, "kept");
  mirror_.WriteCell(kRows - 1, 0, TextCell{'L', 7});
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  Emulator fresh;  // the shell wrote over everything meanwhile
  fresh.Feed("garbage everywhere\r\nand more");
  mirror_.Redraw();
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  fresh.Feed(mirror_.TakeOutput());
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      ASSERT_EQ(fresh.Glyph(r, c), Cp437ToUnicode(mirror_.Cell(r, c).character)) << r << "," << c;
    }
  }
}

TEST_F(ScreenMirrorTest, ForgetLeavesAChildsOutputUntilWritten) {
  mirror_.End();
  Send();
  term_.Feed("\x1b[2;1Hchild output");  // a child program writes
  mirror_.Forget(1, 12);
  Print(5, 0, "back");
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  EXPECT_EQ(term_.Row(1), Text("child output        "));
  EXPECT_EQ(term_.Row(5), Text("backl5              "));
}

TEST_F(ScreenMirrorTest, GlyphsOfCodePage437NotControls) {
  mirror_.Clear();
  // The PC's glyphs for codes that are controls or unprintable on a
  // terminal: none of them may move the cursor, ring or erase.
  const struct {
    Byte code;
    char32_t glyph;
  } glyphs[] = {
      {1, U'\u263A'},   {16, U'\u25BA'}, {127, U'\u2302'}, {176, U'\u2591'}, {219, U'\u2588'},
      {7, U'\u2022'},   {8, U'\u25D8'},  {10, U'\u25D9'},  {13, U'\u266A'},  {27, U'\u2190'},
      {155, U'\u00A2'}, {0, U' '},       {255, U'\u00A0'},
  };
  int column = 0;
  for (const auto& g : glyphs) mirror_.WriteCell(1, column++, TextCell{g.code, 7});
  mirror_.WriteCell(1, column, TextCell{'$', 7});
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  Send();
  column = 0;
  for (const auto& g : glyphs) {
    EXPECT_EQ(term_.Glyph(1, column), g.glyph) << "code " << int{g.code};
    ++column;
  }
  EXPECT_EQ(term_.Glyph(1, column), U'$');  // nothing was shifted or erased
  ExpectScreenIsModel();

  // All 256 codes, 180 to a screen of 9 x 20.
  for (int first = 0; first < 256; first += 180) {
    for (int i = 0; i < 180; ++i) {
      const int code = (first + i) % 256;
      mirror_.WriteCell(i / kColumns, i % kColumns, TextCell{static_cast<Byte>(code), 7});
    }
    mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
    Send();
    ExpectScreenIsModel();
  }
}

// The sizes a terminal may have at start, with 40 columns among them: the
// emulated screen, the cursor and the scrolling region follow the text
// memory through a clear, a cell change, scrolls under a label line, a
// second clear and the end.
struct Size {
  int rows;
  int columns;
};

class ScreenMirrorSizeTest : public testing::TestWithParam<Size> {
 protected:
  ScreenMirrorSizeTest()
      : rows_(GetParam().rows),
        columns_(GetParam().columns),
        term_(rows_, columns_),
        mirror_(rows_, columns_, false) {}

  std::size_t Send() {
    const std::string bytes = mirror_.TakeOutput();
    term_.Feed(bytes);
    return bytes.size();
  }
  void Print(int row, int column, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      mirror_.WriteCell(row, column + static_cast<int>(i), TextCell{static_cast<Byte>(text[i]), 7});
    }
  }
  // The emulator shows the text memory, its cursor where the text memory's
  // cursor is, shown.
  void ExpectTerminalIsModel(const char* step) {
    SCOPED_TRACE(step);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) {
        ASSERT_EQ(term_.Glyph(r, c), Cp437ToUnicode(mirror_.Cell(r, c).character))
            << "row " << r << " column " << c;
      }
    }
    EXPECT_EQ(term_.Cursor().row, mirror_.cursor_row());
    EXPECT_EQ(term_.Cursor().col, mirror_.cursor_column());
    EXPECT_TRUE(term_.cursor_visible);
  }

  const int rows_;
  const int columns_;
  Emulator term_;
  ScreenMirror mirror_;
};

TEST_P(ScreenMirrorSizeTest, FollowsTheTextMemoryAndKeepsTheBottomRow) {
  // A shell's screen with its cursor on the bottom row.
  for (int r = 0; r < rows_; ++r) {
    term_.Feed("\x1b[" + std::to_string(r + 1) + "Hshell line " + std::to_string(r));
  }
  mirror_.SetCursor(rows_ - 1, 13);
  mirror_.Start(rows_ - 1, 13);
  Send();
  EXPECT_EQ(term_.Glyph(0, 0), U's');  // taken over as found

  // The program's clear: the text area, then the bottom row.
  mirror_.ScrollUp(0, rows_ - 2, 0, 7);
  mirror_.ScrollUp(rows_ - 1, rows_ - 1, 0, 7);
  mirror_.SetCursor(0, 0);
  mirror_.SetCursorShape(7, 7);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  EXPECT_LE(Send(), static_cast<std::size_t>(rows_ * 12));  // line erases, not blanks
  ExpectTerminalIsModel("clear");

  // One cell: a few bytes, whatever the size.
  Print(3, columns_ - 1, "!");
  mirror_.SetCursor(4, 0);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  EXPECT_LE(Send(), 30u);
  ExpectTerminalIsModel("cell change");

  // The label line on the bottom row, then text down the whole text area
  // and scrolls of it: the bottom row never moves.
  const std::string label = "1       2       3       4       5";
  Print(rows_ - 1, 0, label);
  for (int r = 0; r < rows_ - 1; ++r) Print(r, 0, "text " + std::to_string(r));
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  ExpectTerminalIsModel("full text area");
  for (int n = 0; n < 3; ++n) {
    mirror_.ScrollUp(0, rows_ - 2, 1, 7);
    Print(rows_ - 2, 0, "new " + std::to_string(n));
    mirror_.SetCursor(rows_ - 2, 5);
    mirror_.Flush(ScreenMirror::CursorAfter::kShown);
    EXPECT_LE(Send(), 40u) << "scroll " << n;  // the terminal moves the rows itself
    ExpectTerminalIsModel("scroll");
  }
  EXPECT_EQ(term_.Row(0).substr(0, 6), Text("text 3"));
  EXPECT_EQ(term_.Row(rows_ - 1).substr(0, label.size()), Text(label.c_str()));

  // The second clear.
  mirror_.ScrollUp(0, rows_ - 2, 0, 7);
  mirror_.ScrollUp(rows_ - 1, rows_ - 1, 0, 7);
  Print(0, 0, "Printing complete");
  mirror_.SetCursor(1, 0);
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  ExpectTerminalIsModel("second clear");

  // The scrolling region is rows 1 to R-1: a line feed at its last row
  // scrolls the text area and leaves the bottom row.
  Print(rows_ - 1, 0, "bottom");
  Print(rows_ - 2, 0, "last");
  mirror_.Flush(ScreenMirror::CursorAfter::kShown);
  Send();
  term_.Feed("\x1b[" + std::to_string(rows_ - 1) + ";1H\n");
  EXPECT_EQ(term_.Row(rows_ - 3).substr(0, 4), Text("last"));
  EXPECT_EQ(term_.Row(rows_ - 2), std::u32string(static_cast<std::size_t>(columns_), U' '));
  EXPECT_EQ(term_.Row(rows_ - 1).substr(0, 6), Text("bottom"));
  term_.Feed("\x1b[2;1H");  // back where the text memory has the cursor
  mirror_.Forget(1, 0);
  mirror_.ScrollUp(0, rows_ - 2, 1, 7);  // the same scroll in the text memory

  // The end: full margins, the cursor at the text memory's cursor, shown.
  mirror_.SetCursor(5, 3);
  mirror_.End();
  Send();
  EXPECT_TRUE(term_.cursor_visible);
  EXPECT_EQ(term_.Cursor().row, 5);
  EXPECT_EQ(term_.Cursor().col, 3);
  term_.Feed("\x1b[" + std::to_string(rows_) + ";1H\n");  // now the whole screen scrolls
  EXPECT_EQ(term_.Row(rows_ - 2).substr(0, 6), Text("bottom"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenMirrorSizeTest,
                         testing::Values(Size{25, 80}, Size{25, 40}, Size{50, 80}, Size{40, 120},
                                         Size{43, 80}),
                         [](const testing::TestParamInfo<Size>& p) {
                           return std::to_string(p.param.rows) + "x" +
                                  std::to_string(p.param.columns);
                         });

// Resizes of the terminal's window while the text memory keeps 25 x 80: after
// each, the window shows the text memory at its top left, cut to the
// window's size, the rest blank; a smaller window shows the rows (columns)
// up to the cursor's when the cursor lies beyond it; the cursor stands on
// its cell. A cell written after the resize shows too, and after the last
// resize, back to 25 x 80, a scroll of the text area uses the region again.
TEST(ScreenMirrorResizeTest, TheWindowShowsTheTextMemoryForItsSize) {
  constexpr int kModelRows = 25;
  constexpr int kModelColumns = 80;
  Emulator term(kModelRows, kModelColumns);
  ScreenMirror mirror(kModelRows, kModelColumns, false);
  mirror.SetCursor(0, 0);
  mirror.Start(0, 0);
  const auto glyph = [](int r, int c) { return static_cast<Byte>('A' + (r * 7 + c) % 26); };
  for (int r = 0; r < kModelRows; ++r) {
    for (int c = 0; c < kModelColumns; ++c) mirror.WriteCell(r, c, TextCell{glyph(r, c), 7});
  }
  mirror.SetCursorShape(7, 7);
  mirror.Flush(ScreenMirror::CursorAfter::kShown);
  term.Feed(mirror.TakeOutput());

  struct Case {
    int rows, columns;  // the window
    int cursor_row, cursor_column;
  };
  const Case cases[] = {
      {1, 1, 23, 28},   {1, 1, 0, 0},      {6, 30, 23, 28}, {6, 30, 2, 3},
      {25, 40, 23, 28}, {25, 40, 23, 79},  {24, 80, 24, 0}, {10, 100, 23, 28},
      {30, 20, 12, 50}, {60, 200, 23, 28}, {26, 81, 5, 5},  {25, 80, 23, 28},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + ", cursor " +
                 std::to_string(c.cursor_row) + "," + std::to_string(c.cursor_column));
    term.Resize(c.rows, c.columns);
    mirror.SetTerminalSize(c.rows, c.columns);
    mirror.SetCursor(c.cursor_row, c.cursor_column);
    mirror.Flush(ScreenMirror::CursorAfter::kShown);
    term.Feed(mirror.TakeOutput());
    // An entry typed after the resize: the cell at the cursor changes.
    const Byte typed = static_cast<Byte>('0' + n++ % 10);
    mirror.WriteCell(c.cursor_row, c.cursor_column, TextCell{typed, 7});
    mirror.Flush(ScreenMirror::CursorAfter::kShown);
    term.Feed(mirror.TakeOutput());

    auto first = [](int cursor, int window, int size) {
      if (window >= size) return 0;
      return std::clamp(cursor - window + 1, 0, size - window);
    };
    const int top = first(c.cursor_row, c.rows, kModelRows);
    const int left = first(c.cursor_column, c.columns, kModelColumns);
    for (int r = 0; r < c.rows; ++r) {
      for (int col = 0; col < c.columns; ++col) {
        const int mr = r + top;
        const int mc = col + left;
        const char32_t want = mr < kModelRows && mc < kModelColumns
                                  ? Cp437ToUnicode(mirror.Cell(mr, mc).character)
                                  : U' ';
        ASSERT_EQ(term.Glyph(r, col), want) << "window row " << r << " column " << col;
      }
    }
    EXPECT_EQ(term.Cursor().row, c.cursor_row - top);
    EXPECT_EQ(term.Cursor().col, c.cursor_column - left);
    EXPECT_TRUE(term.cursor_visible);
  }

  // Back at 25 x 80: the text area scrolls through the region, into the
  // history, and the bottom row stays.
  const int pushed = term.pushed_lines;
  mirror.ScrollUp(0, kModelRows - 2, 1, 7);
  mirror.Flush(ScreenMirror::CursorAfter::kShown);
  const std::string scroll = mirror.TakeOutput();
  term.Feed(scroll);
  EXPECT_LT(scroll.size(), 200u);
  EXPECT_EQ(term.pushed_lines, pushed + 1);
  for (int r = 0; r < kModelRows; ++r) {
    for (int c = 0; c < kModelColumns; ++c) {
      ASSERT_EQ(term.Glyph(r, c), Cp437ToUnicode(mirror.Cell(r, c).character)) << r << "," << c;
    }
  }
  EXPECT_EQ(term.Glyph(kModelRows - 1, 1), Cp437ToUnicode(glyph(kModelRows - 1, 1)));
}

}  // namespace
}  // namespace kelm::host

#endif  // KELM_HAVE_VTERM
