// The line editor on the simulated PC: the key table, overwrite and insert
// mode, the 255-character limit, type-ahead groups, the echo over several
// rows, the cursor shapes, the label line, the keyboard functions chosen
// from the BIOS data, and the redirected standard input and output.
//
// Most cases run the editor alone at the prompt's place (row 10, column 29)
// and judge the returned line, the bells and the screen; the cases that
// need the whole dialogue (the menu, the item rules, the end of input, the
// label line across entries) run the utility.
#include "services/line_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace kelm {
namespace {

using Outcome = LineEditor::Outcome;

// Keys of the test scripts: a character stands for the key that types it
// (sim::KeyFor), "{Name}" for a key without a character of its own.
const std::map<std::string, KeyCode>& NamedKeys() {
  static const std::map<std::string, KeyCode> keys = {
      {"Enter", 0x1C0D},     {"BS", 0x0E08},          {"Tab", 0x0F09},      {"Esc", 0x011B},
      {"Left", 0x4B00},      {"Right", 0x4D00},       {"Home", 0x4700},     {"End", 0x4F00},
      {"Up", 0x4800},        {"Down", 0x5000},        {"PgUp", 0x4900},     {"PgDn", 0x5100},
      {"Ins", 0x5200},       {"Del", 0x5300},         {"CtrlLeft", 0x7300}, {"CtrlRight", 0x7400},
      {"CtrlEnd", 0x7500},   {"CtrlHome", 0x7700},    {"CtrlPgUp", 0x8400}, {"CtrlPgDn", 0x7600},
      {"ShiftTab", 0x0F00},  {"CtrlPrtSc", 0x7200},   {"Ctrl2", 0x0300},    {"CtrlBreak", 0x0000},
      {"CtrlEnter", 0x1C0A}, {"CtrlJ", 0x240A},       {"CtrlBS", 0x0E7F},   {"F1", 0x3B00},
      {"F2", 0x3C00},        {"F5", 0x3F00},          {"F10", 0x4400},      {"F11", 0x8500},
      {"F12", 0x8600},       {"ShiftF1", 0x5400},     {"CtrlF5", 0x6200},   {"AltF10", 0x7100},
      {"ShiftF11", 0x8700},  {"AltF12", 0x8C00},      {"AltQ", 0x1000},     {"AltA", 0x1E00},
      {"AltM", 0x3200},      {"Alt1", 0x7800},        {"AltMinus", 0x8200}, {"AltEquals", 0x8300},
      {"CtrlUp", 0x8D00},    {"AltLeft", 0x9B00},     {"AltBS", 0x0E00},    {"AltEnter", 0x1C00},
      {"CtrlTab", 0x9400},   {"AltLBracket", 0x1A00}, {"GreyLeft", 0x4BE0}, {"GreyRight", 0x4DE0},
      {"GreyDel", 0x53E0},   {"GreyHome", 0x47E0},
  };
  return keys;
}

std::vector<KeyCode> Keys(const std::string& script) {
  std::vector<KeyCode> keys;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '{') {
      const std::size_t close = script.find('}', i);
      const std::string name = script.substr(i + 1, close - i - 1);
      const auto found = NamedKeys().find(name);
      if (found == NamedKeys().end()) ADD_FAILURE() << "no key named " << name;
      keys.push_back(found == NamedKeys().end() ? 0 : found->second);
      i = close;
    } else {
      keys.push_back(sim::KeyFor(script[i]));
    }
  }
  return keys;
}

// The editor alone, on a simulated PC whose cursor stands where the prompt
// left it.
class EditorTest : public testing::Test {
 protected:
  explicit EditorTest(const sim::SimSettings& settings = {})
      : pc_(settings), machine_(pc_.machine()), screen_(machine_), editor_(machine_, screen_) {}

  // Takes over the screen with the cursor at (row, column), counted from 1.
  void StartAt(int row, int column) {
    pc_.SetCursor(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(column - 1));
    screen_.TakeOver();
    started_ = true;
  }

  // Text left on the screen by whatever ran before, at (row, column) from 1.
  void Put(int row, int column, const std::string& text) { pc_.PutText(row - 1, column - 1, text); }

  // All keys of `script` typed ahead: they wait before the editor reads.
  void TypeAhead(const std::string& script) {
    for (KeyCode key : Keys(script)) pc_.PushKey(key);
  }
  // Each key of `script` typed only when the editor waits for a key.
  void TypeSlowly(const std::string& script) {
    for (KeyCode key : Keys(script)) pc_.ScheduleKey(1000000 + slow_keys_++, key);
  }

