// kelm-command on the simulated PC: COPY to the printer, to devices and to
// disk files with its messages and exit status, printer faults, the other
// commands, and the prompt loop on redirected input and on the console.
#include "command/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command/copy.h"
#include "platform/sim/sim_pc.h"
#include "tests/support/forwarding_files.h"

namespace kelm {
namespace {

using sim::SimPc;
using sim::SimSettings;
using sim::Stream;

// A 26-byte setup file: the setup line of entry 6, then the bytes that a
// text-mode copy would change or stop at (NUL, Ctrl-Z, FFh, a lone CR).
constexpr char kSetupBytes[] = "\x1b&l2a1O\x1b(s0p16.67h8.5v0T\r\n\x00\x1a\xff\r";
const std::string kSetup(kSetupBytes, sizeof kSetupBytes - 1);

const char kCopied[] = "        1 file(s) copied\r\n";
const char kNoneCopied[] = "        0 file(s) copied\r\n";

// Every byte value several times over, longer than one 512-byte block.
std::string AllBytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  return bytes;
}

struct Outcome {
  int status = 0;
  std::vector<int> open_handles;   // the interpreter's own, when it returned
  bool vector_given_back = false;  // vector 24h as it found it
};

// Runs the interpreter as the process the system started, as the host main
// does: CommandMain, then Terminate with its status.
Outcome RunInterpreter(SimPc& pc) {
  Outcome outcome;
  outcome.status = pc.RunProgram([&](Machine& machine) {
    FarPtr before = machine.system.GetVector(kCriticalErrorVector);
    int status = CommandMain(machine);
    outcome.open_handles = pc.OpenHandles();
    outcome.vector_given_back = machine.system.GetVector(kCriticalErrorVector) == before;
    machine.system.Terminate(static_cast<std::uint8_t>(status));
  });
  return outcome;
}

SimSettings WithTail(const std::string& tail) {
  SimSettings settings;
  settings.command_tail = tail;
  return settings;
}

// The utility's own command tail, as it hands it over.
constexpr char kUtilityTail[] = "/C Copy c:\\format.rpt LPT1:";

TEST(CommandTail, UtilityTailReachesTheInterpreterAsDosBuildsIt) {
  SimPc pc(WithTail(kUtilityTail));
  const Byte* tail = pc.CommandTail();
  ASSERT_EQ(tail[0], 27);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 1), 27), kUtilityTail);
  EXPECT_EQ(tail[28], '\r');
}

struct TailCase {
  const char* tail;
  std::optional<std::uint8_t> printer_fault;
  int status;
  std::string out;      // standard output, exactly
  std::string printer;  // the bytes that reached LPT1
};

