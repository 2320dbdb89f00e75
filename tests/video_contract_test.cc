// The Video contract (video_contract.h): the cases, and the simulated PC as
// one backend. The Linux host joins in host_video_contract_test.cc.
#include "tests/video_contract.h"

#include <string>

#include "platform/sim/sim_pc.h"

namespace kelm {
namespace {

constexpr TextCell kBlank{' ', 7};

TEST_P(VideoContractTest, TextMemoryHoldsWhatIsWritten) {
  video().WriteCell(0, 0, TextCell{'A', 0x1F});
  video().WriteCell(24, 79, TextCell{'Z', 0x70});
  EXPECT_EQ(video().ReadCell(0, 0), (TextCell{'A', 0x1F}));
  EXPECT_EQ(video().ReadCell(24, 79), (TextCell{'Z', 0x70}));
  EXPECT_EQ(video().ReadCell(0, 1), kBlank);
  EXPECT_EQ(video().ReadCell(23, 79), kBlank);
}

TEST_P(VideoContractTest, TeletypeMovesTheCursorAsTheBiosDoes) {
  video().SetCursorPosition(0, 0);
  Output("AB\r\nCD\bX");
  EXPECT_EQ(RowText(0), "AB");
  EXPECT_EQ(RowText(1), "CX");  // backspace moves back without erasing
  EXPECT_EQ(video().GetCursor().row, 1);
  EXPECT_EQ(video().GetCursor().column, 2);
  Output("\r\b");  // no backspace before column 0
  EXPECT_EQ(video().GetCursor().column, 0);
  // A character keeps the attribute of its cell.
  video().WriteCell(3, 5, TextCell{'?', 0x1F});
  video().SetCursorPosition(3, 5);
  Output("k");
  EXPECT_EQ(video().ReadCell(3, 5), (TextCell{'k', 0x1F}));
  EXPECT_EQ(video().GetCursor().column, 6);
}

TEST_P(VideoContractTest, TeletypeRingsTheBellWithoutMoving) {
  if (backend().Bells() < 0) GTEST_SKIP() << "this backend cannot count the bells it rings";
  video().SetCursorPosition(2, 3);
  Output("\a\a");
  EXPECT_EQ(backend().Bells(), 2);
  EXPECT_EQ(video().GetCursor().row, 2);
  EXPECT_EQ(video().GetCursor().column, 3);
  EXPECT_EQ(video().ReadCell(2, 3), kBlank);
}

TEST_P(VideoContractTest, TeletypeWrapsAndScrollsTheWholeScreen) {
  video().SetCursorPosition(0, 0);
  Output("first\r\nsecond");
  video().SetCursorPosition(24, 0);
  Output("label line\r\n");
  EXPECT_EQ(RowText(0), "second");
  EXPECT_EQ(RowText(23), "label line");
  EXPECT_EQ(RowText(24), "");
  EXPECT_EQ(video().GetCursor().row, 24);
  EXPECT_EQ(video().GetCursor().column, 0);
  // Writing into the last column wraps, and on the bottom row scrolls.
  video().SetCursorPosition(24, 78);
  Output("xyz");
  EXPECT_EQ(RowText(23), std::string(78, ' ') + "xy");
  EXPECT_EQ(RowText(24), "z");
  EXPECT_EQ(video().GetCursor().column, 1);
}

TEST_P(VideoContractTest, TheRowScrolledInTakesTheAttributeAtTheCursor) {
  // A line feed on the bottom row: the attribute of the cursor's cell.
  video().WriteCell(24, 10, TextCell{' ', 0x1F});
  video().SetCursorPosition(24, 10);
  Output("\n");
  for (const std::uint8_t c : std::initializer_list<std::uint8_t>{0, 10, 79}) {
    EXPECT_EQ(video().ReadCell(24, c), (TextCell{' ', 0x1F})) << int{c};
  }
  EXPECT_EQ(video().GetCursor().column, 10);
  // A wrap from the last column of the bottom row: the cursor is in column
  // 0 by then, and that cell's attribute counts.
  video().WriteCell(24, 0, TextCell{' ', 0x4E});
  video().WriteCell(24, 79, TextCell{' ', 0x70});
  video().SetCursorPosition(24, 79);
  Output("w");
  EXPECT_EQ(video().ReadCell(23, 79), (TextCell{'w', 0x70}));
  EXPECT_EQ(video().ReadCell(24, 0), (TextCell{' ', 0x4E}));
  EXPECT_EQ(video().ReadCell(24, 79), (TextCell{' ', 0x4E}));
}

TEST_P(VideoContractTest, ScrollUpMovesAWindowAndBlanksWithTheAttribute) {
  for (std::uint8_t r = 0; r < 5; ++r) {
    video().SetCursorPosition(r, 0);
    Output("row" + std::to_string(r));
  }
  video().ScrollUp(1, 3, 1, 0x1F);
  EXPECT_EQ(RowText(0), "row0");
  EXPECT_EQ(RowText(1), "row2");
  EXPECT_EQ(RowText(2), "row3");
  EXPECT_EQ(RowText(3), "");
  EXPECT_EQ(video().ReadCell(3, 79), (TextCell{' ', 0x1F}));
  EXPECT_EQ(RowText(4), "row4");
  // As many lines as the window has, or more, blank it as 0 does.
  video().ScrollUp(3, 4, 9, 0x30);
  EXPECT_EQ(RowText(2), "row3");
  EXPECT_EQ(video().ReadCell(4, 0), (TextCell{' ', 0x30}));
  video().ScrollUp(0, 24, 0, 0x07);
  for (std::uint8_t r = 0; r < 25; ++r) EXPECT_EQ(RowText(r), "") << int{r};
  EXPECT_EQ(video().ReadCell(4, 0), kBlank);
}

TEST_P(VideoContractTest, CursorPositionAndShapeShowInTheBiosData) {
  video().SetCursorPosition(12, 40);
  video().SetCursorShape(kCursorHidden | 6, 7);
  const CursorState cursor = video().GetCursor();
  EXPECT_EQ(cursor.row, 12);
  EXPECT_EQ(cursor.column, 40);
  EXPECT_EQ(cursor.start_line, kCursorHidden | 6);
  EXPECT_EQ(cursor.end_line, 7);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x50), 40);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x51), 12);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x60), 7);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x61), kCursorHidden | 6);
}