  Outcome Edit(Text* line) {
    if (!started_) StartAt(10, 29);
    return editor_.EditLine(line);
  }
  // Edits one line; "<break>" or "<end of input>" when Enter did not end it.
  std::string Line() {
    Text line;
    const Outcome outcome = Edit(&line);
    if (outcome == Outcome::kBreak) return "<break>";
    if (outcome == Outcome::kEndOfInput) return "<end of input>";
    return std::string(reinterpret_cast<const char*>(line.data()), line.size());
  }
  // Edits until the editor waits for a key nobody typed.
  void EditUntilWait() {
    Text line;
    EXPECT_THROW(Edit(&line), sim::KeyboardExhausted);
  }
  // The editor's row as far as the entry reaches, from column 29.
  std::string EntryRow(int row = 10) const { return RowText(pc_, row).substr(28); }

  sim::SimPc pc_;
  Machine machine_;
  Screen screen_;
  LineEditor editor_;
  bool started_ = false;
  int slow_keys_ = 0;
};

// --- The key table --------------------------------------------------------

struct EditCase {
  const char* keys;  // Enter is added
  std::string line;
  int bells;
};

TEST_F(EditorTest, EveryKeyOfTheTable) {
  const EditCase cases[] = {
      // Characters, overwriting and lengthening.
      {"abc", "abc", 0},
      {"abc{Left}{Left}X", "aXc", 0},
      {"abc{Home}XYZW", "XYZW", 0},
      {"\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a",
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a", 0},
      {"\xfd\xe0\x80\xff~ ", "\xfd\xe0\x80\xff~ ", 0},  // 253 is an ordinary character
      {"a{CtrlBS}b",
       "a\x7f"
       "b",
       0},  // 127 too
      // Backspace and Del.
      {"abc{BS}", "ab", 0},
      {"abc{Left}{BS}", "ac", 0},
      {"abc{Home}{BS}", "bc", 0},  // at the first position: the character under the cursor
      {"{BS}{BS}", "", 0},
      {"abc\x08", "ab", 0},  // Ctrl-H
      {"abc{Left}{Left}{Del}", "ac", 0},
      {"abc{Del}", "abc", 0},
      {"abc{GreyLeft}{GreyLeft}{GreyDel}", "ac", 0},
      // Moves.
      {"{Left}a", "a", 0},
      {"ab{Right}{Right}c", "ab  c", 0},  // Right at the end appends a blank
      {"abcd{Home}{Right}X", "aXcd", 0},
      {"abcd{Home}{End}X", "abcdX", 0},
      {"abc\x1d\x1dX", "aXc", 0},     // Ctrl-]: Left
      {"abc\x0b\x1cX", "aXc", 0},     // Ctrl-K, Ctrl-backslash
      {"abcd\x0b\x0eX", "abcdX", 0},  // Ctrl-N: End
      {"abcd{GreyHome}{GreyRight}X", "aXcd", 0},
      // The word keys.
      {"one two  three{CtrlLeft}X", "one two  Xhree", 0},
      {"one two  three{CtrlLeft}{CtrlLeft}X", "one Xwo  three", 0},
      {"one two{Left}{CtrlLeft}X", "one Xwo", 0},
      {"one{CtrlLeft}{CtrlLeft}X", "Xne", 0},
      {"  ab{CtrlLeft}{CtrlLeft}X", "X ab", 0},
      {"a.b_c\x82"
       "d{Home}{CtrlRight}X",
       "a.X_c\x82"
       "d",
       0},
      {"a.b_c\x82"
       "d{Home}{CtrlRight}{CtrlRight}{CtrlRight}X",
       "a.b_c\x82X", 0},
      {"one two{Home}{CtrlRight}{CtrlRight}X", "one twoX", 0},
      {"Ab9 Zz0{Home}\x06X", "Ab9 Xz0", 0},  // Ctrl-F
      {"Ab9 Zz0\x02X", "Ab9 Xz0", 0},        // Ctrl-B
      // Erasing.
      {"abcdef{Home}{Right}{Right}{CtrlEnd}", "ab", 0},
      {"abcdef{Home}{Right}\x05X", "aX", 0},  // Ctrl-E
      {"abc{Esc}d", "d", 0},
      {"abc{Left}\x15"
       "d",
       "d", 0},  // Ctrl-U
      // Insert mode.
      {"abc{Left}{Left}{Ins}XY", "aXYbc", 0},
      {"abc{Home}\x12XY", "XYabc", 0},  // Ctrl-R
      {"abc{Home}{Ins}X{Ins}Y", "XYbc", 0},
      // Tab.
      {"{Tab}x", "        x", 0},
      {"abc{Tab}x", "abc     x", 0},
      {"abcdefgh{Tab}x", "abcdefgh        x", 0},
      {"abc\x09x", "abc     x", 0},  // Ctrl-I
      {"abcdefghij{Home}{Right}{Tab}", "a       ij", 0},
      {"abcd{Home}{Ins}{Tab}", "        abcd", 0},
      {"ab{Home}{Ins}{Tab}x", "        xab", 0},  // Tab keeps insert mode
      // Nothing.
      {"ab{CtrlJ}{CtrlEnter}c", "abc", 0},
      {"ab{F1}{F5}{F10}{F11}{F12}c", "abc", 0},
      {"ab{CtrlUp}{AltLeft}{AltBS}{AltEnter}{CtrlTab}{AltLBracket}c", "abc", 0},
      // Only the bell.
      {"ab{Up}{Down}c", "abc", 2},
      {"ab{PgUp}{PgDn}{CtrlHome}{CtrlPgUp}{CtrlPgDn}{ShiftTab}{CtrlPrtSc}{Ctrl2}c", "abc", 8},
      {"ab{ShiftF1}{CtrlF5}{AltF10}{ShiftF11}{AltF12}c", "abc", 5},
      {"ab{AltQ}{AltA}{AltM}{Alt1}{AltMinus}{AltEquals}c", "abc", 6},
      {"ab\x07\x0c\x1e\x1f"
       "c",
       "abc", 4},  // Ctrl-G, Ctrl-L, Ctrl-^, Ctrl-_
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.keys);
    sim::SimPc pc;
    Machine machine = pc.machine();
    Screen screen(machine);
    LineEditor editor(machine, screen);
    pc.SetCursor(9, 28);
    screen.TakeOver();
    for (KeyCode key : Keys(std::string(c.keys) + "{Enter}")) pc.PushKey(key);
    Text line;
    ASSERT_EQ(editor.EditLine(&line), Outcome::kEntered);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.data()), line.size()), c.line);
    EXPECT_EQ(pc.BellCount(), c.bells);
    // The screen shows the line, with blanks over whatever was erased.
    EXPECT_EQ(Row(pc, 10).substr(28, c.line.size()), c.line);
    const std::size_t shown = c.line.find_last_not_of(' ') + 1;  // 0 when all blank
    EXPECT_EQ(RowText(pc, 10).size(), shown == 0 ? 0 : 28 + shown) << RowText(pc, 10);
    EXPECT_EQ(pc.KeysWaiting(), 0u);
  }
}

