// Fuzzes the line editor on the simulated PC with arbitrary key streams:
// typed-ahead and later keys (any BIOS key code), screens of several sizes,
// a cursor anywhere at the start, the keyboard or a redirected standard
// input, and one entry after another until the keys run out (the simulated
// keyboard's KeyboardExhausted is the end; a read past the end of
// redirected input ends the entry). Beyond "no crash" (and, through
// libFuzzer's timeout, "no hang"), it checks:
// - while the editor waits for a key, the screen's position is inside the
//   text area, the hardware cursor stands on it and is shown;
// - the mode, page and size of the display never change, and every call
//   of the video BIOS stays inside the screen (the simulated PC throws
//   ContractViolation otherwise);
// - the text before the entry (the rows above it and the start of its row)
//   only moves up with the text area, never changes; the bottom row holds
//   what it held, blanks, or the label line (the label line while it is
//   on);
// - the line never passes 255 bytes, holds only character keys, and is on
//   the screen cell by cell where it was typed (as far as it has not
//   scrolled off); after Enter the position is column 1 of the row after
//   its end; with standard output redirected the line and CR LF were
//   written there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "platform/sim/sim_pc.h"
#include "services/line_editor.h"
#include "services/screen.h"
#include "services/text.h"

namespace {

using kelm::Byte;
using kelm::KeyCode;
using kelm::TextCell;
using kelm::sim::SimPc;

constexpr std::uint8_t kRows[] = {3, 4, 7, 25, 25, 25, 43, 50};
constexpr std::uint8_t kColumns[] = {80, 40, 17, 132};

// Keys without a character of their own, and some with unusual codes.
constexpr KeyCode kSpecialKeys[] = {
    0x4B00, 0x4D00, 0x4700, 0x4F00, 0x5200, 0x5300, 0x7300, 0x7400, 0x7500, 0x4800, 0x5000,
    0x4900, 0x5100, 0x7700, 0x8400, 0x7600, 0x3B00, 0x4400, 0x8500, 0x8600, 0x5400, 0x7100,
    0x8700, 0x8C00, 0x1E00, 0x7800, 0x8300, 0x0F00, 0x7200, 0x0300, 0x0000, 0x4BE0, 0x4DE0,
    0x53E0, 0x47E0, 0x4FE0, 0x52E0, 0x00E0, 0xE00D, 0x1C0A, 0x2E03, 0x0E08, 0x0E7F, 0x0F09,
    0x011B, 0x1C0D, 0x1414, 0x1312, 0x1615, 0x3002, 0x2106, 0x240A, 0x250B, 0x310E, 0x2004,
    0x1E01, 0x1910, 0x00FF, 0x00FD, 0x0020, 0x3920, 0x0007, 0x2207, 0x1A1B};

// The keyboard the editor is given: the simulated one, checked each time
// the editor waits for a key.
class CheckedKeyboard final : public kelm::Keyboard {
 public:
  CheckedKeyboard(SimPc& pc, kelm::VideoState video) : pc_(pc), video_(video) {}
  // The screen whose position is checked (it is made with this keyboard).
  void Watch(const kelm::Screen* screen) { screen_ = screen; }

  KeyCode ReadKey(bool extended) override {
    CheckWaiting();
    return pc_.ReadKey(extended);
  }
  bool PeekKey(bool extended, KeyCode* key) override { return pc_.PeekKey(extended, key); }
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override {
    return pc_.ReadBiosByte(segment, offset);
  }

 private:
  void CheckWaiting() {
    if (screen_ == nullptr) return;
    const kelm::Screen& screen = *screen_;
    const int rows = screen.rows();
    const int columns = screen.columns();
    KELM_FUZZ_CHECK(screen.row() >= 1 && screen.row() <= rows - 1,
                    "waiting for a key, the position is on a row of the text area");
    KELM_FUZZ_CHECK(screen.column() >= 1 && screen.column() <= columns,
                    "waiting for a key, the position is on a column of the screen");
    const kelm::CursorState cursor = pc_.Cursor();
    KELM_FUZZ_CHECK(cursor.row == screen.row() - 1 && cursor.column == screen.column() - 1,
                    "waiting for a key, the cursor stands at the position");
    KELM_FUZZ_CHECK((cursor.start_line & kelm::kCursorHidden) == 0,
                    "waiting for a key, the cursor is shown");
    const kelm::VideoState now = pc_.GetState();
    KELM_FUZZ_CHECK(now.mode == video_.mode && now.page == video_.page && now.rows == video_.rows &&
                        now.columns == video_.columns,
                    "the display's mode, page and size never change");
  }

