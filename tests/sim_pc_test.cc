// The simulated PC's display (SimDisplay), console output and keyboard:
// what a program relies on when it draws, writes through the teletype and
// waits for keys.
#include "platform/sim/sim_pc.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::sim {
namespace {

void Output(SimPc& pc, const std::string& text) {
  for (char c : text) pc.ConsoleOutput(static_cast<Byte>(c));
}

// The teletype's rules are the Video contract's (video_contract_test.cc);
// here what the simulated PC records of them.
TEST(SimDisplayTest, ConsoleOutputIsRecordedAsOneEntryPerRun) {
  SimPc pc;
  Output(pc, "AB\r\nCD\bX\a\a");
  Output(pc, "\r\b");
  EXPECT_EQ(pc.BellCount(), 2);
  EXPECT_EQ(pc.Calls().back(), "Console(\"AB\\r\\nCD\\x08X\\x07\\x07\\r\\x08\")");
}

TEST(SimDisplayTest, OtherSizesReportThemselvesAndWrapAtTheirWidth) {
  for (auto [rows, columns] : {std::pair{25, 40}, std::pair{43, 80}, std::pair{50, 80}}) {
    SimSettings settings;
    settings.rows = static_cast<std::uint8_t>(rows);
    settings.columns = static_cast<std::uint8_t>(columns);
    SimPc pc(settings);
    const VideoState state = pc.GetState();
    EXPECT_EQ(state.rows, rows);
    EXPECT_EQ(state.columns, columns);
    EXPECT_EQ(pc.ReadBiosByte(0x40, 0x84), rows - 1);
    EXPECT_EQ(pc.ReadBiosByte(0x40, 0x4A), columns);
    pc.SetCursorPosition(static_cast<std::uint8_t>(rows - 1),
                         static_cast<std::uint8_t>(columns - 1));
    Output(pc, "ab");
    EXPECT_EQ(pc.RowText(rows - 2), std::string(static_cast<std::size_t>(columns - 1), ' ') + "a")
        << rows << "x" << columns;
    EXPECT_EQ(pc.RowText(rows - 1), "b");
    EXPECT_THROW(pc.WriteCell(static_cast<std::uint8_t>(rows), 0, TextCell{}), ContractViolation);
    EXPECT_THROW(pc.SetCursorPosition(0, static_cast<std::uint8_t>(columns)), ContractViolation);
  }
}

// The codes of typed text are the Keyboard contract's
// (keyboard_contract_test.cc); here what only a script can do.
TEST(SimKeyboardTest, AKeyTheTestNeverTypesEndsTheWait) {
  SimPc pc;
  pc.PushKeys("1");
  pc.PushKey(key::kCtrlBreak);
  EXPECT_EQ(pc.ReadKey(true), 0x0231);
  EXPECT_EQ(pc.ReadKey(true), 0x0000);
  KeyCode none;
  EXPECT_FALSE(pc.PeekKey(true, &none));
  EXPECT_THROW(pc.ReadKey(true), KeyboardExhausted);
}

TEST(SimKeyboardTest, TheStandardFunctionsHideEnhancedKeys) {
  SimPc pc;
  pc.PushKey(key::kF11);
  pc.PushKey(key::kGreyLeft);
  EXPECT_EQ(pc.ReadKey(false), 0x4B00);
  pc.PushKey(key::kF12);
  pc.PushKey(key::kGreyDelete);
  EXPECT_EQ(pc.ReadKey(true), key::kF12);
  EXPECT_EQ(pc.ReadKey(true), key::kGreyDelete);
  EXPECT_EQ(pc.ReadBiosByte(0x40, 0x96) & 0x10, 0x10);
  pc.SetEnhancedKeyboard(false);
  EXPECT_EQ(pc.ReadBiosByte(0x40, 0x96) & 0x10, 0);
  EXPECT_EQ(pc.ReadBiosByte(0xFFFF, 0x000E), 0xFC);
  pc.SetModelByte(0xFF);
  EXPECT_EQ(pc.ReadBiosByte(0xFFFF, 0x000E), 0xFF);
}

TEST(SimKeyboardTest, ScheduledKeysArriveWhileTheProgramWorksOrWhenItWaits) {
  SimPc pc;
  pc.ScheduleKeys(3, "x");
  KeyCode key;
  EXPECT_FALSE(pc.PeekKey(true, &key));  // call 1
  pc.SetCursorPosition(0, 0);            // call 2
  EXPECT_TRUE(pc.PeekKey(true, &key));   // call 3: the key arrives with it
  EXPECT_EQ(key & 0xFF, 'x');
  pc.FlushKeyboard();
  // A program that waits for a key lets the time pass until the next one.
  pc.ScheduleKeys(1000, "y");
  EXPECT_EQ(pc.ReadKey(true) & 0xFF, 'y');
}

TEST(SimKeyboardTest, FlushAndReadKeyDropsTypeAheadThenWaits) {
  SimPc pc;
  pc.PushKeys("abc");
  pc.ScheduleKeys(5, "q");
  EXPECT_EQ(pc.FlushAndReadKey(), 'q');
  EXPECT_EQ(pc.KeysWaiting(), 0u);
  EXPECT_THROW(pc.FlushAndReadKey(), KeyboardExhausted);

  SimPc redirected;
  redirected.SetStdin(Stream::kFile, "z");
  redirected.PushKeys("k");
  EXPECT_EQ(redirected.FlushAndReadKey(), 'z');
  EXPECT_EQ(redirected.FlushAndReadKey(), 0);  // the end of the input
}

}  // namespace
}  // namespace kelm::sim