// The insert-mode column: after Ins and the key, the cursor shape tells the
// mode (half block 4-7 in insert mode, underline 7-7 in overwrite mode).
TEST_F(EditorTest, InsertModeColumn) {
  struct Case {
    const char* key;
    bool insert_after;
  } const cases[] = {
      {"x", true},           {"{BS}", true},         {"\x08", true},         {"{Del}", true},
      {"{Left}", false},     {"\x1d", false},        {"{Right}", false},     {"\x1c", false},
      {"{Home}", false},     {"\x0b", false},        {"{End}", false},       {"\x0e", false},
      {"{CtrlLeft}", false}, {"\x02", false},        {"{CtrlRight}", false}, {"\x06", false},
      {"{CtrlEnd}", false},  {"\x05", false},        {"{Esc}", false},       {"\x15", false},
      {"{Ins}", false},      {"\x12", false},        {"{Tab}", true},        {"\x09", true},
      {"{CtrlJ}", false},    {"{CtrlEnter}", false}, {"\x14", true},         {"{F1}", true},
      {"{F12}", true},       {"{Up}", true},         {"{AltQ}", true},       {"\x07", true},
      {"{CtrlUp}", true},    {"{AltLeft}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    sim::SimPc pc;
    Machine machine = pc.machine();
    Screen screen(machine);
    LineEditor editor(machine, screen);
    pc.SetCursor(9, 28);
    screen.TakeOver();
    for (KeyCode key : Keys(std::string("abc{Left}{Ins}") + c.key)) pc.PushKey(key);
    Text line;
    EXPECT_THROW(editor.EditLine(&line), sim::KeyboardExhausted);
    const CursorState cursor = pc.Cursor();
    EXPECT_EQ(cursor.start_line, c.insert_after ? 4 : 7);
    EXPECT_EQ(cursor.end_line, 7);
  }
}

TEST_F(EditorTest, InsertModeEndsWithTheEntry) {
  TypeAhead("ab{Home}{Ins}X{Enter}");
  EXPECT_EQ(Line(), "Xab");
  TypeAhead("cd{Home}Y{Enter}");  // the next entry starts in overwrite mode
  EXPECT_EQ(Line(), "Yd");
}

TEST_F(EditorTest, CursorShapesOnTheMonochromeDisplay) {
  sim::SimSettings mono;
  mono.video_mode = 7;
  sim::SimPc pc(mono);
  Machine machine = pc.machine();
  Screen screen(machine);
  LineEditor editor(machine, screen);
  screen.TakeOver();
  Text line;
  pc.PushKeys("a");
  EXPECT_THROW(editor.EditLine(&line), sim::KeyboardExhausted);
  EXPECT_EQ(pc.Cursor().start_line, 12);
  EXPECT_EQ(pc.Cursor().end_line, 12);
  pc.PushKey(0x5200);
  EXPECT_THROW(editor.EditLine(&line), sim::KeyboardExhausted);
  EXPECT_EQ(pc.Cursor().start_line, 4);
  EXPECT_EQ(pc.Cursor().end_line, 12);
}

TEST_F(EditorTest, CursorHiddenWhenTheEntryEnds) {
  TypeAhead("ab{Ins}{Enter}");
  EXPECT_EQ(Line(), "ab");
  EXPECT_NE(pc_.Cursor().start_line & kCursorHidden, 0);
  // The row end: column 1 of the next row.
  EXPECT_EQ(screen_.row(), 11);
  EXPECT_EQ(screen_.column(), 1);
}

TEST_F(EditorTest, BreakKeysAbandonTheEntryAtTheEndOfTheText) {
  for (const char* keys : {"abc{Home}\x03", "abc{Home}{CtrlBreak}"}) {
    SCOPED_TRACE(keys);
    sim::SimPc pc;
    Machine machine = pc.machine();
    Screen screen(machine);
    LineEditor editor(machine, screen);
    pc.SetCursor(9, 28);
    screen.TakeOver();
    for (KeyCode key : Keys(keys)) pc.PushKey(key);
    Text line;
    EXPECT_EQ(editor.EditLine(&line), Outcome::kBreak);
    EXPECT_EQ(screen.row(), 10);
    EXPECT_EQ(screen.column(), 32);
  }
}

// --- Echo and redraw ------------------------------------------------------

TEST_F(EditorTest, RedrawBlanksWhatIsGoneAndLeavesTheRestOfTheRow) {
  Put(10, 1, std::string(79, '.'));  // the row as found: dots up to column 79
  Put(10, 1, "Please enter your choice: ? ");
  TypeAhead("abcdef{Home}{Del}{Del}");
  EditUntilWait();
  // The entry was drawn over the dots, and erased characters became blanks;
  // the cells after the entry's furthest extent were never touched.
  EXPECT_EQ(Row(pc_, 10).substr(28, 8), "cdef  ..");
  EXPECT_EQ(pc_.Cursor().row, 9);
  EXPECT_EQ(pc_.Cursor().column, 28);
}

TEST_F(EditorTest, ControlCharactersShowAsGlyphs) {
  TypeAhead("\x01\x1a{Enter}");
  EXPECT_EQ(Line(), "\x01\x1a");
  EXPECT_EQ(pc_.Cell(9, 28).character, 1);
  EXPECT_EQ(pc_.Cell(9, 29).character, 26);
  EXPECT_EQ(pc_.Cell(9, 29).attribute, 7);
}

TEST_F(EditorTest, LongLineRunsOnOverRows) {
  // 52 characters from column 29 fill row 10 up to column 80; the cursor
  // waits in column 1 of row 11.
  TypeAhead(std::string(51, 'a') + "b");
  EditUntilWait();
  EXPECT_EQ(Row(pc_, 10).substr(28), std::string(51, 'a') + "b");
  EXPECT_EQ(RowText(pc_, 11), "");
  EXPECT_EQ(pc_.Cursor().row, 10);
  EXPECT_EQ(pc_.Cursor().column, 0);
}

TEST_F(EditorTest, LeftAcrossTheRowEdgeInOneEntry) {
  TypeAhead(std::string(52, 'a') + "xy{Left}{Left}{Left}Z{Enter}");
  EXPECT_EQ(Line(), std::string(51, 'a') + "Zxy");
  EXPECT_EQ(Row(pc_, 10).substr(79), "Z");
  TypeAhead(std::string(52, 'a') + "xy{Left}{Left}{Left}");
  StartAt(10, 29);
  EditUntilWait();
  EXPECT_EQ(pc_.Cursor().row, 9);  // row 10, column 80
  EXPECT_EQ(pc_.Cursor().column, 79);
}

TEST_F(EditorTest, LongLineOnTheLastRowScrollsTheTextAreaOnly) {
  Put(1, 1, "top");
  Put(25, 1, "bottom row");
  Put(24, 1, "Please enter your choice: ? ");
  StartAt(24, 29);
  TypeAhead(std::string(60, 'q') + "{Enter}");
  EXPECT_EQ(Line(), std::string(60, 'q'));
  // The text scrolled once for the second row of the entry and once more
  // for the row end after it; row 25 never moved.
  EXPECT_EQ(RowText(pc_, 1), "");  // "top" scrolled away
  EXPECT_EQ(RowText(pc_, 22), "Please enter your choice: ? " + std::string(52, 'q'));
  EXPECT_EQ(RowText(pc_, 23), std::string(8, 'q'));
  EXPECT_EQ(RowText(pc_, 24), "");
  EXPECT_EQ(RowText(pc_, 25), "bottom row");
  EXPECT_EQ(screen_.row(), 24);
  EXPECT_EQ(screen_.column(), 1);
}

TEST_F(EditorTest, PromptEndingAtTheRightEdgeStartsTheEntryOnTheNextRow) {
  StartAt(10, 1);
  const std::string dashes(80, '-');
  screen_.PrintRunOn(Text(reinterpret_cast<const Byte*>(dashes.data()), dashes.size()));
  TypeAhead("ab{Enter}");
  EXPECT_EQ(Line(), "ab");
  EXPECT_EQ(RowText(pc_, 10), std::string(80, '-'));
  EXPECT_EQ(RowText(pc_, 11), "ab");
}

TEST_F(EditorTest, EnterInsideTheTextEndsTheRowAfterTheText) {
  TypeAhead(std::string(60, 'e') + "{Home}{Enter}");
  EXPECT_EQ(Line(), std::string(60, 'e'));
  EXPECT_EQ(screen_.row(), 12);  // the text ends on row 11
  EXPECT_EQ(screen_.column(), 1);
}

// A screen whose text area holds fewer cells than a full line: 3 rows of
// 20 columns.
class SmallScreenTest : public EditorTest {
 protected:
  static sim::SimSettings Small() {
    sim::SimSettings s;
    s.rows = 4;
    s.columns = 20;
    return s;
  }
  SmallScreenTest() : EditorTest(Small()) {}
};

TEST_F(SmallScreenTest, EnterAfterTheTextEndScrolledAboveTheTextArea) {
  // The entry starts at column 20 of row 3: "a" there, 40 more characters
  // scroll it to just above row 1. Erasing back to the second character
  // leaves the text ending above the text area; Enter draws it again on
  // row 1 and ends the row after it.
  StartAt(3, 20);
  std::string keys = "a" + std::string(40, 'b');
  for (int i = 0; i < 40; ++i) keys += "{Left}";
  TypeAhead(keys + "{CtrlEnd}{Enter}");
  EXPECT_EQ(Line(), "a");
  EXPECT_EQ(Row(pc_, 1), std::string(19, ' ') + "a");
  EXPECT_EQ(RowText(pc_, 2), "");
  EXPECT_EQ(screen_.row(), 2);
  EXPECT_EQ(screen_.column(), 1);
}

TEST_F(SmallScreenTest, HomeOnALineLongerThanTheTextAreaDrawsItFromRowOne) {
  StartAt(1, 1);
  TypeAhead(std::string(70, 'c') + "{Home}x");
  EditUntilWait();
  EXPECT_EQ(Row(pc_, 1), "x" + std::string(19, 'c'));
  EXPECT_EQ(Row(pc_, 3), std::string(20, 'c'));
  EXPECT_EQ(pc_.Cursor().row, 0);
  EXPECT_EQ(pc_.Cursor().column, 1);
}

// --- The 255-character limit and type-ahead -------------------------------

TEST_F(EditorTest, FullLineRefusesEveryLengtheningKeyButOverwrites) {
  const std::string full(255, 'f');
  // {End} ends the type-ahead group, so the characters after it come alone.
  const EditCase cases[] = {
      {"x", full, 1},
      {"{Right}", full, 1},
      {"{Tab}", full, 1},
      {"{Ins}x", full, 1},
      {"{Home}xy", "xy" + full.substr(2), 0},
      {"{Home}{Right}{Tab}", "f       " + full.substr(8), 0},  // a Tab inside overwrites
      {"{Left}z", full.substr(0, 254) + "z", 0},
      {"{Left}{Right}z", full, 1},
      {"{Left}{Ins}z", full, 1},
      {"{BS}a", full.substr(0, 254) + "a", 0},
      {"{BS}ab", full.substr(0, 254), 1},  // typed ahead: one group of two, refused whole
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.keys);
    sim::SimPc pc;
    Machine machine = pc.machine();
    Screen screen(machine);
    LineEditor editor(machine, screen);
    pc.SetCursor(9, 28);
    screen.TakeOver();
    for (KeyCode key : Keys(full + "{End}" + c.keys + "{Enter}")) pc.PushKey(key);
    Text line;
    ASSERT_EQ(editor.EditLine(&line), Outcome::kEntered);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.data()), line.size()), c.line);
    EXPECT_EQ(pc.BellCount(), c.bells);
  }
}

