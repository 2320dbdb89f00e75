// The program's start, the hand-off of a command to the interpreter, and the
// end, on the simulated PC.
#include "services/program.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_pc.h"
#include "services/services.h"
#include "tests/support/program_fixture.h"

namespace kelm {
namespace {

// The command that the test programs below hand over.
Text g_command;

void RunOneCommand(Services& s) {
  s.PrintLine("before");
  s.RunCommand(g_command);
  s.PrintLine("after");
  s.EndProgram();
}

void EndAtOnce(Services& s) { s.EndProgram(); }

int Start(sim::SimPc& pc, Program program) {
  return pc.RunProgram([program](Machine& m) { StartProgram(m, program); });
}

Text TextOf(const std::string& s) {
  return Text(reinterpret_cast<const Byte*>(s.data()), s.size());
}

std::string TailOf(const sim::ExecCall& call) {
  return std::string(call.tail.begin(), call.tail.end());
}

class ProgramStartTest : public testing::Test {
 protected:
  ProgramStartTest() { pc_.WriteFile("C:\\COMMAND.COM", ""); }
  sim::SimPc pc_;
};

TEST_F(ProgramStartTest, CommandTailsAtTheLimitAndEmpty) {
  struct Case {
    std::string command;
    std::string tail;
  } const cases[] = {
      {"Copy c:\\format.rpt LPT1:", "\x1b/C Copy c:\\format.rpt LPT1:\r"},
      {std::string(124, 'x'), "\x7f/C " + std::string(124, 'x') + "\r"},
      {"", std::string("\0\r", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.size());
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    g_command = TextOf(c.command);
    EXPECT_EQ(Start(pc, RunOneCommand), 0);
    ASSERT_EQ(pc.ExecCalls().size(), 1u);
    EXPECT_EQ(TailOf(pc.ExecCalls()[0]), c.tail);
    EXPECT_EQ(pc.ExecCalls()[0].environment, 0);
  }
}

TEST_F(ProgramStartTest, CommandOfOneHundredTwentyFiveBytesChangesNothing) {
  g_command = TextOf(std::string(125, 'x'));
  pc_.ScheduleKeys(1000000, "k");
  EXPECT_EQ(Start(pc_, RunOneCommand), exit_status::kFatalReport);
  EXPECT_TRUE(pc_.ExecCalls().empty());
  EXPECT_NE(pc_.ScreenText().find("Illegal function call in module KELM     at address "),
            std::string::npos)
      << pc_.ScreenText();
  // Between the start and the report: no memory, vector or Ctrl-Break request.
  const auto& calls = pc_.Calls();
  auto first_break_off = std::find(calls.begin(), calls.end(), "SetBreakCheck(0)");
  ASSERT_NE(first_break_off, calls.end());
  for (auto it = first_break_off + 1; it != calls.end(); ++it) {
    if (it->rfind("Console(", 0) == 0) break;
    EXPECT_EQ(it->rfind("Resize", 0), std::string::npos) << *it;
    EXPECT_EQ(it->rfind("SetVector", 0), std::string::npos) << *it;
    EXPECT_EQ(it->rfind("Exec", 0), std::string::npos) << *it;
  }
}

TEST_F(ProgramStartTest, FileControlBlocksOfTheUtilitysCommand) {
  g_command = "Copy c:\\format.rpt LPT1:";
  ASSERT_EQ(Start(pc_, RunOneCommand), 0);
  ASSERT_EQ(pc_.ExecCalls().size(), 1u);
  const sim::ExecCall& call = pc_.ExecCalls()[0];
  // The parses start at the command text: "COPY" into block 1, then the
  // drive of "c:\format.rpt" over it (the backslash ends a name), then
  // nothing before the backslash into block 2.
  EXPECT_EQ(call.fcb1[0], 3);
  EXPECT_EQ(std::string(call.fcb1.begin() + 1, call.fcb1.begin() + 12), std::string(11, ' '));
  EXPECT_EQ(call.fcb2[0], 0);
  EXPECT_EQ(std::string(call.fcb2.begin() + 1, call.fcb2.begin() + 12), std::string(11, ' '));
  const auto parses = pc_.CallsStartingWith("ParseFilename(");
  EXPECT_EQ(parses, (std::vector<std::string>{"ParseFilename(0x01)", "ParseFilename(0x00)",
                                              "ParseFilename(0x00)"}));
}

TEST_F(ProgramStartTest, InterpreterPathFromComspec) {
  struct Case {
    std::vector<std::string> environment;
    std::string path;
  } const cases[] = {
      {{"PATH=C:\\", "COMSPEC=C:\\DOS\\SHELL.COM"}, "C:\\DOS\\SHELL.COM"},
      {{"PATH=C:\\"}, "\\COMMAND.COM"},
      {{"comspec=C:\\DOS\\SHELL.COM"}, "\\COMMAND.COM"},
      {{"COMSPECX=C:\\X.COM", "COMSPEC=C:\\Y.COM"}, "C:\\Y.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sim::SimSettings settings;
    settings.environment = c.environment;
    sim::SimPc pc(settings);
    g_command = "dir";
    pc.ScheduleKeys(1000000, "k");
    (void)Start(pc, RunOneCommand);
    ASSERT_EQ(pc.ExecCalls().size(), 1u);
    EXPECT_EQ(pc.ExecCalls()[0].path, c.path);
  }
}

TEST_F(ProgramStartTest, MissingInterpreterIsTakenBackThenIllegalFunctionCall) {
  sim::SimSettings settings;
  settings.environment = {"COMSPEC=C:\\NONE.COM"};
  settings.break_check = true;
  sim::SimPc pc(settings);
  g_command = "Copy c:\\format.rpt LPT1:";
  pc.ScheduleKeys(1000000, "k");
  EXPECT_EQ(Start(pc, RunOneCommand), exit_status::kFatalReport);
  EXPECT_EQ(RowText(pc, 1), "before");
  EXPECT_EQ(RowText(pc, 2), "");
  EXPECT_EQ(RowText(pc, 3).rfind("Illegal function call in module KELM     at address ", 0), 0u)
      << pc.ScreenText();
  // Given back at the end as it was before the start.
  EXPECT_TRUE(pc.BreakCheckSetting());
  for (std::uint8_t v : {kDivideVector, kOverflowVector, kCriticalErrorVector}) {
    EXPECT_EQ(pc.GetVector(v), pc.SystemVector(v));
  }
}

TEST_F(ProgramStartTest, LoadFailuresByDosError) {
  struct Case {
    std::uint16_t dos_error;
    const char* message;
  } const cases[] = {
      {dos::kNotEnoughMemory, "Out of memory"},
      {dos::kFileNotFound, "Illegal function call"},
      {dos::kAccessDenied, "Illegal function call"},
      {dos::kBadFormat, "Illegal function call"},
      {dos::kBadEnvironment, "Illegal function call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetExecError(c.dos_error);
    g_command = "x";
    pc.ScheduleKeys(1000000, "k");
    EXPECT_EQ(Start(pc, RunOneCommand), exit_status::kFatalReport);
    EXPECT_EQ(RowText(pc, 3).rfind(std::string(c.message) + " in module KELM", 0), 0u)
        << pc.ScreenText();
  }
  // And for real: a child larger than the memory there is.
  sim::SimPc pc;
  pc.WriteFile("C:\\COMMAND.COM", "");
  pc.SetChildMinimum(0x9800);
  pc.ScheduleKeys(1000000, "k");
  g_command = "x";
  EXPECT_EQ(Start(pc, RunOneCommand), exit_status::kFatalReport);
  EXPECT_EQ(RowText(pc, 3).rfind("Out of memory in module KELM", 0), 0u) << pc.ScreenText();
}

TEST_F(ProgramStartTest, ChildsReturnCodeAndOutputChangeNothing) {
  pc_.SetChild([](Machine& m, const sim::ExecCall&) {
    const Byte text[] = "child says hello\r\n";
    (void)m.files.Write(kStdOut, text, sizeof text - 1);
    m.system.SetBreakCheck(true);  // the child's own setting
    return 3;
  });
  g_command = "x";
  EXPECT_EQ(Start(pc_, RunOneCommand), 0);
  EXPECT_EQ(RowText(pc_, 1), "before");
  EXPECT_EQ(RowText(pc_, 2), "child says hello");
  EXPECT_EQ(RowText(pc_, 3), "after");
  EXPECT_EQ(pc_.ChildStatuses(), std::vector<int>{3});
  // The setting the child left is the one given back at the end.
  EXPECT_TRUE(pc_.BreakCheckSetting());
}

TEST_F(ProgramStartTest, ChildLeavingTheCursorOnTheBottomRowScrollsTheTextArea) {
  pc_.SetChild([this](Machine& m, const sim::ExecCall&) {
    pc_.PutText(24, 0, "child");
    m.video.SetCursorPosition(24, 5);
    return 0;
  });
  g_command = "x";
  pc_.PutText(23, 0, "row 24");
  EXPECT_EQ(Start(pc_, RunOneCommand), 0);
  // The text area scrolled by one row before "after" was written on row 24
  // (and once more after it); row 25 is as the child left it.
  EXPECT_EQ(RowText(pc_, 22), "row 24");
  EXPECT_EQ(RowText(pc_, 23), "after");
  EXPECT_EQ(RowText(pc_, 24), "");
  EXPECT_EQ(RowText(pc_, 25), "child") << pc_.ScreenText();
}

TEST_F(ProgramStartTest, EndGivesBackBreakVectorsAndCursorShape) {
  sim::SimSettings settings;
  settings.break_check = true;
  sim::SimPc pc(settings);
  pc.SetCursorShape(11, 12);
  EXPECT_EQ(Start(pc, EndAtOnce), 0);
  EXPECT_TRUE(pc.BreakCheckSetting());
  for (std::uint8_t v : {kDivideVector, kOverflowVector, kCriticalErrorVector}) {
    EXPECT_EQ(pc.GetVector(v), pc.SystemVector(v));
  }
  EXPECT_EQ(pc.Cursor().start_line, 11);
  EXPECT_EQ(pc.Cursor().end_line, 12);
  // While it ran, checking was off.
  EXPECT_NE(std::find(pc.Calls().begin(), pc.Calls().end(), "SetBreakCheck(0)"), pc.Calls().end());
}

TEST_F(ProgramStartTest, DosVersions) {
  struct Case {
    DosVersion version;
    bool runs;
    std::string console;
    int status;
  } const cases[] = {
      {{1, 10}, false, "", 0},  // the DOS 1 end carries no status
      {{2, 0}, false, "\r\nRequires DOS 2.10 or later\r\n", exit_status::kFatalReport},
      {{2, 9}, false, "\r\nRequires DOS 2.10 or later\r\n", exit_status::kFatalReport},
      {{2, 10}, true, "", exit_status::kComplete},
      {{5, 0}, true, "", exit_status::kComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor));
    sim::SimSettings settings;
    settings.version = c.version;
    sim::SimPc pc(settings);
    pc.SetStdout(sim::Stream::kFile);
    EXPECT_EQ(Start(pc, EndAtOnce), c.status);
    EXPECT_EQ(pc.EndedDos1(), c.version.major < 2);
    EXPECT_EQ(pc.StdoutBytes(), c.console);
    const bool took_vectors =
        std::find(pc.Calls().begin(), pc.Calls().end(), "HandlerEntry(0x24)") != pc.Calls().end();
    EXPECT_EQ(took_vectors, c.runs);
  }
}

TEST_F(ProgramStartTest, MemoryArenaFailures) {
  {  // at the start
    sim::SimPc pc;
    pc.SetStdout(sim::Stream::kFile);
    pc.SetArenaDestroyed(true);
    EXPECT_EQ(Start(pc, EndAtOnce), exit_status::kFatalReport);
    EXPECT_EQ(pc.StdoutBytes(), "\r\nDOS memory-arena error\r\n");
  }
  {  // another error on resizing
    sim::SimPc pc;
    pc.SetStdout(sim::Stream::kFile);
    pc.SetResizeError(dos::kInvalidBlock);
    EXPECT_EQ(Start(pc, EndAtOnce), exit_status::kFatalReport);
    EXPECT_EQ(pc.StdoutBytes(), "\r\nFar heap corrupt\r\n");
  }
  {  // after the child: no location, no pause
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetStdout(sim::Stream::kFile);
    pc.SetChild([&pc](Machine&, const sim::ExecCall&) {
      pc.SetArenaDestroyed(true);
      return 0;
    });
    g_command = "x";
    EXPECT_EQ(Start(pc, RunOneCommand), exit_status::kFatalReport);
    EXPECT_EQ(pc.StdoutBytes(), "before\r\n\r\nDOS memory-arena error\r\n");
  }
}

TEST_F(ProgramStartTest, MemoryIsGivenBackForTheChildAndTakenAgain) {
  std::uint16_t during = 0;
  pc_.SetChild([&](Machine&, const sim::ExecCall&) {
    during = pc_.arena().BlockSize(pc_.arena().ProgramSegment());
    return 0;
  });
  g_command = "x";
  std::uint16_t before = 0;
  // Ask the arena after the start has grown the block: at the end.
  EXPECT_EQ(Start(pc_, RunOneCommand), 0);
  before = pc_.arena().BlockSize(pc_.arena().ProgramSegment());
  EXPECT_EQ(during, kCodeParagraphs + kDataInUseParagraphs);
  EXPECT_GT(before, during);
}

// On a machine that loaded the program's image (the DOS build's .COM, whose
// stack lies at the end of its image), the block keeps the whole image for
// the child, not the layout's figure.
TEST_F(ProgramStartTest, TheChildGetsTheMemoryAboveALoadedImage) {
  for (const std::uint16_t image : {std::uint16_t{0x0BB5}, std::uint16_t{0x0FFF}}) {
    sim::SimPc pc;
    pc.WriteFile("C:\\COMMAND.COM", "");
    pc.SetImageParagraphs(image);
    std::uint16_t during = 0;
    pc.SetChild([&](Machine&, const sim::ExecCall&) {
      during = pc.arena().BlockSize(pc.arena().ProgramSegment());
      return 0;
    });
    g_command = "x";
    EXPECT_EQ(Start(pc, RunOneCommand), 0);
    EXPECT_EQ(during, image);
    EXPECT_GT(pc.arena().BlockSize(pc.arena().ProgramSegment()), image);
  }
}

// A loaded image that DOS gave a block smaller than the layout's code and
// data area, with nothing free above it: the image is all the start needs.
TEST_F(ProgramStartTest, ABlockThatHoldsTheLoadedImageIsEnough) {
  sim::SimSettings settings;
  settings.program_paragraphs = 0x0C80;
  sim::SimPc pc(settings);
  (void)pc.arena().Allocate(pc.arena().LargestFree());
  pc.SetStdout(sim::Stream::kFile);
  pc.SetImageParagraphs(0x0BB5);
  EXPECT_EQ(Start(pc, EndAtOnce), 0);
  EXPECT_EQ(pc.StdoutBytes(), "");
  EXPECT_EQ(pc.arena().BlockSize(pc.arena().ProgramSegment()), 0x0C80);
}

}  // namespace
}  // namespace kelm