TEST_P(VideoContractTest, AModeSetClearsHomesAndSetsTheModesCursor) {
  const VideoState start = video().GetState();
  EXPECT_EQ(start.mode, 3);
  EXPECT_EQ(start.page, 0);
  EXPECT_EQ(start.rows, 25);
  EXPECT_EQ(start.columns, 80);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x49), 3);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x4A), 80);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x84), 24);
  EXPECT_EQ(backend().ReadBiosByte(0, 0x484), 24);  // the same byte

  video().WriteCell(5, 5, TextCell{'x', 0x1F});
  video().SetCursorPosition(5, 6);
  video().SetMode(7);
  EXPECT_EQ(video().GetState().mode, 7);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x49), 7);
  EXPECT_EQ(video().ReadCell(5, 5), kBlank);
  CursorState cursor = video().GetCursor();
  EXPECT_EQ(cursor.row, 0);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_EQ(cursor.start_line, 11);
  EXPECT_EQ(cursor.end_line, 12);
  video().SetMode(3);
  cursor = video().GetCursor();
  EXPECT_EQ(cursor.start_line, 6);
  EXPECT_EQ(cursor.end_line, 7);
}

TEST_P(VideoContractTest, APageTheModeLacksIsIgnored) {
  video().SetActivePage(1);
  EXPECT_EQ(video().GetState().page, 1);
  EXPECT_EQ(backend().ReadBiosByte(0x40, 0x62), 1);
  video().SetActivePage(8);
  EXPECT_EQ(video().GetState().page, 1);
  video().SetMode(3);  // a mode set shows page 0
  EXPECT_EQ(video().GetState().page, 0);
  video().SetMode(7);  // monochrome text has one page
  video().SetActivePage(1);
  EXPECT_EQ(video().GetState().page, 0);
}

TEST_P(VideoContractTest, EachPageHasItsOwnTextAndCursor) {
  if (!backend().PagesHaveTheirOwnText()) GTEST_SKIP() << "this display shows one page only";
  video().SetCursorPosition(0, 0);
  Output("page zero");
  video().SetActivePage(1);
  EXPECT_EQ(RowText(0), "");
  video().SetCursorPosition(5, 6);
  video().SetActivePage(0);
  EXPECT_EQ(RowText(0), "page zero");
  EXPECT_EQ(video().GetCursor().row, 0);
  EXPECT_EQ(video().GetCursor().column, 9);
}

// The simulated PC, its console output on the screen.
class SimVideoBackend final : public contract::VideoBackend {
 public:
  Video& video() override { return pc_; }
  void Teletype(Byte character) override { pc_.ConsoleOutput(character); }
  int Bells() override { return pc_.BellCount(); }
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override {
    return pc_.ReadBiosByte(segment, offset);
  }
  bool PagesHaveTheirOwnText() override { return true; }

 private:
  sim::SimPc pc_;
};

INSTANTIATE_TEST_SUITE_P(
    Sim, VideoContractTest,
    ::testing::Values(contract::VideoBackendParam{
        "Sim", [] { return std::unique_ptr<contract::VideoBackend>(new SimVideoBackend); }}),
    contract::VideoBackendName);

}  // namespace
}  // namespace kelm