TEST_F(EditorTest, TypeAheadGroupThatPassesTheLimitIsRefusedWhole) {
  // 250 characters, then 16 typed ahead: one group of 16, refused with one
  // beep. 240 and 20: a group of 16 refused, then 4 accepted.
  TypeAhead(std::string(250, 'a') + "{End}" + std::string(16, 'b') + "{Enter}");
  EXPECT_EQ(Line(), std::string(250, 'a'));
  EXPECT_EQ(pc_.BellCount(), 1);

  TypeAhead(std::string(240, 'a') + "{End}" + std::string(20, 'b') + "{Enter}");
  EXPECT_EQ(Line(), std::string(240, 'a') + "bbbb");
  EXPECT_EQ(pc_.BellCount(), 2);

  // The same 16 typed one at a time: 5 fit, 11 beep.
  TypeAhead(std::string(250, 'a') + "{End}");
  TypeSlowly(std::string(16, 'b') + "{Enter}");
  EXPECT_EQ(Line(), std::string(250, 'a') + "bbbbb");
  EXPECT_EQ(pc_.BellCount(), 13);
}

TEST_F(EditorTest, TypeAheadGroupIsDrawnAtOnce) {
  // 16 characters typed ahead are one group: the editor shows the cursor
  // (and so draws) once for the group, not once per character.
  TypeAhead(std::string(16, 'g'));
  pc_.ClearCalls();
  EditUntilWait();
  EXPECT_EQ(pc_.CallsStartingWith("SetCursorShape(7,7)").size(), 2u);  // at the start, after
  EXPECT_EQ(EntryRow(), std::string(16, 'g'));
}

