// The Video contract (video_contract.h): the cases that the shared table
// does not hold (tests/dos/contract_video.h, which tests/contract_table_test.cc
// runs on every backend and CONTRACT.COM in DOSBox), and the simulated PC
// as one backend. The Linux host joins in host_video_contract_test.cc.
#include "tests/video_contract.h"

#include <string>

#include "platform/sim/sim_pc.h"

namespace kelm {
namespace {

constexpr TextCell kBlank{' ', 7};

TEST_P(VideoContractTest, TeletypeRingsTheBellWithoutMoving) {
  if (backend().Bells() < 0) GTEST_SKIP() << "this backend cannot count the bells it rings";
  video().SetCursorPosition(2, 3);
  Output("\a\a");
  EXPECT_EQ(backend().Bells(), 2);
  EXPECT_EQ(video().GetCursor().row, 2);
  EXPECT_EQ(video().GetCursor().column, 3);
  EXPECT_EQ(video().ReadCell(2, 3), kBlank);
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

INSTANTIATE_TEST_SUITE_P(Sim, VideoContractTest,
                         ::testing::Values(VideoContractTest::Making<SimVideoBackend>("Sim")),
                         contract::BackendName());

}  // namespace
}  // namespace kelm