TEST(Command, TailsWithTheSetupFileOnDriveC) {
  const std::string file_not_found =
      std::string("File not found - c:\\missing.rpt\r\n") + kNoneCopied;
  auto lpt1_failed = [](const char* reason) {
    return std::string("Unable to write to LPT1: - ") + reason + "\r\n" + kNoneCopied;
  };
  const TailCase cases[] = {
      {kUtilityTail, std::nullopt, 0, kCopied, kSetup},
      {"/c copy C:\\FORMAT.RPT prn", std::nullopt, 0, kCopied, kSetup},
      {"/C\tcOpY \t c:\\format.rpt  lpt1 ", std::nullopt, 0, kCopied, kSetup},
      {"  /C COPY /B c:\\format.rpt/V Lpt1:", std::nullopt, 0, kCopied, kSetup},
      {"/CCOPY c:\\format.rpt LPT1:", std::nullopt, 0, kCopied, kSetup},
      {"/C Copy c:\\format.rpt NUL", std::nullopt, 0, kCopied, ""},
      {"/C Copy format.rpt nul:", std::nullopt, 0, kCopied, ""},  // the current directory
      {"/C Copy c:\\missing.rpt LPT1:", std::nullopt, 1, file_not_found, ""},
      {"/C Copy c:\\nodir\\missing.rpt LPT1:", std::nullopt, 1,
       std::string("File not found - c:\\nodir\\missing.rpt\r\n") + kNoneCopied, ""},
      {kUtilityTail, fault::kNotReady, 1, lpt1_failed("Device not ready"), ""},
      {kUtilityTail, fault::kOutOfPaper, 1, lpt1_failed("Out of paper"), ""},
      {kUtilityTail, fault::kWriteFault, 1, lpt1_failed("Write fault"), ""},
      {"/C copy c:\\format.rpt prn", fault::kOutOfPaper, 1,
       std::string("Unable to write to prn - Out of paper\r\n") + kNoneCopied, ""},
      // Ports with nothing behind them, and a device in a missing folder.
      {"/C copy c:\\format.rpt lpt2:", std::nullopt, 1,
       std::string("Unable to write to lpt2: - Device not ready\r\n") + kNoneCopied, ""},
      {"/C copy c:\\format.rpt COM1", std::nullopt, 1,
       std::string("Unable to write to COM1 - Device not ready\r\n") + kNoneCopied, ""},
      {"/C copy c:\\format.rpt c:\\nodir\\nul", std::nullopt, 1,
       std::string("Unable to write to c:\\nodir\\nul - Path not found\r\n") + kNoneCopied, ""},
      {"/C copy c:\\format.rpt C:\\Format.Rpt", std::nullopt, 1,
       std::string("File cannot be copied onto itself\r\n") + kNoneCopied, ""},
      {"/C DIR", std::nullopt, 1, "Bad command or file name\r\n", ""},
      {"/C COPYX a b", std::nullopt, 1, "Bad command or file name\r\n", ""},
      {"/C EXIT", std::nullopt, 0, "", ""},
      {"/C exit now", std::nullopt, 0, "", ""},
      {"/C", std::nullopt, 0, "", ""},
      {"/C COPY c:\\format.rpt", std::nullopt, 1, "Required parameter missing\r\n", ""},
      {"/C COPY", std::nullopt, 1, "Required parameter missing\r\n", ""},
      {"/C COPY c:\\format.rpt lpt1 prn", std::nullopt, 1, "Too many parameters - prn\r\n", ""},
      {"/C COPY /Q c:\\format.rpt lpt1", std::nullopt, 1, "Invalid switch - /Q\r\n", ""},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(std::string("tail \"") + c.tail + "\"");
    SimPc pc(WithTail(c.tail));
    pc.SetStdout(Stream::kFile);
    // Input not from the console: a device fault is not offered again.
    pc.SetStdin(Stream::kFile);
    pc.WriteFile("C:\\FORMAT.RPT", kSetup);
    pc.SetPrinterFault(c.printer_fault);
    Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(pc.StdoutBytes(), c.out);
    EXPECT_EQ(pc.PrinterBytes(), c.printer);
    EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), kSetup);  // a source never changes
    EXPECT_TRUE(outcome.open_handles.empty());
    EXPECT_TRUE(outcome.vector_given_back);
    EXPECT_EQ(pc.DirectoryEntries("C:\\"), std::vector<std::string>{"FORMAT.RPT"});
    if (c.printer_fault) {
      // The fault reached the interpreter's handler, which let the request
      // fail: nobody was asked to abort or retry.
      EXPECT_GE(pc.Fired(sim::Fault::kPrinter), 1);
      ASSERT_FALSE(pc.CriticalErrors().empty());
      EXPECT_FALSE(pc.CriticalErrors().front().disk);
      EXPECT_EQ(pc.CriticalErrors().front().code, *c.printer_fault);
    }
  }
}

TEST(Command, CopyToLpt1SwitchesTheDeviceToRawMode) {
  SimPc pc(WithTail(kUtilityTail));
  pc.SetStdout(Stream::kFile);
  pc.WriteFile("C:\\FORMAT.RPT", kSetup);
  ASSERT_EQ(RunInterpreter(pc).status, 0);
  EXPECT_EQ(pc.PrinterBytes(), kSetup);
  // The device is known by its information word (an opening for reading,
  // closed again), then opened by its bare name, write-only, set to raw
  // mode, and the bytes go to that handle.
  EXPECT_EQ(pc.CallsStartingWith("Open(LPT1,0)").size(), 1u);
  std::vector<std::string> set = pc.CallsStartingWith("SetDeviceInfo(");
  ASSERT_EQ(set.size(), 1u);
  unsigned handle = 0;
  unsigned info = 0;
  ASSERT_EQ(std::sscanf(set[0].c_str(), "SetDeviceInfo(%u,0x%x)", &handle, &info), 2) << set[0];
  EXPECT_NE(info & device_info::kRaw, 0u) << set[0];
  EXPECT_EQ(pc.CallsStartingWith("Open(LPT1,1)").size(), 1u);
  EXPECT_EQ(pc.CallsStartingWith("Write(" + std::to_string(handle) + "," +
                                 std::to_string(kSetup.size()) + ")")
                .size(),
            1u);
  EXPECT_EQ(pc.CallsStartingWith("Close(" + std::to_string(handle) + ")").size(), 2u);
}

