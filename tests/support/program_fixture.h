// A small harness for running the whole utility on the simulated PC: the
// interpreter on drive C: runs in-process as the child, so one run covers
// the path from the menu to the bytes that reach the printer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/format_utility.h"
#include "command/command.h"
#include "platform/sim/sim_pc.h"
#include "services/program.h"

namespace kelm {

// The setup lines of the six entries.
inline const std::string kSetupLines[6] = {
    "\x1b&l2a0O\x1b(s0p10H\r\n", "\x1b&l2a0O\x1b(s0p12H\r\n", "\x1b&l2a0O\x1b(s0p16.67h8.5v0T\r\n",
    "\x1b&l2a1O\x1b(s0p10H\r\n", "\x1b&l2a1O\x1b(s0p12H\r\n", "\x1b&l2a1O\x1b(s0p16.67h8.5v0T\r\n",
};

inline const char* const kMenu[9] = {
    "Enter one of the following:",  "Portrait Printing",
    "   1 =  60 lines/page 10 cpi", "   2 =  60 lines/page 12 cpi",
    "   3 =  60 lines/page 16 cpi", "Landscape Printing",
    "   4 =  45 lines/page 10 cpi", "   5 =  45 lines/page 12 cpi",
    "   6 =  45 lines/page 16 cpi",
};

inline constexpr char kPrompt[] = "Please enter your choice: ? ";

// Rows counted from 1, as the screen's users count them.
inline std::string Row(const sim::SimPc& pc, int row) { return pc.Row(row - 1); }
inline std::string RowText(const sim::SimPc& pc, int row) { return pc.RowText(row - 1); }

class ProgramTest : public testing::Test {
 protected:
  explicit ProgramTest(const sim::SimSettings& settings = {}) : pc_(settings) {
    pc_.WriteFile("C:\\COMMAND.COM", "");
    pc_.SetChild([this](Machine& child, const sim::ExecCall&) {
      screen_at_child_ = pc_.ScreenText();
      return CommandMain(child);
    });
  }

  // Runs the utility to its end; the keys are typed ahead.
  int Run(const std::string& keys = "") {
    pc_.PushKeys(keys);
    return pc_.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); });
  }

  // Runs the utility until it waits for a key that is not typed.
  void RunUntilKeyWait(const std::string& keys = "") {
    pc_.PushKeys(keys);
    EXPECT_THROW(pc_.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }),
                 sim::KeyboardExhausted);
  }

  std::string SetupFile() const {
    return pc_.FileExists("C:\\FORMAT.RPT") ? pc_.FileBytes("C:\\FORMAT.RPT") : "<none>";
  }

  sim::SimPc pc_;
  std::string screen_at_child_;
};

}  // namespace kelm
