// Screen text output on the simulated PC: the text area of rows 1 to R-1,
// the fit rule, the deferred wrap, scrolling, the control characters, the
// cursor found on the bottom row, other screen sizes, and the mode in which
// printed text goes to a redirected standard output. The last tests run the
// whole utility: many invalid entries, and a run with its output in a file.
#include "services/screen.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_pc.h"
#include "tests/support/program_fixture.h"

namespace kelm {
namespace {

template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

Text TextOf(const std::string& s) {
  return Text(reinterpret_cast<const Byte*>(s.data()), s.size());
}

// One step a case takes with the screen.
struct Op {
  enum Kind { kText, kLine, kClear } kind;
  std::string text;
};
Op T(std::string text) { return Op{Op::kText, std::move(text)}; }
Op L(std::string text) { return Op{Op::kLine, std::move(text)}; }
Op Clear() { return Op{Op::kClear, {}}; }

void Apply(Screen& screen, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::kText:
        screen.PrintText(TextOf(op.text));
        break;
      case Op::kLine:
        screen.PrintLine(TextOf(op.text));
        break;
      case Op::kClear:
        screen.Clear();
        break;
    }
  }
}

// Sets up a machine as a program finds it: `found` rows of text (1-based)
// left by whatever ran before, "status line" on the bottom row, the cursor at
// (row, column), 1-based. Then the screen takes the display over.
struct Bench {
  Bench(int rows, int columns, const std::map<int, std::string>& found, int row, int column,
        bool redirected = false)
      : pc(Settings(rows, columns)), machine(pc.machine()), screen(machine) {
    if (redirected) pc.SetStdout(sim::Stream::kFile);
    for (const auto& [r, text] : found) pc.PutText(r - 1, 0, text);
    pc.PutText(rows - 1, 0, "status line");
    pc.SetCursor(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(column - 1));
    screen.TakeOver();
    screen.SetStandardOutputMode(redirected);
    pc.ClearCalls();
  }
  static sim::SimSettings Settings(int rows, int columns) {
    sim::SimSettings s;
    s.rows = static_cast<std::uint8_t>(rows);
    s.columns = static_cast<std::uint8_t>(columns);
    return s;
  }
  // The scrolls of the text area by one row; every ScrollUp must be one of
  // those or the clear of the text area: none reaches the bottom row.
  int TextAreaScrolls(int rows) const {
    const std::string last = std::to_string(rows - 2);
    const std::string scroll = "ScrollUp(0," + last + ",1,7)";
    const std::string clear = "ScrollUp(0," + last + ",0,7)";
    int scrolls = 0;
    for (const std::string& call : pc.CallsStartingWith("ScrollUp(")) {
      EXPECT_TRUE(call == scroll || call == clear) << call;
      scrolls += call == scroll;
    }
    return scrolls;
  }

  sim::SimPc pc;
  Machine machine;
  Screen screen;
};

struct ScreenCase {
  const char* name;
  int rows;
  int columns;
  std::map<int, std::string> found;  // rows of text before the program
  int start_row, start_column;       // where the cursor is found
  std::vector<Op> ops;
  // Every row of the text area after the ops; rows not named are blank.
  std::map<int, std::string> rows_after;
  int row, column;  // the text position after the ops (the column may be C+1)
  int scrolls = 0;
  bool cleared = false;  // the bottom row was blanked by a clear
  int bells = 0;
};