// COPY knows a device by its information word, not by a list of names of
// its own: a device name with an extension or behind a path, and a port,
// are devices (set to raw mode, a fault reported as a device's); a disk
// file is not.
TEST(Command, CopyKnowsADeviceByItsInformationWord) {
  struct DestinationCase {
    const char* destination;
    int status;
    std::string out;
    std::size_t raw_sets;
  };
  const DestinationCase cases[] = {
      {"NUL.TXT", 0, kCopied, 1},
      {"c:\\nul", 0, kCopied, 1},
      {"Aux:", 1, std::string("Unable to write to Aux: - Device not ready\r\n") + kNoneCopied, 1},
      {"NOTES.TXT", 0, kCopied, 0},
  };
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(c.destination);
    SimPc pc(WithTail(std::string("/C copy c:\\format.rpt ") + c.destination));
    pc.SetStdin(Stream::kFile, "");
    pc.SetStdout(Stream::kFile);
    pc.WriteFile("C:\\FORMAT.RPT", kSetup);
    const Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(pc.StdoutBytes(), c.out);
    EXPECT_EQ(pc.CallsStartingWith("SetDeviceInfo(").size(), c.raw_sets);
    EXPECT_TRUE(outcome.open_handles.empty());
  }
}

// Copies to disk files: several blocks, replacing a longer file, a full disk.
TEST(Command, CopyToDiskFiles) {
  const std::string big = AllBytes(1300);
  {
    SimPc pc(WithTail("/C COPY C:\\DATA.BIN C:\\OUT\\COPY.BIN"));
    pc.SetStdout(Stream::kFile);
    pc.WriteFile("C:\\DATA.BIN", big);
    pc.WriteFile("C:\\OUT\\COPY.BIN", std::string(5000, 'x'));
    Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(pc.StdoutBytes(), kCopied);
    EXPECT_EQ(pc.FileBytes("C:\\OUT\\COPY.BIN"), big);
    EXPECT_TRUE(outcome.open_handles.empty());
  }
  {
    SimPc pc(WithTail("/C COPY C:\\DATA.BIN C:\\COPY.BIN"));
    pc.SetStdout(Stream::kFile);
    pc.WriteFile("C:\\DATA.BIN", big);
    pc.SetDiskFullAfter('C', 700);
    Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(
        pc.StdoutBytes(),
        std::string("Unable to write to C:\\COPY.BIN - Insufficient disk space\r\n") + kNoneCopied);
    EXPECT_GE(pc.Fired(sim::Fault::kDiskFull), 1);
    EXPECT_TRUE(outcome.open_handles.empty());
  }
  {
    // A destination that cannot be made names itself and the reason.
    SimPc pc(WithTail("/C COPY C:\\DATA.BIN C:\\RO.BIN"));
    pc.SetStdout(Stream::kFile);
    pc.WriteFile("C:\\DATA.BIN", big);
    pc.WriteFile("C:\\RO.BIN", "keep");
    pc.SetReadOnly("C:\\RO.BIN");
    Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(pc.StdoutBytes(),
              std::string("Unable to write to C:\\RO.BIN - Access denied\r\n") + kNoneCopied);
    EXPECT_EQ(pc.FileBytes("C:\\RO.BIN"), "keep");
    EXPECT_TRUE(outcome.open_handles.empty());
  }
}

