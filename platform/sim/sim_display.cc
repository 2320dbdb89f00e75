// The simulated PC's display and keyboard: text memory and the BIOS
// teletype, the scripted keyboard. See sim_display.h.
#include "platform/sim/sim_display.h"

#include <algorithm>
#include <utility>

#include "platform/common/bios_video.h"

namespace kelm::sim {
namespace {

constexpr int kPages = 8;

// The place of (row, column) in a page's cells, `columns` to a row.
// REQUIRES: the cell is on the screen.
std::size_t Place(int row, int column, int columns) {
  const int index = row * columns + column;
  return static_cast<std::size_t>(index);
}

}  // namespace

SimDisplay::SimDisplay(const SimSettings& settings, SimRecord& record)
    : record_(record),
      rows_(settings.rows),
      columns_(settings.columns),
      mode_(settings.video_mode),
      enhanced_keyboard_(settings.enhanced_keyboard),
      model_(settings.model) {
  ResetPages();
  if (mode_ == 7) {
    cursor_start_ = 11;
    cursor_end_ = 12;
  }
}

SimDisplay::~SimDisplay() = default;

// ---------------------------------------------------------------------------
// Screen.

void SimDisplay::ResetPages() {
  pages_.clear();
  for (int p = 0; p < kPages; ++p) {
    auto page = std::make_unique<Page>();
    page->cells.assign(static_cast<std::size_t>(rows_) * columns_, TextCell{});
    pages_.push_back(std::move(page));
  }
  active_page_ = 0;
}

SimDisplay::Page& SimDisplay::ActivePage() { return *pages_[active_page_]; }
const SimDisplay::Page& SimDisplay::ActivePage() const { return *pages_[active_page_]; }

std::string SimDisplay::Row(int row) const {
  if (row < 0 || row >= rows_) throw ContractViolation("Row: no such row");
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    text.push_back(static_cast<char>(ActivePage().cells[Place(row, c, columns_)].character));
  }
  return text;
}

std::string SimDisplay::RowText(int row) const {
  std::string text = Row(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string SimDisplay::ScreenText() const {
  std::string text;
  for (int r = 0; r < rows_; ++r) text += RowText(r) + "\n";
  return text;
}

TextCell SimDisplay::Cell(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
    throw ContractViolation("Cell: outside the screen");
  }
  return ActivePage().cells[Place(row, column, columns_)];
}

CursorState SimDisplay::Cursor() const {
  return CursorState{ActivePage().row, ActivePage().column, cursor_start_, cursor_end_};
}

void SimDisplay::SetScreenSize(std::uint8_t rows, std::uint8_t columns) {
  rows_ = rows;
  columns_ = columns;
  ResetPages();
}

void SimDisplay::PutText(int row, int column, const std::string& text) {
  for (char c : text) {
    if (column >= columns_) break;
    TextCell& cell = ActivePage().cells[Place(row, column++, columns_)];
    cell.character = static_cast<Byte>(c);
    cell.attribute = 7;
  }
}

void SimDisplay::SetCursor(std::uint8_t row, std::uint8_t column) {
  ActivePage().row = row;
  ActivePage().column = column;
}

VideoState SimDisplay::GetState() {
  record_.Record("GetState()");
  return VideoState{mode_, active_page_, rows_, columns_};
}

void SimDisplay::SetMode(std::uint8_t mode) {
  record_.Record("SetMode(" + std::to_string(mode) + ")");
  mode_ = mode;
  rows_ = 25;
  columns_ = (mode <= 1) ? 40 : 80;
  ResetPages();
  cursor_start_ = ModeCursor(mode).start_line;
  cursor_end_ = ModeCursor(mode).end_line;
}

void SimDisplay::SetActivePage(std::uint8_t page) {
  record_.Record("SetActivePage(" + std::to_string(page) + ")");
  if (page >= TextPages(mode_)) return;  // the BIOS ignores a page it lacks
  active_page_ = page;
}

CursorState SimDisplay::GetCursor() {
  record_.Record("GetCursor()");
  return Cursor();
}

void SimDisplay::SetCursorPosition(std::uint8_t row, std::uint8_t column) {
  record_.Record("SetCursorPosition(" + std::to_string(row) + "," + std::to_string(column) + ")");
  if (row >= rows_ || column >= columns_) {
    throw ContractViolation("SetCursorPosition outside the screen");
  }
  SetCursor(row, column);
}

void SimDisplay::SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  record_.Record("SetCursorShape(" + std::to_string(start_line) + "," + std::to_string(end_line) +
                 ")");
  cursor_start_ = start_line;
  cursor_end_ = end_line;
}

