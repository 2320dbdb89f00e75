// The simulated PC's standard handles: what a redirected output captures,
// what each kind of stream says it is, the one console device the standard
// handles share, and redirected input read from its bytes.
#include "platform/sim/sim_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_pc.h"

namespace kelm::sim {
namespace {

// Points the simulated PC's standard handles at a stream, drives the PC through its ordinary
// calls, and checks what it recorded or answered. Output feeds text through ConsoleOutput byte by
// byte, so the control characters in it reach the teletype path singly. A fresh SimPc per test,
// and per table row, keeps one redirection from showing in the next check.
void Output(SimPc& pc, const std::string& text) {
  for (char c : text) pc.ConsoleOutput(static_cast<Byte>(c));
}

TEST(SimConsoleTest, RedirectedOutputCapturesBytesAndLeavesTheScreen) {
  SimPc pc;
  pc.SetStdout(Stream::kFile);
  Output(pc, "\a*Break*\r\n");
  EXPECT_EQ(pc.StdoutBytes(), "\a*Break*\r\n");
  // The bell character was stored as data in the redirected output, so it must not ring as well.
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
      {Stream::kConsole, true, 0xD3},  {Stream::kConsole, false, 0xD3}, {Stream::kFile, true, 0x42},
      {Stream::kFile, false, 0x42},    {Stream::kNul, true, 0xC4},      {Stream::kNul, false, 0xC4},
      {Stream::kPrinter, false, 0xC0},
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
  // The mask drops the high byte of the answer before it is handed back, since a request with a
  // high byte set, such as 0x0120 below, is refused.
  ASSERT_TRUE(pc.SetDeviceInfo(kStdOut, (info.value & 0xFF) | device_info::kRaw).ok());
  EXPECT_NE(pc.GetDeviceInfo(kStdIn).value & device_info::kRaw, 0u);
  EXPECT_NE(pc.GetDeviceInfo(kStdErr).value & device_info::kRaw, 0u);
  EXPECT_EQ(pc.SetDeviceInfo(kStdOut, 0x0120).error, dos::kInvalidFunction);
}

TEST(SimConsoleTest, RedirectedInputIsReadFromItsBytes) {
  SimPc pc;
  pc.SetStdin(Stream::kFile, "12\r\n");
  Byte buffer[8];
  const DosResult got = pc.Read(kStdIn, buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.value), "12\r\n");
  // The end of redirected input is a count of 0.
  EXPECT_EQ(pc.Read(kStdIn, buffer, sizeof buffer).value, 0u);
}

}  // namespace
}  // namespace kelm::sim
