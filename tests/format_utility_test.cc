// The utility from its start to its end on the simulated PC: the menu, the
// entry, the setup file, the command handed to the interpreter, the bytes
// that reach the printer and the last screen.
#include "app/format_utility.h"

#include <gtest/gtest.h>

#include "tests/support/program_fixture.h"

namespace kelm {
namespace {

using FormatUtilityTest = ProgramTest;

// The format table is made by the compiler (read-only data in the DOS
// build), not by code at the start: these hold only for a constant table.
static_assert(Text(kPrintFormats[0].entry) == Text("1"));
static_assert(kPrintFormats[5].menu_line.size() == 28);
static_assert(Text(kPrintFormats[5].font_selection) == Text("(s0p16.67h8.5v0T"));

struct EntryCase {
  int entry;
  std::size_t bytes;
};

class EachEntry : public ProgramTest, public testing::WithParamInterface<EntryCase> {};

TEST_P(EachEntry, SetupFileTailPrinterAndScreen) {
  const EntryCase c = GetParam();
  const int status = Run(std::to_string(c.entry) + "\r");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SetupFile(), kSetupLines[c.entry - 1]);
  EXPECT_EQ(SetupFile().size(), c.bytes);
  // The line that kelm-print sends for the same format.
  const Text setup = FormatSetupLine(kPrintFormats[c.entry - 1]);
  EXPECT_EQ(SetupFile(), std::string(reinterpret_cast<const char*>(setup.data()), setup.size()));
  EXPECT_EQ(pc_.PrinterBytes(), kSetupLines[c.entry - 1]);

  ASSERT_EQ(pc_.ExecCalls().size(), 1u);
  const sim::ExecCall& call = pc_.ExecCalls()[0];
  EXPECT_EQ(call.path, "C:\\COMMAND.COM");
  const std::string tail(call.tail.begin(), call.tail.end());
  EXPECT_EQ(tail, std::string("\x1b/C Copy c:\\format.rpt LPT1:\r"));

  // While the interpreter runs: the menu, the prompt row with the entry,
  // "Now printing file..." and the empty line.
  std::string expected;
  for (const char* line : kMenu) expected += std::string(line) + "\n";
  expected += std::string(kPrompt) + std::to_string(c.entry) + "\n";
  expected += "Now printing file...\n\n";
  EXPECT_EQ(screen_at_child_.substr(0, expected.size()), expected);

  // The end: "Printing complete" alone on row 1, the cursor below it.
  EXPECT_EQ(RowText(pc_, 1), "Printing complete");
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(RowText(pc_, row), "") << "row " << row;
  EXPECT_EQ(pc_.Cursor().row, 1);
  EXPECT_EQ(pc_.Cursor().column, 0);
  EXPECT_TRUE(pc_.OpenHandles().empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, EachEntry,
                         testing::Values(EntryCase{1, 17}, EntryCase{2, 17}, EntryCase{3, 26},
                                         EntryCase{4, 17}, EntryCase{5, 17}, EntryCase{6, 26}),
                         [](const testing::TestParamInfo<EntryCase>& named) {
                           return "entry_" + std::to_string(named.param.entry);
                         });

TEST_F(FormatUtilityTest, EntryOneIsTheSeventeenBytes) {
  ASSERT_EQ(Run("1\r"), 0);
  const unsigned char want[] = {0x1B, 0x26, 0x6C, 0x32, 0x61, 0x30, 0x4F, 0x1B, 0x28,
                                0x73, 0x30, 0x70, 0x31, 0x30, 0x48, 0x0D, 0x0A};
  EXPECT_EQ(SetupFile(), std::string(reinterpret_cast<const char*>(want), sizeof want));
}

TEST_F(FormatUtilityTest, MenuAndPromptLayout) {
  RunUntilKeyWait();
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(RowText(pc_, row), kMenu[row - 1]);
  EXPECT_EQ(Row(pc_, 10).substr(0, 28), kPrompt);
  EXPECT_EQ(pc_.Cursor().row, 9);
  EXPECT_EQ(pc_.Cursor().column, 28);  // column 29
  EXPECT_EQ(SetupFile(), "");          // created at once, empty
}

TEST_F(FormatUtilityTest, InvalidEntriesShowTheMessageAndTheMenuAgain) {
  const char* const invalid[] = {"7", "0", "a", "", "01", "1.", "one"};
  for (const char* entry : invalid) {
    SCOPED_TRACE(entry);
    sim::SimPc pc;
    pc.PushKeys(std::string(entry) + "\r");
    EXPECT_THROW(pc.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }),
                 sim::KeyboardExhausted);
    EXPECT_EQ(RowText(pc, 1), kMenu[0]);  // no clear
    EXPECT_EQ(Row(pc, 10).substr(0, 28 + std::string(entry).size()), std::string(kPrompt) + entry);
    EXPECT_EQ(RowText(pc, 11), "");
    EXPECT_EQ(RowText(pc, 12), "You did not enter a valid selection, please try again");
    EXPECT_EQ(RowText(pc, 13), "");
    EXPECT_EQ(RowText(pc, 14), "");
    for (int row = 15; row <= 23; ++row) EXPECT_EQ(RowText(pc, row), kMenu[row - 15]);
    EXPECT_EQ(Row(pc, 24).substr(0, 28), kPrompt);
    EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), "");
  }
}