const std::string kA80 = Repeat('a', 80);
std::vector<ScreenCase> ScreenCases() {
  std::vector<ScreenCase> cases = {
      {"empty text writes nothing, empty line moves to column 1 below",
       25,
       80,
       {{3, "abcd"}},
       3,
       5,
       {T(""), L("")},
       {{3, "abcd"}},
       4,
       1},
      {"empty line on the last row of the text area scrolls",
       25,
       80,
       {{1, "top"}, {24, "last"}},
       24,
       1,
       {L("")},
       {{23, "last"}},
       24,
       1,
       1},
      {"nine menu lines on rows 1 to 9 after a clear",
       25,
       80,
       {{5, "old"}},
       12,
       7,
       {Clear(), L(kMenu[0]), L(kMenu[1]), L(kMenu[2]), L(kMenu[3]), L(kMenu[4]), L(kMenu[5]),
        L(kMenu[6]), L(kMenu[7]), L(kMenu[8])},
       {{1, kMenu[0]},
        {2, kMenu[1]},
        {3, kMenu[2]},
        {4, kMenu[3]},
        {5, kMenu[4]},
        {6, kMenu[5]},
        {7, kMenu[6]},
        {8, kMenu[7]},
        {9, kMenu[8]}},
       10,
       1,
       0,
       true},
      {"exactly C characters from column 1, then one line advance only",
       25,
       80,
       {},
       3,
       1,
       {L(kA80), L("next")},
       {{3, kA80}, {4, "next"}},
       5,
       1},
      {"exactly C characters on the last row wait at column C+1 without a scroll",
       25,
       80,
       {},
       24,
       1,
       {T(kA80)},
       {{24, kA80}},
       24,
       81},
      {"the next character after column C wraps and scrolls",
       25,
       80,
       {},
       24,
       1,
       {T(kA80), T("y")},
       {{23, kA80}, {24, "y"}},
       24,
       2,
       1},
      {"30 characters at column 60 of 80 move whole to the next row",
       25,
       80,
       {{5, Repeat('a', 59)}},
       5,
       60,
       {T(Repeat('b', 30))},
       {{5, Repeat('a', 59)}, {6, Repeat('b', 30)}},
       6,
       31},
      {"21 characters at column 60 of 80 fill the row exactly",
       25,
       80,
       {{5, Repeat('a', 59)}},
       5,
       60,
       {T(Repeat('b', 21))},
       {{5, Repeat('a', 59) + Repeat('b', 21)}},
       5,
       81},
      {"a text longer than C from column 1 wraps and scrolls",
       25,
       80,
       {{1, "gone"}},
       23,
       1,
       {L(kA80 + Repeat('b', 80) + Repeat('c', 40))},
       {{21, kA80}, {22, Repeat('b', 80)}, {23, Repeat('c', 40)}},
       24,
       1,
       2},
      {"a text longer than C from inside a row starts a row first",
       25,
       80,
       {{2, Repeat('z', 9)}},
       2,
       10,
       {T(kA80 + Repeat('b', 20))},
       {{2, Repeat('z', 9)}, {3, kA80}, {4, Repeat('b', 20)}},
       4,
       21},
      // The control characters.
      {"7 sounds the bell and writes nothing",
       25,
       80,
       {},
       1,
       1,
       {T(Bytes("a\x07"
                "b"))},
       {{1, "ab"}},
       1,
       3,
       0,
       false,
       1},
      {"9 blanks to the next column 8k+1",
       25,
       80,
       {},
       1,
       1,
       {T("\tx"), T("abc\ty\t"), T("z")},
       {{1, "        xabc    y       z"}},
       1,
       26},
      {"9 near the edge blanks to the end and the next character wraps",
       25,
       80,
       {{1, Repeat('f', 80)}},
       1,
       77,
       {T("\tx")},
       {{1, Repeat('f', 76)}, {2, "x"}},
       2,
       2},
      {"10 and 13 are line advances",
       25,
       80,
       {},
       1,
       1,
       {T("a\nb\rc")},
       {{1, "a"}, {2, "b"}, {3, "c"}},
       3,
       2},
      {"10 on the last row of the text area scrolls",
       25,
       80,
       {},
       24,
       1,
       {T("a\nb")},
       {{23, "a"}, {24, "b"}},
       24,
       2,
       1},
      {"11 puts the cursor at row 1, column 1",
       25,
       80,
       {},
       7,
       1,
       {T(Bytes("abc\x0b"
                "X"))},
       {{1, "X"}, {7, "abc"}},
       1,
       2},
      {"12 clears the screen",
       25,
       80,
       {{3, "old"}},
       7,
       1,
       {T(Bytes("abc\x0c"
                "X"))},
       {{1, "X"}},
       1,
       2,
       0,
       true},
      {"28 moves right",
       25,
       80,
       {},
       5,
       5,
       {T(Bytes("a\x1c"
                "b"))},
       {{5, "    a b"}},
       5,
       8},
      {"29 moves left",
       25,
       80,
       {},
       5,
       5,
       {T(Bytes("ab\x1d"
                "X"))},
       {{5, "    aX"}},
       5,
       7},
      {"29 at column 1 goes to column C of the row above",
       25,
       80,
       {},
       5,
       1,
       {T(Bytes("\x1d"
                "X"))},
       {{4, Repeat(' ', 79) + "X"}},
       4,
       81},
      {"29 after column C goes back to column C",
       25,
       80,
       {},
       2,
       1,
       {T(Repeat('a', 79) + Bytes("b\x1d"
                                  "X"))},
       {{2, Repeat('a', 79) + "X"}},
       2,
       81},
      {"30 moves up, not above row 1",
       25,
       80,
       {},
       2,
       5,
       {T(Bytes("a\x1e"
                "b\x1e"
                "c"))},
       {{1, "     bc"}, {2, "    a"}},
       1,
       8},
      {"31 moves down, never onto row R",
       25,
       80,
       {},
       23,
       1,
       {T(Bytes("a\x1f"
                "b\x1f"
                "c"))},
       {{23, "a"}, {24, " bc"}},
       24,
       4},
      {"codes 0 to 31 not listed, 127 and above 127 are glyphs",
       25,
       80,
       {},
       1,
       1,
       {T(Bytes("\x00\x01\x08\x0e\x1b\x7f\x80\xb0\xdb\xff"))},
       {{1, Bytes("\x00\x01\x08\x0e\x1b\x7f\x80\xb0\xdb\xff")}},
       1,
       11},
      // The takeover.
      {"a cursor found on row R: the display as found until written",
       25,
       80,
       {{1, "top"}, {24, "above"}},
       25,
       10,
       {},
       {{1, "top"}, {24, "above"}},
       25,
       10},
      {"a cursor found on row R moves to row R-1 with one scroll",
       25,
       80,
       {{1, "top"}, {24, "above"}},
       25,
       10,
       {T("x")},
       {{23, "above"}, {24, "         x"}},
       24,
       11,
       1},
      {"a cursor found on row R, then an empty line: two scrolls",
       25,
       80,
       {{24, "above"}},
       25,
       1,
       {L("")},
       {{22, "above"}},
       24,
       1,
       2},
      {"a cursor found on row R, then a clear: no scroll",
       25,
       80,
       {{24, "above"}},
       25,
       1,
       {Clear(), T("x")},
       {{1, "x"}},
       1,
       2,
       0,
       true},
      {"a cursor found in the text area is the text position",
       25,
       80,
       {{6, "prompt>"}},
       6,
       8,
       {T("ok")},
       {{6, "prompt>ok"}},
       6,
       10},
      // Other sizes.
      {"40 columns: exactly C characters, then one line advance",
       25,
       40,
       {},
       3,
       1,
       {L(Repeat('x', 40)), L("y")},
       {{3, Repeat('x', 40)}, {4, "y"}},
       5,
       1},
      {"40 columns: 30 characters at column 20 move to the next row",
       25,
       40,
       {{5, Repeat('a', 19)}},
       5,
       20,
       {T(Repeat('b', 30))},
       {{5, Repeat('a', 19)}, {6, Repeat('b', 30)}},
       6,
       31},
      {"40 columns: a text of 100 wraps over three rows",
       25,
       40,
       {},
       23,
       1,
       {T(Repeat('a', 40) + Repeat('b', 40) + Repeat('c', 20))},
       {{22, Repeat('a', 40)}, {23, Repeat('b', 40)}, {24, Repeat('c', 20)}},
       24,
       21,
       1},
      {"50 rows: the text area ends at row 49",
       50,
       80,
       {{49, "last"}},
       49,
       5,
       {L(""), L("x")},
       {{47, "last"}, {48, "x"}},
       49,
       1,
       2},
      {"50 rows: a cursor found on row 50",
       50,
       80,
       {{49, "above"}},
       50,
       3,
       {T("y")},
       {{48, "above"}, {49, "  y"}},
       49,
       4,
       1},
      {"43 rows: the text area ends at row 42",
       43,
       80,
       {},
       42,
       1,
       {L(kA80)},
       {{41, kA80}},
       42,
       1,
       1},
  };
  return cases;
}

