// The simulated PC's screen, console output and keyboard: what a program
// relies on when it draws, writes through the teletype and waits for keys.
#include "platform/sim/sim_pc.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::sim {
namespace {

void Output(SimPc& pc, const std::string& text) {
  for (char c : text) pc.ConsoleOutput(static_cast<Byte>(c));
}

TEST(SimScreenTest, TeletypeHandlesBellBackspaceCarriageReturnAndLineFeed) {
  SimPc pc;
  Output(pc, "AB\r\nCD\bX\a\a");
  EXPECT_EQ(pc.RowText(0), "AB");
  EXPECT_EQ(pc.RowText(1), "CX");  // backspace moves back without erasing
  EXPECT_EQ(pc.Cursor().row, 1);
  EXPECT_EQ(pc.Cursor().column, 2);
  EXPECT_EQ(pc.BellCount(), 2);
  Output(pc, "\r\b");  // no backspace before column 0
  EXPECT_EQ(pc.Cursor().column, 0);
  EXPECT_EQ(pc.Calls().back(), "Console(\"AB\\r\\nCD\\x08X\\x07\\x07\\r\\x08\")");
}

TEST(SimScreenTest, TeletypeScrollsTheWholeScreenAtTheBottom) {
  SimPc pc;
  pc.PutText(0, 0, "first");
  pc.PutText(1, 0, "second");
  pc.PutText(24, 0, "label line");
  pc.SetCursor(24, 0);
  Output(pc, "\n");
  EXPECT_EQ(pc.RowText(0), "second");
  EXPECT_EQ(pc.RowText(23), "label line");
  EXPECT_EQ(pc.RowText(24), "");
  EXPECT_EQ(pc.Cursor().row, 24);
  // Writing into the last column wraps, and on the bottom row scrolls.
  pc.SetCursor(24, 78);
  Output(pc, "xyz");
  EXPECT_EQ(pc.RowText(23), std::string(78, ' ') + "xy");
  EXPECT_EQ(pc.RowText(24), "z");
}

TEST(SimScreenTest, OtherSizesReportThemselvesAndWrapAtTheirWidth) {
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
    EXPECT_EQ(pc.RowText(rows - 2), std::string(columns - 1, ' ') + "a") << rows << "x" << columns;
    EXPECT_EQ(pc.RowText(rows - 1), "b");
    EXPECT_THROW(pc.WriteCell(static_cast<std::uint8_t>(rows), 0, TextCell{}), ContractViolation);
    EXPECT_THROW(pc.SetCursorPosition(0, static_cast<std::uint8_t>(columns)), ContractViolation);
  }
}

TEST(SimScreenTest, ScrollUpMovesAWindowAndBlanksWithTheAttribute) {
  SimPc pc;
  for (int r = 0; r < 5; ++r) pc.PutText(r, 0, "row" + std::to_string(r));
  pc.ScrollUp(1, 3, 1, 0x1F);
  EXPECT_EQ(pc.RowText(0), "row0");
  EXPECT_EQ(pc.RowText(1), "row2");
  EXPECT_EQ(pc.RowText(2), "row3");
  EXPECT_EQ(pc.RowText(3), "");
  EXPECT_EQ(pc.Cell(3, 79).attribute, 0x1F);
  EXPECT_EQ(pc.RowText(4), "row4");
  pc.ScrollUp(0, 24, 0, 0x07);
  EXPECT_EQ(pc.ScreenText(), std::string(25, '\n'));
}

TEST(SimScreenTest, ModeAndPageHaveTheirOwnTextAndCursor) {
  SimPc pc;
  pc.PutText(0, 0, "page zero");
  pc.SetActivePage(1);
  EXPECT_EQ(pc.RowText(0), "");
  pc.SetCursorPosition(5, 6);
  pc.SetActivePage(0);
  EXPECT_EQ(pc.RowText(0), "page zero");
  EXPECT_EQ(pc.GetCursor().row, 0);
  pc.SetMode(7);
  EXPECT_EQ(pc.GetState().mode, 7);
  EXPECT_EQ(pc.RowText(0), "");
  EXPECT_EQ(pc.GetCursor().start_line, 11);
  EXPECT_EQ(pc.ReadBiosByte(0x40, 0x49), 7);
}

TEST(SimConsoleTest, RedirectedOutputCapturesBytesAndLeavesTheScreen) {
  SimPc pc;
  pc.SetStdout(Stream::kFile);
  Output(pc, "\a*Break*\r\n");
  EXPECT_EQ(pc.StdoutBytes(), "\a*Break*\r\n");
  EXPECT_EQ(pc.BellCount(), 0);
  EXPECT_EQ(pc.RowText(0), "");
  EXPECT_EQ(pc.GetDeviceInfo(kStdOut).value & device_info::kCharacterDevice, 0u);
  EXPECT_NE(pc.GetDeviceInfo(kStdIn).value & device_info::kConsoleInput, 0u);
}

TEST(SimConsoleTest, StandardHandlesDescribeWhatTheyAre) {
  struct Case {
    Stream stream;
    bool input;
    std::uint16_t info;
  } const cases[] = {
      {Stream::kConsole, true, 0x83},  {Stream::kConsole, false, 0x83}, {Stream::kFile, true, 0x02},
      {Stream::kFile, false, 0x02},    {Stream::kNul, true, 0x84},      {Stream::kNul, false, 0x84},
      {Stream::kPrinter, false, 0x80},
  };
  for (const Case& c : cases) {
    SimPc pc;
    if (c.input) {
      pc.SetStdin(c.stream);
    } else {
      pc.SetStdout(c.stream);
    }
    EXPECT_EQ(pc.GetDeviceInfo(c.input ? kStdIn : kStdOut).value, c.info)
        << static_cast<int>(c.stream) << " " << c.input;
  }
}

TEST(SimConsoleTest, TheStandardHandlesShareOneConsoleDevice) {
  SimPc pc;
  const DosResult info = pc.GetDeviceInfo(kStdOut);
  ASSERT_TRUE(pc.SetDeviceInfo(kStdOut, (info.value & 0xFF) | device_info::kRaw).ok());
  EXPECT_NE(pc.GetDeviceInfo(kStdIn).value & device_info::kRaw, 0u);
  EXPECT_NE(pc.GetDeviceInfo(kStdErr).value & device_info::kRaw, 0u);
  EXPECT_EQ(pc.SetDeviceInfo(kStdOut, 0x0120).error, dos::kInvalidFunction);
}

TEST(SimKeyboardTest, TypedTextBecomesBiosKeyCodes) {
  SimPc pc;
  pc.PushKeys("1a Z\r\x03\b\x1b");
  pc.PushKey(key::kCtrlBreak);
  for (KeyCode expected :
       {0x0231, 0x1E61, 0x3920, 0x2C5A, 0x1C0D, 0x2E03, 0x0E08, 0x011B, 0x0000}) {
    KeyCode peeked = 0xFFFF;
    ASSERT_TRUE(pc.PeekKey(true, &peeked));
    EXPECT_EQ(peeked, expected);
    EXPECT_EQ(pc.ReadKey(true), expected);
  }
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

TEST(SimConsoleTest, RedirectedInputIsReadFromItsBytes) {
  SimPc pc;
  pc.SetStdin(Stream::kFile, "12\r\n");
  Byte buffer[8];
  const DosResult got = pc.Read(kStdIn, buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.value), "12\r\n");
  EXPECT_EQ(pc.Read(kStdIn, buffer, sizeof buffer).value, 0u);
}

}  // namespace
}  // namespace kelm::sim