// A file moves through the free memory of the interpreter's block, in
// requests of the largest power-of-two number of sectors it holds (at most
// 32 KB), to a disk file and to the printer alike; with less than two
// sectors free, through COPY's own 512-byte block.
TEST(Command, CopyMovesAFileInRequestsAsLargeAsFreeMemory) {
  struct BufferCase {
    const char* name;
    std::uint16_t block;  // the program's block, in paragraphs (0: all memory)
    std::uint16_t image;  // the image's paragraphs in it
    std::uint32_t request;
  };
  const BufferCase cases[] = {
      {"all memory", 0, 0, 0x8000},
      {"64 KB block, image of 40 KB", 0x1000, 0x0A00, 0x4000},
      {"1.7 KB past the image", 0x1000, 0x0F90, 0x0400},
      {"less than two sectors", 0x1000, 0x0FD0, 512},
  };
  const std::string big = AllBytes(200000);
  for (const BufferCase& c : cases) {
    for (const char* destination : {"C:\\COPY.BIN", "LPT1"}) {
      SCOPED_TRACE(std::string(c.name) + " to " + destination);
      SimSettings settings = WithTail(std::string("/C COPY C:\\DATA.BIN ") + destination);
      settings.program_paragraphs = c.block;
      SimPc pc(settings);
      pc.SetImageParagraphs(c.image);
      pc.SetStdout(Stream::kFile);
      pc.WriteFile("C:\\DATA.BIN", big);
      ASSERT_EQ(RunInterpreter(pc).status, 0);
      EXPECT_EQ(
          std::string(destination) == "LPT1" ? pc.PrinterBytes() : pc.FileBytes("C:\\COPY.BIN"),
          big);
      // Reads of the source (handle 5) and writes of the destination (6).
      std::vector<std::uint32_t> reads;
      std::vector<std::uint32_t> writes;
      for (const std::string& call : pc.Calls()) {
        unsigned handle = 0;
        unsigned count = 0;
        if (std::sscanf(call.c_str(), "Read(%u,%u)", &handle, &count) == 2 && handle == 5) {
          reads.push_back(count);
        }
        if (std::sscanf(call.c_str(), "Write(%u,%u)", &handle, &count) == 2 && handle == 6) {
          writes.push_back(count);
        }
      }
      const std::size_t whole = big.size() / c.request;
      ASSERT_EQ(reads.size(), whole + 2);  // the rest, then the end
      for (std::uint32_t count : reads) EXPECT_EQ(count, c.request);
      ASSERT_EQ(writes.size(), whole + 1);
      for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(writes[i], c.request);
      EXPECT_EQ(writes[whole], big.size() % c.request);
    }
  }
}

// Two spellings of one file, one of them relative to the current directory,
// are refused before the destination is made (which would empty the source).
TEST(Command, CopyOntoItselfThroughTheCurrentDirectory) {
  SimPc pc(WithTail("/C copy C:\\WORK\\NOTES.TXT notes.txt"));
  pc.SetStdout(Stream::kFile);
  pc.WriteFile("C:\\WORK\\NOTES.TXT", "notes");
  pc.SetCurrentDirectory('C', "WORK");
  EXPECT_EQ(RunInterpreter(pc).status, 1);
  EXPECT_EQ(pc.StdoutBytes(), std::string("File cannot be copied onto itself\r\n") + kNoneCopied);
  EXPECT_EQ(pc.FileBytes("C:\\WORK\\NOTES.TXT"), "notes");
}

// Every name of the source is refused as the destination before the
// destination is made: another spelling, "." and "..", a name folded to
// 8.3, another letter case.
TEST(Command, CopyOntoItselfByAnyNameOfTheFile) {
  for (const char* destination :
       {"C:\\.\\NOTES.TXT", "C:\\WORK\\..\\NOTES.TXT", "C:\\NOTES.TXTX", "c:\\notes.txt",
        "\\NOTES.TXT", "C:\\NOTESNOTES.TXT\\..\\NOTES.TXT"}) {
    SimPc pc(WithTail(std::string("/C copy C:\\NOTES.TXT ") + destination));
    pc.SetStdout(Stream::kFile);
    pc.WriteFile("C:\\NOTES.TXT", "notes");
    pc.WriteFile("C:\\WORK\\OTHER.TXT", "other");
    EXPECT_EQ(RunInterpreter(pc).status, 1) << destination;
    EXPECT_EQ(pc.StdoutBytes(), std::string("File cannot be copied onto itself\r\n") + kNoneCopied)
        << destination;
    EXPECT_EQ(pc.FileBytes("C:\\NOTES.TXT"), "notes") << destination;
  }
}