  SimPc& pc_;
  const kelm::Screen* screen_ = nullptr;
  kelm::VideoState video_;
};

// The screen's cells, 1-based: At(row 1..R, column 1..C).
class Snapshot {
 public:
  Snapshot(int rows, int columns)
      : columns_(columns), cells_(static_cast<std::size_t>((rows + 1) * (columns + 1))) {}
  TextCell& At(int row, int column) { return cells_[Place(row, column)]; }
  const TextCell& At(int row, int column) const { return cells_[Place(row, column)]; }

 private:
  std::size_t Place(int row, int column) const {
    const int index = row * (columns_ + 1) + column;
    return static_cast<std::size_t>(index);
  }
  int columns_;
  std::vector<TextCell> cells_;
};

Snapshot Take(SimPc& pc, int rows, int columns) {
  Snapshot s(rows, columns);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) s.At(r, c) = pc.Cell(r - 1, c - 1);
  }
  return s;
}

// The label line as it is drawn: fields of 8 columns, at most ten, each
// with its number; [column 1..C], 1-based.
std::vector<Byte> LabelLine(int columns) {
  std::vector<Byte> row(static_cast<std::size_t>(columns + 1), ' ');
  const std::size_t fields = std::min(static_cast<std::size_t>(columns / 8), std::size_t{10});
  for (std::size_t f = 0; f < fields; ++f) {
    const std::size_t number = f + 1;
    if (number >= 10) {
      row[f * 8 + 1] = '1';
      row[f * 8 + 2] = '0';
    } else {
      row[f * 8 + 1] = static_cast<Byte>('0' + number);
    }
  }
  return row;
}

int CountScrolls(const SimPc& pc) {
  int scrolls = 0;
  for (const std::string& call : pc.Calls()) scrolls += call.rfind("ScrollUp(", 0) == 0 ? 1 : 0;
  return scrolls;
}

struct Entry {
  int start_row;
  int start_column;
  std::size_t stdout_size;
};