TextCell SimDisplay::ReadCell(std::uint8_t row, std::uint8_t column) {
  record_.Tick();
  if (row >= rows_ || column >= columns_) throw ContractViolation("ReadCell outside the screen");
  return ActivePage().cells[static_cast<std::size_t>(row) * columns_ + column];
}

void SimDisplay::WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) {
  record_.Tick();
  if (row >= rows_ || column >= columns_) throw ContractViolation("WriteCell outside the screen");
  ActivePage().cells[static_cast<std::size_t>(row) * columns_ + column] = cell;
}

void SimDisplay::ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                          std::uint8_t attribute) {
  record_.Record("ScrollUp(" + std::to_string(top) + "," + std::to_string(bottom) + "," +
                 std::to_string(lines) + "," + std::to_string(attribute) + ")");
  if (top > bottom || bottom >= rows_) throw ContractViolation("ScrollUp outside the screen");
  TextGrid grid(ActivePage().cells.data(), rows_, columns_);
  ScrollTextUp(grid, top, bottom, lines, attribute);
}

void SimDisplay::Teletype(Byte character) {
  Page& page = ActivePage();
  TextGrid grid(page.cells.data(), rows_, columns_);
  if (kelm::Teletype(grid, &page.row, &page.column, character) == TeletypeEffect::kBell) ++bells_;
}

std::uint8_t SimDisplay::CursorColumn() const { return ActivePage().column; }

// ---------------------------------------------------------------------------
// Keyboard.

void SimDisplay::PushKeys(const std::string& text) {
  for (char c : text) keys_.push_back(KeyFor(c));
}

void SimDisplay::PushKey(KeyCode key) { keys_.push_back(key); }

void SimDisplay::ScheduleKeys(int after_calls, const std::string& text) {
  record_.Schedule(after_calls, [this, text] { PushKeys(text); });
}

void SimDisplay::ScheduleKey(int after_calls, KeyCode key) {
  record_.Schedule(after_calls, [this, key] { PushKey(key); });
}

void SimDisplay::SetBiosByte(std::uint16_t segment, std::uint16_t offset, Byte value) {
  bios_bytes_[(static_cast<std::uint32_t>(segment) << 4) + offset] = value;
}

KeyCode SimDisplay::WaitForKey(bool extended, bool take) {
  while (true) {
    while (!keys_.empty()) {
      KeyCode reported = 0;
      if (!ReportedKey(keys_.front(), extended, &reported)) {
        keys_.pop_front();
        continue;
      }
      if (take) keys_.pop_front();
      return reported;
    }
    // Waiting lets time pass: the next scheduled event happens now.
    if (!record_.RunNextScheduled()) throw KeyboardExhausted();
  }
}

KeyCode SimDisplay::ReadKey(bool extended) {
  record_.Record(extended ? "ReadKey(10h)" : "ReadKey(00h)");
  return WaitForKey(extended, true);
}

bool SimDisplay::PeekKey(bool extended, KeyCode* key) {
  record_.Tick();
  while (!keys_.empty() && !ReportedKey(keys_.front(), extended, key)) keys_.pop_front();
  return !keys_.empty();
}

Byte SimDisplay::ReadBiosByte(std::uint16_t segment, std::uint16_t offset) {
  record_.Tick();
  const std::uint32_t linear = (static_cast<std::uint32_t>(segment) << 4) + offset;
  if (auto it = bios_bytes_.find(linear); it != bios_bytes_.end()) return it->second;
  BiosDataArea area;
  area.video = VideoState{mode_, active_page_, rows_, columns_};
  area.cursor = CursorState{pages_[0]->row, pages_[0]->column, cursor_start_, cursor_end_};
  area.enhanced_keyboard = enhanced_keyboard_;
  area.model = model_;
  return ReadBiosData(area, segment, offset);
}

}  // namespace kelm::sim