TEST(ScreenTest, TableOfCases) {
  for (const ScreenCase& c : ScreenCases()) {
    SCOPED_TRACE(c.name);
    Bench bench(c.rows, c.columns, c.found, c.start_row, c.start_column);
    Apply(bench.screen, c.ops);
    for (int r = 1; r < c.rows; ++r) {
      const auto it = c.rows_after.find(r);
      EXPECT_EQ(bench.pc.RowText(r - 1), it == c.rows_after.end() ? "" : it->second)
          << "row " << r << "\n"
          << bench.pc.ScreenText();
    }
    EXPECT_EQ(bench.pc.RowText(c.rows - 1), c.cleared ? "" : "status line") << "row R";
    EXPECT_EQ(bench.screen.row(), c.row);
    EXPECT_EQ(bench.screen.column(), c.column);
    EXPECT_EQ(bench.TextAreaScrolls(c.rows), c.scrolls);
    EXPECT_EQ(bench.pc.BellCount(), c.bells);
    // The cursor stays hidden while the program writes.
    EXPECT_NE(bench.pc.Cursor().start_line & kCursorHidden, 0);
  }
}

// What the program writes and blanks has attribute 7, whatever the display
// held; row R keeps its cells.
TEST(ScreenTest, WrittenAndBlankedCellsHaveAttributeSeven) {
  Bench bench(25, 80, {}, 24, 1);
  for (std::uint8_t r = 0; r < 25; ++r) {
    for (std::uint8_t c = 0; c < 80; ++c) bench.pc.WriteCell(r, c, TextCell{'#', 0x1E});
  }
  bench.screen.PrintLine("x");  // row 24, then a scroll
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(bench.pc.Cell(22, c),
              (TextCell{c == 0 ? Byte{'x'} : Byte{'#'}, c == 0 ? Byte{7} : Byte{0x1E}}))
        << c;
    EXPECT_EQ(bench.pc.Cell(23, c), (TextCell{' ', 7})) << c;
    EXPECT_EQ(bench.pc.Cell(24, c), (TextCell{'#', 0x1E})) << c;
  }
  bench.screen.Clear();
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c)
      ASSERT_EQ(bench.pc.Cell(r, c), (TextCell{' ', 7})) << r << "," << c;
  }
}