// --- Keyboard functions ---------------------------------------------------

TEST_F(EditorTest, KeyboardFunctionsFromTheModelByteAndTheDataArea) {
  struct Case {
    Byte model;
    bool enhanced;
    bool extended;
  } const cases[] = {
      {0xFC, true, true},  {0xFC, false, false}, {0xFE, true, true},   {0xF8, true, true},
      {0xFD, true, false}, {0xFF, true, false},  {0xFB, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.model} << " " << c.enhanced);
    sim::SimPc pc;
    pc.SetModelByte(c.model);
    pc.SetEnhancedKeyboard(c.enhanced);
    Machine machine = pc.machine();
    Screen screen(machine);
    LineEditor editor(machine, screen);
    screen.TakeOver();
    // F11 reaches the editor only through the extended functions; there
    // it is silent. The grey Left is Left in both.
    for (KeyCode key : Keys("ab{F11}{GreyLeft}X{Enter}")) pc.PushKey(key);
    Text line;
    ASSERT_EQ(editor.EditLine(&line), Outcome::kEntered);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.data()), line.size()), "aX");
    EXPECT_EQ(pc.BellCount(), 0);
    EXPECT_FALSE(pc.CallsStartingWith(c.extended ? "ReadKey(10h)" : "ReadKey(00h)").empty());
    EXPECT_TRUE(pc.CallsStartingWith(c.extended ? "ReadKey(00h)" : "ReadKey(10h)").empty());
  }
}

