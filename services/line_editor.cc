// The line editor: the key table (what each key does), the entry loop that
// reads keys and gathers typed-ahead characters into groups, the edits of
// the line, and the drawing of its cells through the screen's text area.
#include "services/line_editor.h"

#include "platform/keys.h"

namespace kelm {

enum class LineEditor::Action {
  kCharacter,
  kEnter,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kWordLeft,
  kWordRight,
  kEraseToEnd,
  kEraseLine,
  kInsert,
  kTab,
  kNothing,    // Ctrl-J, Ctrl-Enter: nothing, overwrite mode
  kLabelLine,  // Ctrl-T
  kBreak,      // Ctrl-C, Ctrl-Break
  kSilent,     // F1 to F12: nothing, no beep, mode kept
  kBeep,       // only the bell, mode kept
  kIgnore,     // no character: ignored without a beep
};

namespace {

constexpr std::size_t kGroupSize = 16;
constexpr std::size_t kTabWidth = 8;

bool IsWordCharacter(Byte c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// The editor's key table: what each key does. A class nested in the editor,
// so that its rows may name the editor's actions.
struct LineEditor::Keys {
  // Keys with a character below 32, by that character (0 is a key without
  // a character: see kByScan). kCharacter: entered into the line.
  static constexpr Action kByCharacter[32] = {
      Action::kIgnore,      // 0
      Action::kCharacter,   // Ctrl-A
      Action::kWordLeft,    // Ctrl-B
      Action::kBreak,       // Ctrl-C
      Action::kCharacter,   // Ctrl-D
      Action::kEraseToEnd,  // Ctrl-E
      Action::kWordRight,   // Ctrl-F
      Action::kBeep,        // Ctrl-G
      Action::kBackspace,   // Backspace, Ctrl-H
      Action::kTab,         // Tab, Ctrl-I
      Action::kNothing,     // Ctrl-J, Ctrl-Enter
      Action::kHome,        // Ctrl-K
      Action::kBeep,        // Ctrl-L
      Action::kEnter,       // Enter, Ctrl-M
      Action::kEnd,         // Ctrl-N
      Action::kCharacter,   // Ctrl-O
      Action::kCharacter,   // Ctrl-P
      Action::kCharacter,   // Ctrl-Q
      Action::kInsert,      // Ctrl-R
      Action::kCharacter,   // Ctrl-S
      Action::kLabelLine,   // Ctrl-T
      Action::kEraseLine,   // Ctrl-U
      Action::kCharacter,   // Ctrl-V
      Action::kCharacter,   // Ctrl-W
      Action::kCharacter,   // Ctrl-X
      Action::kCharacter,   // Ctrl-Y
      Action::kCharacter,   // Ctrl-Z
      Action::kEraseLine,   // Esc
      Action::kRight,       // Ctrl-backslash
      Action::kLeft,        // Ctrl-]
      Action::kBeep,        // Ctrl-6
      Action::kBeep,        // Ctrl-minus
  };

  // Keys without a character (character 0), by ranges of scan codes; a
  // scan code in no row is ignored without a beep.
  struct ScanRange {
    Byte first;
    Byte last;
    Action action;
  };
  // clang-format off
  static constexpr ScanRange kByScan[] = {
      {0x00,               0x00,              Action::kBreak},       // Ctrl-Break
      {scan::kF1,          scan::kF10,        Action::kSilent},
      {scan::kF11,         scan::kF12,        Action::kSilent},
      {scan::kLeft,        scan::kLeft,       Action::kLeft},
      {scan::kRight,       scan::kRight,      Action::kRight},
      {scan::kHome,        scan::kHome,       Action::kHome},
      {scan::kEnd,         scan::kEnd,        Action::kEnd},
      {scan::kCtrlLeft,    scan::kCtrlLeft,   Action::kWordLeft},
      {scan::kCtrlRight,   scan::kCtrlRight,  Action::kWordRight},
      {scan::kCtrlEnd,     scan::kCtrlEnd,    Action::kEraseToEnd},
      {scan::kIns,         scan::kIns,        Action::kInsert},
      {scan::kDel,         scan::kDel,        Action::kDelete},
      {scan::kUp,          scan::kUp,         Action::kBeep},
      {scan::kDown,        scan::kDown,       Action::kBeep},
      {scan::kPgUp,        scan::kPgUp,       Action::kBeep},
      {scan::kPgDn,        scan::kPgDn,       Action::kBeep},
      {scan::kCtrlHome,    scan::kCtrlHome,   Action::kBeep},
      {scan::kCtrlPgUp,    scan::kCtrlPgUp,   Action::kBeep},
      {scan::kCtrlPgDn,    scan::kCtrlPgDn,   Action::kBeep},
      {scan::kShiftTab,    scan::kShiftTab,   Action::kBeep},
      {scan::kCtrlPrtSc,   scan::kCtrlPrtSc,  Action::kBeep},
      {scan::kCtrl2,       scan::kCtrl2,      Action::kBeep},
      {scan::kShiftF1,     scan::kAltF10,     Action::kBeep},        // Shift, Ctrl, Alt F1-F10
      {scan::kShiftF11,    scan::kAltF12,     Action::kBeep},        // Shift, Ctrl, Alt F11-F12
      {0x10,               0x19,              Action::kBeep},        // Alt-Q to Alt-P
      {0x1E,               0x26,              Action::kBeep},        // Alt-A to Alt-L
      {0x2C,               0x32,              Action::kBeep},        // Alt-Z to Alt-M
      {scan::kAlt1,        scan::kAltEquals,  Action::kBeep},        // Alt-1 to Alt-=
  };
  // clang-format on
};

bool LineEditor::IsCharacter(Key key) {
  const Byte c = key.character;
  return c >= 32 || Keys::kByCharacter[c] == Action::kCharacter;  // 127 and 253 included
}

LineEditor::Action LineEditor::Classify(Key key) {
  if (key.character != 0) {
    return key.character >= 32 ? Action::kCharacter : Keys::kByCharacter[key.character];
  }
  for (const Keys::ScanRange& row : Keys::kByScan) {
    if (key.scan >= row.first && key.scan <= row.last) return row.action;
  }
  return Action::kIgnore;
}

bool LineEditor::ReadKey(Key* key) {
  if (input_redirected_) {
    Byte b = 0;
    const DosResult r = machine_.files.Read(kStdIn, &b, 1);
    if (!r.ok() || r.value == 0) return false;
    // A byte is the key with that character code and never an extended
    // key: 0 is Ctrl-2 (a beep), not Ctrl-Break or the start of a scan code.
    *key = Key{b, b == 0 ? scan::kCtrl2 : Byte{0}};
    return true;
  }
  const KeyCode code = machine_.keyboard.ReadKey(extended_keyboard_);
  Byte character = static_cast<Byte>(code & 0xFF);
  const Byte scan_code = static_cast<Byte>(code >> 8);
  // The enhanced keyboard marks the separate cursor block with E0h.
  if (character == kGreyKeyCharacter && scan_code != 0) character = 0;
  *key = Key{character, scan_code};
  return true;
}

bool LineEditor::PeekCharacterKey(Key* key) {
  if (input_redirected_) return false;
  KeyCode code = 0;
  if (!machine_.keyboard.PeekKey(extended_keyboard_, &code)) return false;
  const Key peeked{static_cast<Byte>(code & 0xFF), static_cast<Byte>(code >> 8)};
  if (peeked.character == kGreyKeyCharacter && peeked.scan != 0) return false;
  if (!IsCharacter(peeked)) return false;
  *key = peeked;
  return true;
}

void LineEditor::CellOf(std::size_t index, int* row, int* column) {
  const int columns = screen_.columns();
  const int linear = (start_column_ - 1) + static_cast<int>(index);
  *row = start_row_ + linear / columns;
  *column = linear % columns + 1;
}

void LineEditor::EnsureRow(int* row) {
  const int last = screen_.rows() - 1;
  while (*row > last) {
    screen_.ScrollTextArea();
    --start_row_;
    --*row;
    // The row that the scroll brought in may hold part of the line that
    // was not drawn (it lay below the text area after a redraw from the
    // top).
    for (int c = 1; c <= screen_.columns(); ++c) {
      const int index = (last - start_row_) * screen_.columns() + (c - 1) - (start_column_ - 1);
      if (index >= 0 && index < static_cast<int>(line_.size())) {
        screen_.Place(last, c, line_[static_cast<std::size_t>(index)]);
      }
    }
  }
}

void LineEditor::Redraw(std::size_t from, std::size_t old_size) {
  if (!echo_) return;
  const std::size_t end = old_size > line_.size() ? old_size : line_.size();
  for (std::size_t i = from; i < end; ++i) {
    int row = 0;
    int column = 0;
    CellOf(i, &row, &column);
    EnsureRow(&row);
    if (row >= 1) screen_.Place(row, column, i < line_.size() ? line_[i] : ' ');
  }
}

void LineEditor::PlaceCursor() {
  if (!echo_) return;
  int row = 0;
  int column = 0;
  CellOf(position_, &row, &column);
  EnsureRow(&row);
  // The editing position may lie above the text area: a line longer than
  // the text area was erased, or the position moved back towards its start.
  BringOnScreen(&row);
  screen_.SetPosition(row, column);
}

void LineEditor::BringOnScreen(int* row) {
  if (*row >= 1) return;
  start_row_ += 1 - *row;
  *row = 1;
  const int last = screen_.rows() - 1;
  const int columns = screen_.columns();
  for (int r = start_row_ < 1 ? 1 : start_row_; r <= last; ++r) {
    for (int c = (r == start_row_ ? start_column_ : 1); c <= columns; ++c) screen_.Place(r, c, ' ');
  }
  for (std::size_t i = 0; i < line_.size(); ++i) {
    int cell_row = 0;
    int cell_column = 0;
    CellOf(i, &cell_row, &cell_column);
    if (cell_row >= 1 && cell_row <= last) screen_.Place(cell_row, cell_column, line_[i]);
  }
}

void LineEditor::MoveToEndOfText() {
  if (!echo_) return;
  if (line_.empty()) {
    screen_.SetPosition(start_row_ < 1 ? 1 : start_row_, start_column_);
    return;
  }
  int row = 0;
  int column = 0;
  CellOf(line_.size() - 1, &row, &column);
  EnsureRow(&row);
  // The text may end at the right edge of the row just above the text area
  // (a line longer than the text area, erased back to row 1): the entry
  // then ends after text that can be seen, and Enter's row end is the row
  // after it.
  BringOnScreen(&row);
  screen_.SetPosition(row, column + 1);  // may stand at C+1
}

void LineEditor::EnterGroup(const Byte* group, std::size_t count) {
  const std::size_t old_size = line_.size();
  const std::size_t grown =
      insert_ ? old_size + count : (position_ + count > old_size ? position_ + count : old_size);
  if (grown > Text::kCapacity) {
    screen_.Beep();
    return;
  }
  const std::size_t from = position_;
  for (std::size_t i = 0; i < count; ++i) {
    if (insert_) {
      (void)line_.Insert(position_, group[i]);
    } else if (position_ < line_.size()) {
      line_[position_] = group[i];
    } else {
      (void)line_.Append(group[i]);
    }
    ++position_;
  }
  Redraw(from, old_size);
}

void LineEditor::EnterBlanks(std::size_t count) {
  Byte blanks[kTabWidth];
  for (Byte& b : blanks) b = ' ';
  EnterGroup(blanks, count);
}

LineEditor::Outcome LineEditor::EditLine(Text* line) {
  BeginEntry();
  for (;;) {
    if (echo_) {
      PlaceCursor();
      screen_.ShowCursor(insert_);
    }
    Key key{};
    if (!ReadKey(&key)) {
      EndEntry();
      return Outcome::kEndOfInput;
    }
    const Action action = Classify(key);
    switch (action) {
      case Action::kCharacter:
        EnterTyped(key);
        break;
      case Action::kEnter:
        insert_ = false;
        EndEntry();
        *line = line_;
        EndRow();
        return Outcome::kEntered;
      case Action::kBreak:
        EndEntry();
        *line = line_;
        return Outcome::kBreak;
      default:
        Edit(action);
        break;
    }
  }
}

void LineEditor::BeginEntry() {
  line_.Clear();
  position_ = 0;
  insert_ = false;
  echo_ = !(input_redirected_ && output_redirected_);
  const Byte model = machine_.keyboard.ReadBiosByte(bios::kModelSegment, bios::kModelOffset);
  extended_keyboard_ = (model <= bios::kModelAt || model == bios::kModelXt) &&
                       (machine_.keyboard.ReadBiosByte(bios::kDataSegment, bios::kKeyboardFlags3) &
                        bios::kEnhancedKeyboard) != 0;
  if (echo_) {
    screen_.SettlePosition();
    start_row_ = screen_.row();
    start_column_ = screen_.column();
  }
}

void LineEditor::EnterTyped(Key first) {
  Byte group[kGroupSize];
  std::size_t count = 0;
  group[count++] = first.character;
  Key next{};
  while (count < kGroupSize && PeekCharacterKey(&next)) {
    (void)ReadKey(&next);
    group[count++] = next.character;
  }
  EnterGroup(group, count);
}

void LineEditor::EndEntry() {
  MoveToEndOfText();
  if (echo_) screen_.HideCursor();
}

void LineEditor::EndRow() {
  if (output_redirected_) {
    screen_.WriteStandardOutput(line_);
    screen_.WriteStandardOutput(Text("\r"));
    if (echo_) screen_.DisplayLineAdvance();
  } else {
    screen_.DisplayLineAdvance();
  }
}

void LineEditor::Edit(Action action) {
  const std::size_t old_size = line_.size();
  switch (action) {
    case Action::kBackspace:
      if (line_.empty()) break;
      if (position_ > 0) --position_;
      line_.Erase(position_);
      Redraw(position_, old_size);
      break;
    case Action::kDelete:
      if (position_ < line_.size()) {
        line_.Erase(position_);
        Redraw(position_, old_size);
      }
      break;
    case Action::kLeft:
      insert_ = false;
      if (position_ > 0) --position_;
      break;
    case Action::kRight:
      insert_ = false;
      if (position_ < line_.size()) {
        ++position_;
      } else if (line_.size() == Text::kCapacity) {
        screen_.Beep();
      } else {
        (void)line_.Append(' ');
        ++position_;
        Redraw(old_size, old_size);
      }
      break;
    case Action::kHome:
      insert_ = false;
      position_ = 0;
      break;
    case Action::kEnd:
      insert_ = false;
      position_ = line_.size();
      break;
    case Action::kWordLeft: {
      insert_ = false;
      std::size_t p = position_;
      while (p > 0 && !IsWordCharacter(line_[p - 1])) --p;
      while (p > 0 && IsWordCharacter(line_[p - 1])) --p;
      position_ = p;
      break;
    }
    case Action::kWordRight: {
      insert_ = false;
      std::size_t p = position_;
      while (p < line_.size() && IsWordCharacter(line_[p])) ++p;
      while (p < line_.size() && !IsWordCharacter(line_[p])) ++p;
      position_ = p;
      break;
    }
    case Action::kEraseToEnd:
      insert_ = false;
      line_.Truncate(position_);
      Redraw(position_, old_size);
      break;
    case Action::kEraseLine:
      insert_ = false;
      line_.Clear();
      position_ = 0;
      Redraw(0, old_size);
      break;
    case Action::kInsert:
      insert_ = !insert_;
      break;
    case Action::kTab:
      EnterBlanks(kTabWidth - position_ % kTabWidth);
      break;
    case Action::kNothing:
      insert_ = false;
      break;
    case Action::kLabelLine:
      screen_.SetLabelLine(!screen_.label_line());
      break;
    case Action::kBeep:
      screen_.Beep();
      break;
    case Action::kSilent:
    case Action::kIgnore:
    case Action::kCharacter:  // entered by EditLine itself
    case Action::kEnter:
    case Action::kBreak:
      break;
  }
}

}  // namespace kelm