struct StdoutCase {
  const char* name;
  std::vector<Op> ops;
  std::string bytes;  // what standard output receives
  bool cleared = false;
};

std::vector<StdoutCase> StdoutCases() {
  return {
      {"a line ends in CR LF", {L("abc"), L("")}, "abc\r\n\r\n"},
      {"10 and 13 inside a text are CR LF", {T("a\nb\rc"), T("\r\n")}, "a\r\nb\r\nc\r\n\r\n"},
      {"other codes pass unchanged, the control codes included",
       {T(Bytes("\x07\x09\x0b\x0c\x1c\x1d\x1e\x1f\x00\x01\x7f\xb0\xff"))},
       Bytes("\x07\x09\x0b\x0c\x1c\x1d\x1e\x1f\x00\x01\x7f\xb0\xff")},
      {"no wrapping inside a text", {T(Repeat('a', 200))}, Repeat('a', 200)},
      {"a text that does not fit starts a line",
       {T(Repeat('a', 59)), T(Repeat('b', 30))},
       Repeat('a', 59) + "\r\n" + Repeat('b', 30)},
      {"a text that fills the rest exactly stays",
       {T(Repeat('a', 59)), T(Repeat('b', 21))},
       Repeat('a', 59) + Repeat('b', 21)},
      {"past C every further text starts a line",
       {T(Repeat('a', 100)), T("x")},
       Repeat('a', 100) + "\r\nx"},
      {"a tab counts to the next column 8k+1: 72 fit",
       {T("ab\t"), T(Repeat('x', 72))},
       "ab\t" + Repeat('x', 72)},
      {"a tab counts to the next column 8k+1: 73 do not",
       {T("ab\t"), T(Repeat('x', 73))},
       "ab\t\r\n" + Repeat('x', 73)},
      {"a line end inside a text resets the count",
       {T(Repeat('a', 70) + "\nb"), T(Repeat('c', 79))},
       Repeat('a', 70) + "\r\nb" + Repeat('c', 79)},
      {"a clear writes nothing and keeps the count",
       {T(Repeat('a', 59)), Clear(), T(Repeat('b', 30))},
       Repeat('a', 59) + "\r\n" + Repeat('b', 30),
       true},
  };
}

