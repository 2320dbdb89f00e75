// The screen mirror's bytes fed into a terminal emulator (libvterm): the
// emulated screen, cursor and scrolling must match the text memory, and
// small changes must cost few bytes.
#include "platform/host/screen_mirror.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/cp437.h"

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
  Emulator() : vt_(vterm_new(kRows, kColumns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::SetTermProp;
    callbacks_.sb_pushline = &Emulator::PushLine;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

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
    for (int c = 0; c < kColumns; ++c) text += Glyph(row, c);
    return text;
  }

  bool cursor_visible = true;
  int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  int pushed_lines = 0;

 private:
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<Emulator*>(user)->pushed_lines;
    return 1;
  }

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

TEST_F(ScreenMirrorTest, ClearBlanksEverythingWithLineErases) {
  mirror_.ScrollUp(0, kRows - 2, 0, 7);
  mirror_.ScrollUp(kRows - 1, kRows - 1, 0, 7);
  mirror_.SetCursor(0, 0);
  mirror_.Flush(ScreenMirror::CursorAfter::kHidden);
  EXPECT_LT(Send(), static_cast<std::size_t>(kRows * 12));
  ExpectScreenIsModel();
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(term_.Row(r), std::u32string(kColumns, U' '));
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

}  // namespace
}  // namespace kelm::host

#endif  // KELM_HAVE_VTERM