// --- The whole utility ----------------------------------------------------

// --- The whole utility ----------------------------------------------------

class EditorInProgramTest : public ProgramTest {
 protected:
  explicit EditorInProgramTest(const sim::SimSettings& settings = {}) : ProgramTest(settings) {}
  static void Utility(Machine& m) { StartProgram(m, RunFormatUtility); }
  // Runs the utility with `script` typed ahead; the status.
  int RunKeys(const std::string& script) {
    for (KeyCode key : Keys(script)) pc_.PushKey(key);
    return pc_.RunProgram(Utility);
  }
  // Runs until the utility waits for a key nobody typed.
  void RunKeysUntilWait(const std::string& script) {
    for (KeyCode key : Keys(script)) pc_.PushKey(key);
    EXPECT_THROW(pc_.RunProgram(Utility), sim::KeyboardExhausted);
  }
  // Runs `event` when the program next waits for a key it has not got.
  void AtNextWait(const std::function<void()>& event) { pc_.Schedule(1000000 + waits_++, event); }
  std::string LabelLine(int fields) const {
    std::string row;
    for (int f = 1; f <= fields; ++f) {
      std::string field = std::to_string(f);
      field.resize(8, ' ');
      row += field;
    }
    return row;
  }
  int waits_ = 0;
};