// A disk file takes each text in one request, a device a byte a request:
// both receive the same bytes, with the same fit rule.
TEST(ScreenTest, StandardOutputModeTableOfCases) {
  for (const bool disk_file : {false, true}) {
    for (const StdoutCase& c : StdoutCases()) {
      SCOPED_TRACE(std::string(c.name) + (disk_file ? " (disk file)" : " (device)"));
      Bench bench(25, 80, {{3, "found"}}, 10, 5, /*redirected=*/true);
      bench.screen.SetStandardOutputMode(true, disk_file);
      const std::string before = bench.pc.ScreenText();
      Apply(bench.screen, c.ops);
      EXPECT_EQ(bench.pc.StdoutBytes(), c.bytes);
      // The display is left as found, or blank after a clear.
      EXPECT_EQ(bench.pc.ScreenText(), c.cleared ? std::string(25, '\n') : before);
      EXPECT_EQ(bench.pc.BellCount(), 0);
      if (!c.cleared) {
        EXPECT_TRUE(bench.pc.CallsStartingWith("ScrollUp(").empty());
      }
    }
  }
}

// The whole utility on the simulated PC.
using ScreenProgramTest = ProgramTest;

TEST_F(ScreenProgramTest, ManyInvalidEntriesScrollTheTextAreaAndRowRStaysBlank) {
  const std::string entries[10] = {"7", "8", "9", "0", "a", "b", "c", "x", "y", "z"};
  std::string keys;
  for (const std::string& e : entries) keys += e + "\r";
  RunUntilKeyWait(keys);
  // Each entry adds 14 rows: the prompt row, an empty row, the message, two
  // empty rows and the nine menu lines; the screen ends on the tenth entry.
  const std::string message = "You did not enter a valid selection, please try again";
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(RowText(pc_, row), kMenu[row - 1]) << row;
  EXPECT_EQ(RowText(pc_, 10), std::string(kPrompt) + "z");
  EXPECT_EQ(RowText(pc_, 11), "");
  EXPECT_EQ(RowText(pc_, 12), message);
  EXPECT_EQ(RowText(pc_, 13), "");
  EXPECT_EQ(RowText(pc_, 14), "");
  for (int row = 15; row <= 23; ++row) EXPECT_EQ(RowText(pc_, row), kMenu[row - 15]) << row;
  EXPECT_EQ(Row(pc_, 24).substr(0, 28), kPrompt);
  for (int c = 0; c < 80; ++c) EXPECT_EQ(pc_.Cell(24, c), (TextCell{' ', 7})) << c;
  EXPECT_EQ(pc_.Cursor().row, 23);  // the prompt row is row R-1
  EXPECT_EQ(pc_.Cursor().column, 28);
  // 24 rows fill the screen once; the nine entries after the first scroll
  // it by 14 rows each, always rows 1 to 24 only.
  int scrolls = 0;
  for (const std::string& call : pc_.CallsStartingWith("ScrollUp(")) {
    EXPECT_TRUE(call == "ScrollUp(0,23,1,7)" || call == "ScrollUp(0,23,0,7)") << call;
    scrolls += call == "ScrollUp(0,23,1,7)";
  }
  EXPECT_EQ(scrolls, 9 * 14);
}

TEST_F(ScreenProgramTest, RedirectedStandardOutputReceivesEveryLineAndTheDisplayNone) {
  pc_.SetStdout(sim::Stream::kFile);
  EXPECT_EQ(Run("7\r2\r"), 0);
  std::string menu;
  for (const char* line : kMenu) menu += std::string(line) + "\r\n";
  const std::string want = menu + kPrompt + "7\r\n" +
                           "\r\nYou did not enter a valid selection, please try again\r\n\r\n\r\n" +
                           menu + kPrompt + "2\r\n" + "Now printing file...\r\n\r\n" +
                           "        1 file(s) copied\r\n" +  // the interpreter's own line

                           "Printing complete\r\n";
  EXPECT_EQ(pc_.StdoutBytes(), want);
  EXPECT_EQ(SetupFile(), kSetupLines[1]);
  EXPECT_EQ(pc_.PrinterBytes(), kSetupLines[1]);
  // While the interpreter ran, the display held only the echo of the two
  // entries, each on its own row from the clear on; at the end the last
  // clear left it blank.
  EXPECT_EQ(screen_at_child_, "7\n2\n" + std::string(23, '\n'));
  EXPECT_EQ(pc_.ScreenText(), std::string(25, '\n'));
  EXPECT_EQ(pc_.CallsStartingWith("ScrollUp(0,23,0,7)").size(), 3u);  // the three clears
  EXPECT_TRUE(pc_.CallsStartingWith("ScrollUp(0,23,1,7)").empty());
}

}  // namespace
}  // namespace kelm