// A system without canonical names (DOS 2: the function refused, or
// answered without a name) has the full forms of the names compared: the
// same file by another spelling is still refused, another file is copied.
TEST(Command, CopyOntoItselfWithoutCanonicalNamesComparesTheFullNames) {
  class WithoutTrueName final : public test::ForwardingFiles {
   public:
    WithoutTrueName(Files& target, bool refused) : ForwardingFiles(target), refused_(refused) {}
    DosResult TrueName(const char*, char (&name)[kMaxPath]) override {
      DosResult result;
      if (refused_) result.error = dos::kInvalidFunction;
      (void)name;  // DOS 2 leaves the buffer as it was
      return result;
    }

   private:
    bool refused_;
  };
  for (const bool refused : {true, false}) {
    for (const char* destination : {"notes.txt", "OTHER.TXT"}) {
      SCOPED_TRACE(std::string(refused ? "refused, " : "no name, ") + destination);
      SimPc pc(WithTail(std::string("/C copy C:\\WORK\\NOTES.TXT ") + destination));
      pc.SetStdout(Stream::kFile);
      pc.WriteFile("C:\\WORK\\NOTES.TXT", "notes");
      pc.SetCurrentDirectory('C', "WORK");
      const bool onto_itself = destination[0] == 'n';
      const int status = pc.RunProgram([&](Machine& machine) {
        WithoutTrueName files(machine.files, refused);
        Machine dos2{files, machine.video, machine.keyboard, machine.system};
        machine.system.Terminate(static_cast<std::uint8_t>(CommandMain(dos2)));
      });
      EXPECT_EQ(status, onto_itself ? 1 : 0);
      EXPECT_EQ(pc.StdoutBytes(),
                onto_itself ? std::string("File cannot be copied onto itself\r\n") + kNoneCopied
                            : std::string(kCopied));
      EXPECT_EQ(pc.FileBytes("C:\\WORK\\NOTES.TXT"), "notes");
    }
  }
}

struct SessionCase {
  const char* name;
  std::string input;  // redirected standard input
  int status;
  std::string out;
  std::string printer;
};

TEST(Command, EmptyTailReadsCommandsFromRedirectedInput) {
  const SessionCase cases[] = {
      {"exit", "EXIT\r\n", 0, "C:\\>EXIT\r\n", ""},
      {"exit without a line end", "exit", 0, "C:\\>exit\r\n", ""},
      {"end of input", "", 0, "C:\\>\r\n", ""},
      {"copy, then end of input", "copy c:\\format.rpt lpt1\r\n", 0,
       std::string("C:\\>copy c:\\format.rpt lpt1\r\n") + kCopied + "\r\nC:\\>\r\n", kSetup},
      {"LF line ends, blank lines, an unknown command",
       "\n  \ndir\ncopy c:\\format.rpt lpt1\nexit\ncopy c:\\format.rpt lpt1\n", 0,
       std::string("C:\\>\r\nC:\\>  \r\nC:\\>dir\r\nBad command or file name\r\n\r\n") +
           "C:\\>copy c:\\format.rpt lpt1\r\n" + kCopied + "\r\nC:\\>exit\r\n",
       kSetup},
      {"Ctrl-Z ends the input",
       "copy c:\\format.rpt lpt1\r\n\x1a"
       "copy c:\\format.rpt lpt1\r\n",
       0, std::string("C:\\>copy c:\\format.rpt lpt1\r\n") + kCopied + "\r\nC:\\>\r\n", kSetup},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimPc pc;  // an empty tail
    pc.SetStdin(Stream::kFile, c.input);
    pc.SetStdout(Stream::kFile);
    pc.WriteFile("C:\\FORMAT.RPT", kSetup);
    Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(pc.StdoutBytes(), c.out);
    EXPECT_EQ(pc.PrinterBytes(), c.printer);
    EXPECT_TRUE(outcome.open_handles.empty());
  }
}

TEST(Command, PromptShowsTheCurrentDirectory) {
  SimPc pc;
  pc.SetStdin(Stream::kFile, "exit\r\n");
  pc.SetStdout(Stream::kFile);
  pc.MakeDirectory("C:\\WORK\\SUB");
  pc.SetCurrentDirectory('C', "WORK\\SUB");
  EXPECT_EQ(RunInterpreter(pc).status, 0);
  EXPECT_EQ(pc.StdoutBytes(), "C:\\WORK\\SUB>exit\r\n");
}

// With the console as standard input the keys are read one by one and
// echoed: Backspace rubs out, Ctrl-C gives up the line, Esc starts it again.
TEST(Command, ConsoleInputIsEditedAndEchoed) {
  SimPc pc;
  pc.SetStdout(Stream::kFile);
  pc.PushKeys("dir\x03");
  pc.PushKeys("xyz\x1b");
  pc.PushKeys("EXQ\bIT\r");
  EXPECT_EQ(RunInterpreter(pc).status, 0);
  EXPECT_EQ(pc.StdoutBytes(), "C:\\>dir^C\r\nC:\\>xyz\\\r\nEXQ\b \bIT\r\n");
}