TEST_F(EditorInProgramTest, EditsJudgedByTheSetupFile) {
  struct Case {
    const char* keys;
    int entry;
  } const cases[] = {
      {"3{Right}{Enter}", 3},         // the appended blank is dropped by the item rules
      {"{Right}{Right}5{Enter}", 5},  // leading blanks are skipped
      {"47{Left}{Del}{Enter}", 4},    //
      {"41{BS}{Enter}", 4},           //
      {"14{Home}{BS}{Enter}", 4},     // Backspace at the first position
      {"77{Esc}2{Enter}", 2},         //
      {"6{Home}{Ins}\"{End}\"{Enter}", 6},
      {"{Tab}1{Enter}", 1},  // 8 blanks, then 1
      {"9{F1}{F12}{Up}{Down}{BS}3{Enter}", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
    for (KeyCode key : Keys(c.keys)) pc.PushKey(key);
    EXPECT_EQ(pc.RunProgram(Utility), 0);
    EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), kSetupLines[c.entry - 1]);
  }
}

TEST_F(EditorInProgramTest, RightAtTheEndShowsTheBlankAndTheItemLosesIt) {
  pc_.Schedule(1000000, [this] { screen_at_child_ = pc_.ScreenText(); });
  RunKeysUntilWait("3{Right}");
  EXPECT_EQ(Row(pc_, 10).substr(0, 31), std::string(kPrompt) + "3  ");
  EXPECT_EQ(pc_.Cursor().column, 30);  // after the blank
  EXPECT_EQ(pc_.BellCount(), 0);
}

TEST_F(EditorInProgramTest, FunctionKeysSilentUpAndDownBeep) {
  int bells = -1;
  std::string row;
  AtNextWait([&] {
    bells = pc_.BellCount();
    row = RowText(pc_, 10);
    for (KeyCode key : Keys("{Up}{Down}")) pc_.PushKey(key);
  });
  RunKeysUntilWait("{F1}{F2}{F10}{F11}{F12}");
  EXPECT_EQ(bells, 0);
  EXPECT_EQ(row, "Please enter your choice: ?");
  EXPECT_EQ(pc_.BellCount(), 2);
  EXPECT_EQ(RowText(pc_, 10), "Please enter your choice: ?");
  // The bell went through the system's direct console output.
  EXPECT_EQ(pc_.CallsStartingWith("Console("),
            (std::vector<std::string>{"Console(\"\\x07\")", "Console(\"\\x07\")"}));
}

TEST_F(EditorInProgramTest, KeysTypedWhileTheMenuIsDrawnStartTheEntry) {
  // The keys arrive after the menu's first row is on the screen and before
  // the prompt is.
  bool menu_half_drawn = false;
  for (int calls = 5; calls < 2000 && !menu_half_drawn; calls += 5) {
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
    pc.Schedule(calls, [&] {
      menu_half_drawn = pc.RowText(0) == kMenu[0] && pc.RowText(9).empty();
      pc.PushKeys("5\r");
    });
    const int status = pc.RunProgram(Utility);
    if (!menu_half_drawn) continue;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), kSetupLines[4]);
  }
  EXPECT_TRUE(menu_half_drawn);
}

TEST_F(EditorInProgramTest, LabelLineOnAndOff) {
  std::string on;
  CursorState cursor{};
  AtNextWait([&] {
    on = Row(pc_, 25);
    cursor = pc_.Cursor();
    pc_.PushKeys("ab\x14");
  });
  RunKeysUntilWait("\x14");
  EXPECT_EQ(on, LabelLine(10));
  EXPECT_EQ(cursor.row, 9);  // the cursor stays at the entry
  EXPECT_EQ(cursor.column, 28);
  EXPECT_EQ(Row(pc_, 25), std::string(80, ' '));
  EXPECT_EQ(RowText(pc_, 10), std::string(kPrompt) + "ab");
  EXPECT_EQ(pc_.Cursor().column, 30);
}

TEST_F(EditorInProgramTest, LabelLineOutlastsEntriesScrollingAndTheClear) {
  // On in the first entry; invalid entries scroll the text area under it;
  // the clear before "Printing complete" draws it again.
  int rows_ok = 0;
  pc_.SetChild([&](Machine& child, const sim::ExecCall&) {
    rows_ok = RowText(pc_, 25) == LabelLine(10).substr(0, 74) ? 1 : 0;
    return CommandMain(child);
  });
  EXPECT_EQ(RunKeys("\x14"
                    "7{Enter}8{Enter}9{Enter}2{Enter}"),
            0);
  EXPECT_EQ(rows_ok, 1);
  EXPECT_EQ(RowText(pc_, 1), "Printing complete");
  EXPECT_EQ(Row(pc_, 25), LabelLine(10));
  EXPECT_EQ(SetupFile(), kSetupLines[1]);
}