void CheckEntry(SimPc& pc, const kelm::Screen& screen, const Snapshot& before, const Entry& entry,
                kelm::LineEditor::Outcome outcome, const kelm::Text& line, bool echo,
                bool output_redirected) {
  using Outcome = kelm::LineEditor::Outcome;
  const int rows = screen.rows();
  const int columns = screen.columns();
  if (outcome != Outcome::kEndOfInput) {
    KELM_FUZZ_CHECK(line.size() <= kelm::Text::kCapacity, "the line never passes 255 bytes");
    for (std::size_t i = 0; i < line.size(); ++i) {
      KELM_FUZZ_CHECK(kelm::LineEditor::IsCharacter({line[i], 0}),
                      "the line holds only character keys");
    }
  }
  KELM_FUZZ_CHECK(screen.row() >= 1 && screen.row() <= rows - 1,
                  "after an entry, the position is on a row of the text area");
  KELM_FUZZ_CHECK(screen.column() >= 1 && screen.column() <= columns + 1,
                  "after an entry, the position is inside the screen (or just after it)");
  if (output_redirected && outcome == Outcome::kEntered) {
    // A beep is direct console output, which goes to standard output too.
    std::string written;
    for (const char c : pc.StdoutBytes().substr(entry.stdout_size)) {
      if (c != 7) written += c;
    }
    const std::string expected =
        std::string(reinterpret_cast<const char*>(line.data()), line.size()) + "\r\n";
    KELM_FUZZ_CHECK(written == expected, "redirected output receives the line and CR LF");
  }

  const Snapshot after = Take(pc, rows, columns);
  // The bottom row: as it was, blank, or the label line.
  const std::vector<Byte> label = LabelLine(columns);
  bool same = true;
  bool blank = true;
  bool labels = true;
  for (int c = 1; c <= columns; ++c) {
    same = same && after.At(rows, c) == before.At(rows, c);
    blank = blank && after.At(rows, c) == TextCell{' ', 7};
    labels = labels && after.At(rows, c) == TextCell{label[static_cast<std::size_t>(c)], 7};
  }
  KELM_FUZZ_CHECK(same || blank || labels, "the bottom row is kept, blank or the label line");
  if (screen.label_line()) KELM_FUZZ_CHECK(labels, "the label line is on the bottom row");
  if (!echo || rows < 3) return;

  // Everything before the entry only moves up with the text area.
  const int scrolls = CountScrolls(pc);
  for (int r = 1; r + scrolls < entry.start_row; ++r) {
    for (int c = 1; c <= columns; ++c) {
      KELM_FUZZ_CHECK(after.At(r, c) == before.At(r + scrolls, c), "rows above the entry are kept");
    }
  }
  const int start_row = entry.start_row - scrolls;  // where the entry's first cell is now
  if (start_row >= 1) {
    for (int c = 1; c < entry.start_column; ++c) {
      KELM_FUZZ_CHECK(after.At(start_row, c) == before.At(entry.start_row, c),
                      "the row's text before the entry is kept");
    }
  }
  // At the end of redirected input the editor gives no line.
  if (outcome == Outcome::kEndOfInput) return;
  if (start_row < 1 && line.empty()) {
    const int end_row = outcome == Outcome::kEntered ? screen.row() - 1 : screen.row();
    KELM_FUZZ_CHECK(end_row >= 1, "the end of the line is on the screen");
    KELM_FUZZ_CHECK(screen.column() == (outcome == Outcome::kEntered ? 1 : entry.start_column),
                    "an empty line leaves the position where it began");
    return;
  }
  if (start_row < 1) {
    // The line's start went above the text area; the editor may have drawn
    // it again lower down (after an erase, or a move back towards its
    // start). The line must then stand on the screen ending where the
    // position was left: its visible characters are checked backwards.
    const int end_row = outcome == Outcome::kEntered ? screen.row() - 1 : screen.row();
    const int end_linear_column =
        (entry.start_column - 1 + static_cast<int>(line.size()) - 1) % columns;
    KELM_FUZZ_CHECK(end_row >= 1, "the end of the line is on the screen");
    if (outcome == Outcome::kEntered) {
      KELM_FUZZ_CHECK(screen.column() == 1, "after Enter, column 1 of the row after the line");
    } else {
      KELM_FUZZ_CHECK(screen.column() == end_linear_column + 2,
                      "after a break or the end of input, the position is after the line");
    }
    const int end_index = (end_row - 1) * columns + end_linear_column;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const int index = end_index - static_cast<int>(k);
      if (index < 0) break;
      const int r = index / columns + 1;
      const int c = index % columns + 1;
      KELM_FUZZ_CHECK(r <= rows - 1, "the line stays in the text area");
      KELM_FUZZ_CHECK(
          after.At(r, c) == (TextCell{line[line.size() - 1 - k], kelm::Screen::kAttribute}),
          "the line is on the screen as typed");
    }
    return;
  }
  // The line is on the screen where it was typed.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const int linear = entry.start_column - 1 + static_cast<int>(i);
    const int r = start_row + linear / columns;
    const int c = linear % columns + 1;
    if (r < 1) continue;
    KELM_FUZZ_CHECK(r <= rows - 1, "the line stays in the text area");
    KELM_FUZZ_CHECK(after.At(r, c) == (TextCell{line[i], kelm::Screen::kAttribute}),
                    "the line is on the screen as typed");
  }
  // Where the position is left.
  int end_row = start_row;
  int end_column = entry.start_column;
  if (!line.empty()) {
    const int linear = entry.start_column - 1 + static_cast<int>(line.size()) - 1;
    end_row = start_row + linear / columns;
    end_column = linear % columns + 2;
  }
  KELM_FUZZ_CHECK(end_row >= 1, "the end of the line is on the screen");
  if (outcome == Outcome::kEntered) {
    KELM_FUZZ_CHECK(screen.row() == end_row + 1 && screen.column() == 1,
                    "after Enter, column 1 of the row after the line");
  } else {
    KELM_FUZZ_CHECK(screen.row() == end_row && screen.column() == end_column,
                    "after a break or the end of input, the position is after the line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 4096) return 0;
  const Byte shape = data[0];
  kelm::sim::SimSettings settings;
  settings.rows = kRows[shape & 7];
  settings.columns = kColumns[(shape >> 3) & 3];
  const bool input_redirected = (shape & 0x20) != 0;
  const bool output_redirected = (shape & 0x40) != 0;
  settings.video_mode = (shape & 0x80) != 0 ? 7 : 3;
  settings.enhanced_keyboard = (data[3] & 1) != 0;
  settings.model = (data[3] & 2) != 0 ? 0xFE : ((data[3] & 4) != 0 ? 0xFF : 0xFC);

  SimPc pc(settings);
  const int rows = settings.rows;
  const int columns = settings.columns;
  // Text left on the screen by whatever ran before, different on every row.
  for (int r = 0; r < rows; ++r) {
    std::string text;
    for (int c = 0; c < columns; ++c) text += static_cast<char>('!' + (r * 7 + c) % 90);
    pc.PutText(r, 0, text);
  }
  pc.SetCursor(static_cast<std::uint8_t>(data[1] % rows),
               static_cast<std::uint8_t>(data[2] % columns));

  if (input_redirected) {
    pc.SetStdin(kelm::sim::Stream::kFile,
                std::string(reinterpret_cast<const char*>(data + 4), size - 4));
  }
  if (output_redirected) pc.SetStdout(kelm::sim::Stream::kFile);
  if (!input_redirected) {
    int later = 0;  // calls of the machine until the next key, 0: typed ahead
    int clock = 0;
    for (std::size_t i = 4; i < size; ++i) {
      const Byte b = data[i];
      KeyCode key = 0;
      if (b < 0x80) {
        key = kelm::sim::KeyFor(static_cast<char>(b));
      } else if (b < 0xC0) {
        key = kSpecialKeys[(b & 0x3F) % (sizeof kSpecialKeys / sizeof kSpecialKeys[0])];
      } else if (b < 0xE0) {
        key = static_cast<KeyCode>(i + 2 < size ? (data[i + 1] << 8) | data[i + 2] : b);
        i += 2;
      } else {
        later += 1 + (b & 0x1F);
        continue;
      }
      if (later == 0) {
        pc.PushKey(key);
      } else {
        clock += later;
        pc.ScheduleKey(clock, key);
        later = 0;
      }
    }
  }

  CheckedKeyboard keyboard(pc, pc.GetState());
  kelm::Machine machine{pc, pc, keyboard, pc};
  kelm::Screen screen(machine);
  screen.TakeOver();
  screen.SetStandardOutputMode(output_redirected);
  keyboard.Watch(&screen);
  kelm::LineEditor editor(machine, screen);
  editor.SetRedirection(input_redirected, output_redirected);
  const bool echo = !(input_redirected && output_redirected);

  try {
    for (int entries = 0; entries < 16; ++entries) {
      screen.SettlePosition();
      const Snapshot before = Take(pc, rows, columns);
      const Entry entry{screen.row(), screen.column(), pc.StdoutBytes().size()};
      pc.ClearCalls();
      kelm::Text line("left from before");
      const kelm::LineEditor::Outcome outcome = editor.EditLine(&line);
      CheckEntry(pc, screen, before, entry, outcome, line, echo, output_redirected);
      if (outcome == kelm::LineEditor::Outcome::kEndOfInput) break;
    }
  } catch (const kelm::sim::KeyboardExhausted&) {
    // The key stream has ended: the editor was waiting for more.
  } catch (const kelm::sim::ContractViolation& violation) {
    std::fprintf(stderr, "contract violation: %s\n", violation.what());
    KELM_FUZZ_CHECK(false, "the editor keeps to the video and keyboard contracts");
  }
  return 0;
}
