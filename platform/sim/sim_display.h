// The simulated PC's display and keyboard: eight pages of text memory with
// a cursor each, the BIOS teletype and scrolling, the BIOS data area bytes
// of the screen, and the scripted keyboard buffer with keys typed ahead or
// scheduled. As HostDisplay is on the host, one part serves Video and
// Keyboard. Its calls are noted in the record of calls; a text memory
// access, a key peek and a BIOS byte only make its clock tick.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/bios_keys.h"
#include "platform/sim/sim_record.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

class SimDisplay final : public Video, public Keyboard {
 public:
  SimDisplay(const SimSettings& settings, SimRecord& record);
  ~SimDisplay();
  SimDisplay(const SimDisplay&) = delete;
  SimDisplay& operator=(const SimDisplay&) = delete;

  // --- Screen.
  // The characters of `row` of the active page, trailing blanks kept.
  std::string Row(int row) const;
  // The same without trailing blanks.
  std::string RowText(int row) const;
  // Every row as RowText, each followed by '\n': for failure messages.
  std::string ScreenText() const;
  TextCell Cell(int row, int column) const;
  CursorState Cursor() const;
  int BellCount() const { return bells_; }
  // Resizes the text (and clears it), as a mode with 43 or 50 rows would.
  void SetScreenSize(std::uint8_t rows, std::uint8_t columns);
  // Puts text into the active page at (row, column) with attribute 7, as
  // left there by whatever ran before.
  void PutText(int row, int column, const std::string& text);
  void SetCursor(std::uint8_t row, std::uint8_t column);

  // --- Keyboard.
  void PushKeys(const std::string& text);
  void PushKey(KeyCode key);
  // Keys that arrive as the `after_calls`-th call from now is made of the
  // machine (text memory and key peeks count), or at once when the program
  // waits for a key before then.
  void ScheduleKeys(int after_calls, const std::string& text);
  void ScheduleKey(int after_calls, KeyCode key);
  std::size_t KeysWaiting() const { return keys_.size(); }
  void SetEnhancedKeyboard(bool enhanced) { enhanced_keyboard_ = enhanced; }
  void SetModelByte(Byte model) { model_ = model; }
  // Overrides one byte of the BIOS data area or ROM.
  void SetBiosByte(std::uint16_t segment, std::uint16_t offset, Byte value);

  // --- Video.
  VideoState GetState() override;
  void SetMode(std::uint8_t mode) override;
  void SetActivePage(std::uint8_t page) override;
  CursorState GetCursor() override;
  void SetCursorPosition(std::uint8_t row, std::uint8_t column) override;
  void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) override;
  TextCell ReadCell(std::uint8_t row, std::uint8_t column) override;
  void WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) override;
  void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                std::uint8_t attribute) override;

  // --- Keyboard.
  KeyCode ReadKey(bool extended) override;
  bool PeekKey(bool extended, KeyCode* key) override;
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override;

  // --- For the console and the system, without a record.
  // The BIOS teletype (interrupt 10h, 0Eh) at the cursor of the active page.
  void Teletype(Byte character);
  std::uint8_t CursorColumn() const;
  // Waits for a key (scheduled events happen while it waits) and takes it
  // when `take`; KeyboardExhausted when none will come.
  KeyCode WaitForKey(bool extended, bool take);
  void ClearKeys() { keys_.clear(); }

 private:
  struct Page;

  Page& ActivePage();
  const Page& ActivePage() const;
  void ResetPages();

  SimRecord& record_;
  // Screen: `pages_` hold rows_ x columns_ cells each.
  std::uint8_t rows_;
  std::uint8_t columns_;
  std::uint8_t mode_;
  std::uint8_t active_page_ = 0;
  std::vector<std::unique_ptr<Page>> pages_;
  std::uint8_t cursor_start_ = 6;
  std::uint8_t cursor_end_ = 7;
  int bells_ = 0;
  std::map<std::uint32_t, Byte> bios_bytes_;

  // Keyboard.
  std::deque<KeyCode> keys_;
  bool enhanced_keyboard_;
  Byte model_;
};

struct SimDisplay::Page {
  std::vector<TextCell> cells;
  std::uint8_t row = 0;
  std::uint8_t column = 0;
};

}  // namespace kelm::sim