// COPY from CON at the console: the text typed up to Ctrl-Z (typed, or F6)
// and Enter reaches the destination without the Ctrl-Z, and only once it
// has ended; Ctrl-C or Ctrl-Break breaks the copy, and nothing reaches the
// destination. Each case then types EXIT at the prompt, which must come
// back.
TEST(Command, CopyFromTheConsoleEndsAtCtrlZAndBreaksAtCtrlC) {
  constexpr KeyCode kF6 = 0x4000;
  struct ConsoleCase {
    const char* name;
    std::vector<KeyCode> keys;  // after "copy con lpt1" and Enter
    int copied;                 // 1 when the copy ended with its count, 0 at the break
    std::string printer;
    std::string echo;  // the console read's echo of the typed text
  };
  auto keys = [](const std::string& text) {
    std::vector<KeyCode> list;
    for (char c : text) list.push_back(sim::KeyFor(c));
    return list;
  };
  auto join = [](std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const ConsoleCase cases[] = {
      {"Ctrl-Z on a line of its own", keys("hello\r\x1a\r"), 1, "hello\r\n", "hello\r\n^Z\r\n"},
      {"F6 after the text", join(keys("one\rtwo"), join({kF6}, keys("\r"))), 1, "one\r\ntwo",
       "one\r\ntwo^Z\r\n"},
      {"what follows Ctrl-Z on its line is left out",
       keys("a\x1a"
            "bc\r"),
       1, "a", "a^Zbc\r\n"},
      {"Backspace takes back a Ctrl-Z", keys("ab\x1a\bc\x1a\r"), 1, "abc", "ab^Z\b \b\b \bc^Z\r\n"},
      {"Ctrl-C", keys("hello\rwor\x03"), 0, "", "hello\r\nwor^C\r\n"},
      {"Ctrl-Break", join(keys("hello\r"), {kCtrlBreakKey}), 0, "", "hello\r\n^C\r\n"},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimPc pc;
    pc.SetStdout(Stream::kFile);
    pc.PushKeys("copy con lpt1\r");
    for (KeyCode key : c.keys) pc.PushKey(key);
    pc.PushKeys("exit\r");
    Outcome outcome = RunInterpreter(pc);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(pc.PrinterBytes(), c.printer);
    EXPECT_EQ(pc.ConsoleEcho(), c.echo);
    EXPECT_EQ(pc.StdoutBytes(), std::string("C:\\>copy con lpt1\r\n") +
                                    (c.copied == 1 ? kCopied : "") + "\r\nC:\\>exit\r\n");
    // Nothing at the break: the printer was never opened for writing.
    EXPECT_EQ(pc.CallsStartingWith("Open(lpt1,1)").size(), static_cast<std::size_t>(c.copied));
    EXPECT_TRUE(outcome.open_handles.empty());
  }
}

// COPY from CON to a disk file: the file is made only when the text ended,
// so the break leaves none; a text longer than COPY takes at once arrives
// whole.
TEST(Command, CopyFromTheConsoleToAFile) {
  {
    SimPc pc(WithTail("/C copy con c:\\notes.txt"));
    pc.SetStdout(Stream::kFile);
    pc.PushKeys("dear\rsir\x03");
    EXPECT_EQ(RunInterpreter(pc).status, 1);
    EXPECT_EQ(pc.StdoutBytes(), "");
    EXPECT_TRUE(pc.DirectoryEntries("C:\\").empty());
  }
  {
    SimPc pc(WithTail("/C copy con c:\\long.txt"));
    pc.SetStdout(Stream::kFile);
    std::string typed;
    std::string expected;
    for (std::size_t i = 0; expected.size() <= command::CopyCommand::kBlock; ++i) {
      const std::string line = std::string(60, static_cast<char>('a' + i % 26));
      typed += line + "\r";
      expected += line + "\r\n";
    }
    pc.PushKeys(typed + "\x1a\r");
    EXPECT_EQ(RunInterpreter(pc).status, 0);
    EXPECT_EQ(pc.StdoutBytes(), kCopied);
    EXPECT_EQ(pc.FileBytes("C:\\LONG.TXT"), expected);
  }
}

}  // namespace
}  // namespace kelm