class FortyColumnTest : public EditorInProgramTest {
 protected:
  static sim::SimSettings Forty() {
    sim::SimSettings s;
    s.columns = 40;
    s.video_mode = 1;
    return s;
  }
  FortyColumnTest() : EditorInProgramTest(Forty()) {}
};

TEST_F(FortyColumnTest, LabelLineHasFiveFields) {
  RunKeysUntilWait("\x14");
  EXPECT_EQ(Row(pc_, 25), LabelLine(5));
}

// --- Redirected standard input and output ---------------------------------

TEST_F(EditorInProgramTest, RedirectedInputBytesAreKeys) {
  struct Case {
    std::string bytes;
    int entry;
    int bells;
  } const cases[] = {
      {"3\r", 3, 0},
      {"\n3\n\r", 3, 0},  // LF does nothing
      {"9\x1b"
       "4\r",
       4, 0},            // Esc
      {"2\b5\r", 5, 0},  // Backspace
      {"\t3\r", 3, 0},   // Tab: blanks the item rules skip
      {"5\x0b"
       "6\r",
       6, 0},                                // Ctrl-K: Home
      {"14\x1d\x1d\x08\r", 4, 0},            // Ctrl-]: Left; Backspace at the first position
      {std::string("4\x00K\b\r", 5), 4, 1},  // 0 is Ctrl-2, not the start of an extended key
      {"1\x07\x1e"
       "\r",
       1, 2},  // Ctrl-G and Ctrl-^ only beep
      {"7\r8\r2\r", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
    pc.SetStdin(sim::Stream::kFile, c.bytes);
    EXPECT_EQ(pc.RunProgram(Utility), 0);
    EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), kSetupLines[c.entry - 1]);
    EXPECT_EQ(pc.BellCount(), c.bells);
    EXPECT_TRUE(pc.CallsStartingWith("ReadKey").empty());  // the keyboard is not read
  }
}

TEST_F(EditorInProgramTest, RedirectedInputEchoesOnTheScreen) {
  pc_.SetStdin(sim::Stream::kFile,
               "ab\b\x1d"
               "1\r1\r");
  EXPECT_EQ(RunKeys(""), 0);
  EXPECT_NE(screen_at_child_.find(std::string(kPrompt) + "1\n"), std::string::npos)
      << screen_at_child_;
}

TEST_F(EditorInProgramTest, RedirectedInputEndingBeforeACrIsError62) {
  for (const std::string bytes : {"", "3", "7\r3"}) {
    SCOPED_TRACE(bytes);
    sim::SimPc pc;
    pc.SetStdin(sim::Stream::kFile, bytes);
    EXPECT_EQ(pc.RunProgram(Utility), exit_status::kFatalReport);
    EXPECT_NE(pc.ScreenText().find("Input past end of file"), std::string::npos) << pc.ScreenText();
    EXPECT_FALSE(pc.FileExists("C:\\FORMAT.RPT") && !pc.FileBytes("C:\\FORMAT.RPT").empty());
  }
}

TEST_F(EditorInProgramTest, RedirectedOutputGetsPromptAndLineTheScreenTheEcho) {
  pc_.SetStdout(sim::Stream::kFile);
  EXPECT_EQ(RunKeys("12{Left}{Del}{Home}{Enter}"), 0);  // Enter inside the text
  const std::string out = pc_.StdoutBytes();
  const std::string entry = "Please enter your choice: ? 1\r\n";
  ASSERT_NE(out.find(entry), std::string::npos) << out;
  EXPECT_EQ(out.find(entry, out.find(entry) + 1), std::string::npos);  // written once
  EXPECT_EQ(out.find("Please enter your choice: ? 1\r\n1"), std::string::npos);
  EXPECT_EQ(SetupFile(), kSetupLines[0]);
  // The echo went to the display, at its cursor (row 1 after the clear),
  // and the row end moved the cursor on.
  EXPECT_EQ(screen_at_child_.substr(0, 3), "1\n\n") << screen_at_child_;
}

TEST_F(EditorInProgramTest, BothRedirectedEchoNothing) {
  pc_.SetStdin(sim::Stream::kFile, "x\b4\r");
  pc_.SetStdout(sim::Stream::kFile);
  EXPECT_EQ(RunKeys(""), 0);
  EXPECT_NE(pc_.StdoutBytes().find("Please enter your choice: ? 4\r\nNow printing file..."),
            std::string::npos)
      << pc_.StdoutBytes();
  EXPECT_EQ(screen_at_child_.find_first_not_of('\n'), std::string::npos) << screen_at_child_;
  EXPECT_EQ(SetupFile(), kSetupLines[3]);
}

}  // namespace
}  // namespace kelm