TEST_F(FormatUtilityTest, SeveralInvalidEntriesThenTwoWriteOnlyTheLineOfTwo) {
  EXPECT_EQ(Run("7\r0\ra\r\r01\r2\r"), 0);
  EXPECT_EQ(SetupFile(), kSetupLines[1]);
  EXPECT_EQ(pc_.PrinterBytes(), kSetupLines[1]);
  // The setup line reached the disk in one write, after the cut.
  const std::vector<std::string> writes = pc_.CallsStartingWith("Write(5,");
  EXPECT_EQ(writes, (std::vector<std::string>{"Write(5,0)", "Write(5,17)"}));
}

TEST_F(FormatUtilityTest, OldContentsStayUntilTheChoiceThenOnlyTheNewLine) {
  pc_.WriteFile("C:\\FORMAT.RPT", std::string(3000, 'x'));
  RunUntilKeyWait();
  EXPECT_EQ(SetupFile(), std::string(3000, 'x'));

  sim::SimPc pc;
  pc.WriteFile("C:\\FORMAT.RPT", std::string(3000, 'x'));
  pc.WriteFile("C:\\COMMAND.COM", "");
  pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
  pc.PushKeys("4\r");
  EXPECT_EQ(pc.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }), 0);
  EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), kSetupLines[3]);
}

TEST_F(FormatUtilityTest, RefusedLineShowsRedoFromStartBelowAnEmptyRow) {
  RunUntilKeyWait("3,\r");
  EXPECT_EQ(RowText(pc_, 10), std::string(kPrompt) + "3,");
  EXPECT_EQ(RowText(pc_, 11), "");
  EXPECT_EQ(RowText(pc_, 12), "Redo from start");
  EXPECT_EQ(Row(pc_, 13).substr(0, 28), kPrompt);
  EXPECT_EQ(pc_.Cursor().row, 12);
  EXPECT_EQ(pc_.Cursor().column, 28);
}

TEST_F(FormatUtilityTest, ItemRulesDecideTheEntry) {
  struct Case {
    const char* keys;
    int entry;  // the line in the file; 0: refused or invalid, then "1"
  } const cases[] = {
      {"  3  \r", 3},      {"\"3\"\r", 3},  {"\"3\r", 3},     {"3,\r1\r", 1},
      {"\"3\" x\r1\r", 1}, {"3 4\r1\r", 1}, {"a\"b\r1\r", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
    pc.PushKeys(c.keys);
    EXPECT_EQ(pc.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }), 0);
    EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), kSetupLines[c.entry - 1]);
  }
}

TEST_F(FormatUtilityTest, RedirectedInputAndOutputRunTheWholeDialogue) {
  pc_.SetStdin(sim::Stream::kFile, "9\r6\r");
  pc_.SetStdout(sim::Stream::kFile);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(SetupFile(), kSetupLines[5]);
  const std::string out = pc_.StdoutBytes();
  EXPECT_NE(out.find("Please enter your choice: ? 9\r\n\r\nYou did not enter a valid selection"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Printing complete\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelm

namespace kelm {
namespace {

TEST_F(FormatUtilityTest, FailedCopyIsNeverReportedAsComplete) {
  pc_.SetPrinterFault(fault::kNotReady);
  EXPECT_EQ(Run("6\rA"), 1);  // A: abort when the interpreter offers to retry
  const std::string screen = pc_.ScreenText();
  EXPECT_EQ(RowText(pc_, 1), kMenu[0]);  // not cleared: the interpreter's report stays
  EXPECT_NE(screen.find("LPT1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\nPrinting failed\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Printing complete"), std::string::npos) << screen;
  EXPECT_EQ(SetupFile(), kSetupLines[5]);
}

TEST_F(FormatUtilityTest, InterpreterThatReturnsZeroKeepsTheWrittenFlow) {
  pc_.SetChild([](Machine&, const sim::ExecCall&) { return 0; });
  EXPECT_EQ(Run("1\r"), 0);
  EXPECT_EQ(RowText(pc_, 1), "Printing complete");
}

}  // namespace
}  // namespace kelm
