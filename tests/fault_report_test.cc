// The fatal report and the end after it on the simulated PC, one row per
// failure class and per notable case: the exact screen rows or standard
// output bytes, the setup file, the pause and the exit status. Then the
// addresses of the report, which must keep their form, stay the same from
// run to run and tell the call sites apart.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/format_utility.h"
#include "command/command.h"
#include "platform/sim/sim_pc.h"
#include "services/program.h"
#include "services/services.h"
#include "tests/support/program_fixture.h"

namespace kelm {
namespace {

// The report's location with the address written as SSSS:OOOO, which is
// what Normalize makes of every well-formed address.
const std::string kAt = " in module KELM     at address SSSS:OOOO";
// The pause prompt, kept in one place because the rows expect it as the last screen line of a
// paused end, while the test body also searches redirected output for it and requires that it is
// absent there.
const std::string kHitAnyKey = "Hit any key to return to system";

// Replaces each " at address " followed by four upper-case hexadecimal
// digits, ":" and four more with SSSS:OOOO. A malformed address (lower case,
// too few digits) is left as it is, so it fails the comparison.
std::string Normalize(const std::string& text) {
  // Being static, the pattern is compiled on the first call and reused by the later ones. It
  // carries the leading " at address " so that other hexadecimal text in an output is not touched.
  static const std::regex address(" at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(text, address, " at address SSSS:OOOO");
}

// What `text` shows, compared with `want`: with its addresses normalized
// when `want` names no address of its own.
std::string Shown(const std::string& text, const std::string& want) {
  // S and O are not hexadecimal digits, so a `want` built with kAt passes through Normalize
  // unchanged and the actual address is masked. A `want` with "0ABC:00F1" does change, so `text`
  // is then returned as it is and the digits themselves are compared.
  return Normalize(want) == want ? Normalize(text) : text;
}

// The machine of the program that runs, for the tiny test programs, which
// are plain functions.
sim::SimPc* g_pc = nullptr;

// The nine menu rows as the screen shows them, without line ends. What a case appends through Rows
// therefore starts on row 10, the row of the prompt.
std::vector<std::string> Menu() { return std::vector<std::string>(kMenu, kMenu + 9); }
// `first` is taken by value and extended as a copy, so a call such as Rows(Menu(), {...}) leaves
// nothing shared between the cases.
std::vector<std::string> Rows(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Once the critical-error handler has been entered, the printer is fine
// again (the operator put paper in), so that the report reaches it.
void FixPrinterAfterFirstFault(sim::SimPc& pc) {
  // Polls by scheduling itself again: each event looks once and, while no critical error is
  // recorded, sets up the next look. The lambda holds `pc` by reference, so the machine must
  // outlive its pending events, as the local SimPc of a run does.
  pc.Schedule(1, [&pc] {
    if (pc.CriticalErrors().empty()) {
      FixPrinterAfterFirstFault(pc);
    } else {
      // An empty optional takes the fault away, so writes to the printer after this point succeed.
      pc.SetPrinterFault(std::nullopt);
    }
  });
}

// Ctrl-Break arrives as soon as the first menu line is on the screen, so
// while the rest of the menu is drawn.
void CtrlBreakWhileTheMenuIsDrawn(sim::SimPc& pc) {
  pc.Schedule(1, [&pc] {
    // The member RowText counts rows from 0: row 0 holds the first menu line and row 8 the ninth.
    // Both conditions are needed, the first to know that drawing has begun and the second that it
    // has not finished.
    if (pc.RowText(0) == kMenu[0] && pc.RowText(8).empty()) {
      pc.PushKey(key::kCtrlBreak);
    } else {
      CtrlBreakWhileTheMenuIsDrawn(pc);
    }
  });
}

// Drive C: becomes write-protected once the call `call` has been made.
void WriteProtectAfter(sim::SimPc& pc, const std::string& call) {
  // `call` is captured by value because the event runs after this function has returned, when the
  // caller's string may be gone. Each new round passes the copy on.
  pc.Schedule(1, [&pc, call] {
    // The match is by prefix, so a case can name the start of a logged call, such as "Seek(5", and
    // leave out the remaining arguments.
    if (pc.CallsStartingWith(call).empty()) {
      WriteProtectAfter(pc, call);
    } else {
      pc.SetWriteProtected('C');
    }
  });
}

// Sends standard output to the printer with a fault already set, so the first write to it fails.
// With `transient` the fault goes away once it has been recorded and the report can be printed.
// Without it the report meets the same fault, which is how the case that expects two faults and
// empty output is made.
void PrinterOnStdout(sim::SimPc& pc, std::uint8_t code, bool transient) {
  pc.SetStdout(sim::Stream::kPrinter);
  pc.SetPrinterFault(code);
  if (transient) FixPrinterAfterFirstFault(pc);
}

// The menu as it reaches a redirected standard output.
std::string MenuBytes() {
  std::string bytes;
  // Covers the whole of kMenu and ends each line with CR LF. The prompt that follows has no line
  // end of its own, so the cases append kPrompt and the echoed text directly.
  for (const char* line : kMenu) bytes += std::string(line) + "\r\n";
  return bytes;
}

// One row of the table: how the machine is prepared, what runs on it and what must be true
// afterwards. The defaults describe a run of the utility that ends in a fatal report without a
// pause. For the optional members, unset means not checked, while an empty value is a real
// expectation: an empty `screen` requires 25 blank rows, and an empty `out` requires that nothing
// was written.
struct Case {
  const char* name;
  // Runs before the program starts and may be left empty. Keys it pushes come ahead of those in
  // `keys`, and events it schedules fire during the run.
  std::function<void(sim::SimPc&)> arrange;
  Program program = RunFormatUtility;
  // Pushed before the run starts, so a break character in here already waits behind the keys
  // before it.
  std::string keys;  // typed ahead
  // The screen rows from row 1 on, each exactly; every row after them is
  // empty. Not checked when unset.
  std::optional<std::vector<std::string>> screen;
  // Standard output (a file or PRN), exactly.
  std::optional<std::string> out;
  std::optional<std::string> setup;  // C:\FORMAT.RPT afterwards, "<none>" for none
  // True asks for exactly one pause and false for none, so a second pause fails the row too.
  bool pause = false;
  int status = exit_status::kFatalReport;
  bool handle_left_open = false;
  // Extra checks, called last and after the program has ended, so they see the complete call log
  // and the final cursor.
  std::function<void(const sim::SimPc&)> also;
  // The test body overrides break_check in its copy of this, so setting that member in a row has
  // no effect.
  sim::SimSettings settings = {};
};

// The minor version is a plain number and not a decimal fraction: DOS 2.10 is Dos(2, 10). Dos(2,
// 9) is therefore older than 2.10 and is refused at the start, although 9 may look larger than 1.
sim::SimSettings Dos(std::uint8_t major, std::uint8_t minor) {
  sim::SimSettings settings;
  settings.version = {major, minor};
  return settings;
}

// How often the keyboard was emptied and a key read for the pause.
int Pauses(const sim::SimPc& pc) {
  // Counts log entries of the one call that both empties the keyboard and reads the key, so
  // ordinary input is not mistaken for a pause.
  return static_cast<int>(pc.CallsStartingWith("FlushAndReadKey()").size());
}

// Position of the first logged call that starts with `prefix`, used to check the order of calls.
// Without a match it returns calls.size(), which is past every real index, so
// EXPECT_LT(IndexOf(a), IndexOf(b)) can hold only if `a` was really called.
std::size_t IndexOf(const sim::SimPc& pc, const std::string& prefix) {
  const std::vector<std::string>& calls = pc.Calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A logged call shorter than the prefix compares as different, so no length check is needed
    // here.
    if (calls[i].compare(0, prefix.size(), prefix) == 0) return i;
  }
  return calls.size();
}

// The count is exact: a handler entered again while the files are closed or the report is written
// shows up as an extra fault.
void ExpectFaults(const sim::SimPc& pc, std::size_t count) {
  EXPECT_EQ(pc.CriticalErrors().size(), count);
}

// Each row names only what it sets; GCC warns about every member a
// designated initializer leaves to its default, which is the point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const Case kCases[] = {
    // --- The classes.
    {.name = "numbered error with location and pause",
     .program =
         [](Services& s) {
           // An explicit call site gives the report a known address. The leading zeros in 0ABC and
           // 00F1 show that both halves are padded to four digits.
           s.FatalError(53, CallSite{0x0ABC, 0x00F1});
         },
     .screen =
         std::vector<std::string>{"", "File not found in module KELM     at address 0ABC:00F1", "",
                                  kHitAnyKey},
     .pause = true,
     .also =
         [](const sim::SimPc& pc) {
           // After the key the cursor stands at the start of the next row.
           EXPECT_EQ(pc.Cursor().row, 4);
           EXPECT_EQ(pc.Cursor().column, 0);
           // The wait, then the keyboard emptied and one key read with no
           // echo, then the line end.
           const std::size_t hit = IndexOf(pc, "Console(\"\\r\\nHit any key");
           // Only the start of the call is matched, so the length of the wait can change without
           // breaking the order check.
           const std::size_t delay = IndexOf(pc, "Delay(");
           const std::size_t key = IndexOf(pc, "FlushAndReadKey()");
           EXPECT_LT(hit, delay);
           EXPECT_LT(delay, key);
           // Guards the index on the next line. If no key was read, `key` equals Calls().size(),
           // so key + 1 is too large and the assertion leaves the lambda before the access.
           ASSERT_LT(key + 1, pc.Calls().size());
           EXPECT_EQ(pc.Calls()[key + 1], "Console(\"\\r\\n\")");
           // Requires that time was really spent: a delay of 0 milliseconds would satisfy the
           // order checks above but not this one.
           EXPECT_GT(pc.DelayedMilliseconds(), 0u);
         }},
    {.name = "numbered error on a redirected standard output: exact bytes, no pause",
     .arrange = [](sim::SimPc& pc) { pc.SetStdout(sim::Stream::kFile); },
     .program =
         [](Services& s) {
           // The address uses each of the letters A to F, so a report that printed any of them in
           // lower case would not match the expected bytes.
           s.FatalError(53, CallSite{0xFEDC, 0xBA09});
         },
     .screen = std::vector<std::string>{},
     .out = "\r\nFile not found in module KELM     at address FEDC:BA09\r\n"},
    {.name = "a number without a row is Unprintable error",
     .program = [](Services& s) { s.FatalError(1); },
     .screen = std::vector<std::string>{"", "Unprintable error" + kAt, "", kHitAnyKey},
     .pause = true},
    {.name = "unnumbered error: location and pause",
     .program = [](Services& s) { s.FatalError(Unnumbered::kOutOfStackSpace); },
     .screen = std::vector<std::string>{"", "Out of stack space" + kAt, "", kHitAnyKey},
     .pause = true},
    {.name = "start-up failure under DOS 2.00: no location, no pause",
     .arrange = [](sim::SimPc& pc) { pc.SetStdout(sim::Stream::kFile); },
     .out = "\r\nRequires DOS 2.10 or later\r\n",
     .setup = "<none>",
     .settings = Dos(2, 0)},
    {.name = "start-up failure under DOS 2.00 on the screen",
     .screen = std::vector<std::string>{"", "Requires DOS 2.10 or later"},
     .setup = "<none>",
     .settings = Dos(2, 9)},
    {.name = "start-up class after the start: still no location and no pause",
     .program = [](Services& s) { s.FatalError(Unnumbered::kDosMemoryArenaError); },
     .screen = std::vector<std::string>{"", "DOS memory-arena error"}},
    {.name = "low-level failure: two lines, no pause, status 255, files closed",
     .arrange = [](sim::SimPc& pc) { pc.SetStdout(sim::Stream::kFile); },
     .program =
         [](Services& s) {
           // The text goes to file 1, selected as the output, and not to standard output, so "abc"
           // is missing from `out`. It must be in LOW.TXT at the end, which shows that even this
           // abrupt end does not lose what was printed to an open file.
           s.OpenForOutput("C:\\LOW.TXT", 1);
           s.SelectOutputFile(1);
           s.PrintText("abc");
           s.LowLevelFailure(LowLevel::kFloatingPointNotLoaded);
         },
     .out = "\r\nrun-time error R6002\r\n- floating point not loaded\r\n",
     .status = exit_status::kLowLevel,
     .also = [](const sim::SimPc& pc) { EXPECT_EQ(pc.FileBytes("C:\\LOW.TXT"), "abc"); }},
    {.name = "low-level failure on the screen",
     .program = [](Services& s) { s.LowLevelFailure(LowLevel::kIntegerDivideByZero); },
     .screen = std::vector<std::string>{"", "run-time error R6003", "- integer divide by 0"},
     .status = exit_status::kLowLevel},

    // --- Breaks.
    {.name = "Ctrl-C after the digit 2: *Break* after it, the pause, the file emptied",
     .arrange = [](sim::SimPc& pc) { pc.WriteFile("C:\\FORMAT.RPT", "old contents"); },
     .keys = "2\x03"
             "9\r",  // typed after the break: discarded
     .screen = Rows(Menu(), {std::string(kPrompt) + "2*Break*", kHitAnyKey}),
     .setup = "",
     .pause = true,
     .status = exit_status::kBreak,
     .also =
         [](const sim::SimPc& pc) {
           // Cursor rows count from 0: nine menu rows, the prompt's row and the pause's row fill 0
           // to 10, so the line end after the key leaves the cursor on 11.
           EXPECT_EQ(pc.Cursor().row, 11);
           EXPECT_EQ(pc.Cursor().column, 0);
           // Nothing is left over: the "9" and CR typed after the break were discarded, and the
           // key scheduled for the pause was read by it.
           EXPECT_EQ(pc.KeysWaiting(), 0u);
           // The keys after the break are flushed before "*Break*" shows.
           EXPECT_LT(IndexOf(pc, "FlushKeyboard()"), IndexOf(pc, "Console(\"*Break*"));
         }},
    {.name = "Ctrl-Break while the menu is drawn takes effect at the prompt",
     .arrange = CtrlBreakWhileTheMenuIsDrawn,
     .screen = Rows(Menu(), {std::string(kPrompt) + "*Break*", kHitAnyKey}),
     .setup = "",
     .pause = true,
     .status = exit_status::kBreak},
    {.name = "break with standard output redirected: *Break* last, no line end, no pause",
     .arrange =
         [](sim::SimPc& pc) {
           pc.SetStdout(sim::Stream::kFile);
           pc.WriteFile("C:\\FORMAT.RPT", "old");
         },
     .keys = "2\x03",
     .out = MenuBytes() + kPrompt + "*Break*",
     .setup = "",
     .status = exit_status::kBreak},
    {.name = "byte 3 in redirected input is a break, with no pause",
     .arrange = [](sim::SimPc& pc) { pc.SetStdin(sim::Stream::kFile, "2\x03"); },
     .screen = Rows(Menu(), {std::string(kPrompt) + "2*Break*"}),
     .setup = "",
     .status = exit_status::kBreak},
    {.name = "a failure while the files are closed after a break: reported, one pause",
     .arrange =
         [](sim::SimPc& pc) {
           pc.WriteFile("C:\\FORMAT.RPT", "old");
           pc.PushKeys("2");
           // Late enough that the "2" has been echoed and the program waits at the prompt, and
           // before the key scheduled at 2'000'000'000 that ends the pause. The drive was still
           // writable when the setup file was opened, so the first failure comes when the break
           // closes the files. That failure replaces the break's exit status with the one of a
           // fatal report.
           pc.Schedule(1'000'000'000, [&pc] {
             pc.SetWriteProtected('C');
             pc.PushKey(key::kCtrlC);
           });
         },
     .screen = Rows(Menu(),
                    {std::string(kPrompt) + "2*Break*", "Permission denied" + kAt, "", kHitAnyKey}),
     .setup = "old",  // the cut was refused
     .pause = true,
     .also = [](const sim::SimPc& pc) { ExpectFaults(pc, 1); }},

    // --- Failures of the utility's services.
    {.name = "redirected input ends before a CR: Input past end of file, no pause",
     .arrange = [](sim::SimPc& pc) { pc.SetStdin(sim::Stream::kFile, "2"); },
     .screen = Rows(Menu(), {std::string(kPrompt) + "2", "Input past end of file" + kAt}),
     .setup = ""},
    {.name = "input ends with the prompt's row full: the report on the next row, none empty",
     .arrange = [](sim::SimPc& pc) { pc.SetStdin(sim::Stream::kFile, std::string(52, 'x')); },
     .screen = Rows(Menu(),
                    {std::string(kPrompt) + std::string(52, 'x'), "Input past end of file" + kAt}),
     .setup = ""},
    {.name = "Ctrl-C with the prompt's row full: *Break* wraps to the next row",
     .keys = std::string(52, 'x') + "\x03",
     .screen = Rows(Menu(), {std::string(kPrompt) + std::string(52, 'x'), "*Break*", kHitAnyKey}),
     .setup = "",
     .pause = true,
     .status = exit_status::kBreak},
    {.name = "both redirected, input ends before a CR: exact bytes",
     .arrange =
         [](sim::SimPc& pc) {
           pc.SetStdin(sim::Stream::kFile, "2");
           pc.SetStdout(sim::Stream::kFile);
         },
     .out = MenuBytes() + kPrompt + "\r\nInput past end of file" + kAt + "\r\n",
     .setup = ""},
    {.name = "a read-only setup file: the report on the cleared screen before the menu",
     .arrange =
         [](sim::SimPc& pc) {
           // Old text on the sixth row. The expected screen has that row blank, so the row also
           // proves that the screen is cleared before the setup file is opened and the failure
           // reported.
           pc.PutText(5, 0, "left by the shell");
           pc.WriteFile("C:\\FORMAT.RPT", "old");
           pc.SetReadOnly("C:\\FORMAT.RPT");
         },
     .screen = std::vector<std::string>{"", "Path/File access error" + kAt, "", kHitAnyKey},
     .setup = "old",
     .pause = true},
    {.name = "a full disk: Disk full when the setup file is closed",
     .arrange = [](sim::SimPc& pc) { pc.SetDiskFullAfter('C', 0); },
     .keys = "1\r",
     .screen = Rows(Menu(), {std::string(kPrompt) + "1", "", "Disk full" + kAt, "", kHitAnyKey}),
     .setup = "",
     .pause = true},
    {.name = "a refused move to the end (63): reported once, the file closed without a retry",
     .arrange = [](sim::SimPc& pc) { pc.SetSeekError(dos::kInvalidFunction); },
     .keys = "1\r",
     .screen =
         Rows(Menu(), {std::string(kPrompt) + "1", "", "Bad record number" + kAt, "", kHitAnyKey}),
     .setup = kSetupLines[0],
     .pause = true,
     .also =
         [](const sim::SimPc& pc) {
           // A second Seek( entry would mean that closing the file after the report tried the
           // refused move again.
           EXPECT_EQ(pc.CallsStartingWith("Seek(").size(), 1u);
           EXPECT_EQ(pc.CallsStartingWith("Console(\"\\r\\nBad record").size(), 1u);
         }},
    {.name = "a fault when the written setup file is closed: one report, the file dropped",
     .arrange = [](sim::SimPc& pc) { WriteProtectAfter(pc, "Seek(5"); },
     .keys = "1\r",
     .screen =
         Rows(Menu(), {std::string(kPrompt) + "1", "", "Permission denied" + kAt, "", kHitAnyKey}),
     .setup = kSetupLines[0],
     .pause = true,
     // The drive refuses every close of it, and the close lets the handle
     // go all the same, as DOS's does.
     .handle_left_open = false,
     .also =
         [](const sim::SimPc& pc) {
           // Closing the files at the end of a report can fail just like the close that caused it.
           // One report and, below, one drive reset show that the later failure is not reported in
           // turn.
           EXPECT_EQ(pc.CallsStartingWith("Console(\"\\r\\nPermission").size(), 1u);
           EXPECT_EQ(pc.CallsStartingWith("ResetDrives()").size(), 1u);
         }},
    {.name = "an interpreter that cannot be found: two empty rows before the report",
     .arrange = [](sim::SimPc& pc) { pc.SetExecError(dos::kFileNotFound); },
     .keys = "1\r",
     .screen = Rows(Menu(), {std::string(kPrompt) + "1", "Now printing file...", "", "",
                             "Illegal function call" + kAt, "", kHitAnyKey}),
     .setup = kSetupLines[0],
     .pause = true},
    {.name = "too little memory for the interpreter: Out of memory",
     .arrange = [](sim::SimPc& pc) { pc.SetExecError(dos::kNotEnoughMemory); },
     .keys = "1\r",
     .screen = Rows(Menu(), {std::string(kPrompt) + "1", "Now printing file...", "", "",
                             "Out of memory" + kAt, "", kHitAnyKey}),
     .setup = kSetupLines[0],
     .pause = true},

    // --- The critical-error rules, in their order.
    {.name = "rule 1: a sharing violation reported by the fault is 70",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, 0x0D, true); },  // extended error 32
     .out = "\r\nPermission denied" + kAt + "\r\n",
     .setup = ""},
    {.name = "rule 1: a lock violation reported by the fault is 70",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, 0x0E, true); },  // extended error 33
     .out = "\r\nPermission denied" + kAt + "\r\n",
     .setup = ""},
    {.name = "rule 1 asks for the extended error only from DOS 3 on",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, 0x0D, true); },
     .out = "\r\nDevice I/O error" + kAt + "\r\n",
     .setup = "",
     .also =
         [](const sim::SimPc& pc) { EXPECT_TRUE(pc.CallsStartingWith("ExtendedError").empty()); },
     .settings = Dos(2, 10)},
    {.name = "rule 2: write-protected is 70 after a drive reset",
     .arrange = [](sim::SimPc& pc) { pc.SetWriteProtected('C'); },
     .screen = std::vector<std::string>{"", "Permission denied" + kAt, "", kHitAnyKey},
     .setup = "<none>",
     .pause = true,
     .also =
         [](const sim::SimPc& pc) {
           ExpectFaults(pc, 1);
           EXPECT_EQ(pc.CriticalErrors()[0].code, fault::kWriteProtected);
           // The reset has to come before the message, and the count below shows that it is not
           // repeated when the files are closed at the end.
           const std::size_t reset = IndexOf(pc, "ResetDrives()");
           EXPECT_LT(reset, IndexOf(pc, "Console(\"\\r\\nPermission"));
           EXPECT_EQ(pc.CallsStartingWith("ResetDrives()").size(), 1u);
         }},
    {.name = "rule 3: no such unit is 68",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kUnknownUnit, true); },
     .out = "\r\nDevice unavailable" + kAt + "\r\n",
     .setup = ""},
    {.name = "rule 4: printer out of paper is 27",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kOutOfPaper, true); },
     .out = "\r\nOut of paper" + kAt + "\r\n",
     .setup = ""},
    {.name = "rule 5: write fault is 25",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kWriteFault, true); },
     .out = "\r\nDevice fault" + kAt + "\r\n",
     .setup = ""},
    {.name = "rule 6: a disk that is not ready is 71",
     .arrange = [](sim::SimPc& pc) { pc.SetDriveNotReady('C'); },
     .screen = std::vector<std::string>{"", "Disk not ready" + kAt, "", kHitAnyKey},
     .setup = "<none>",
     .pause = true,
     .also =
         [](const sim::SimPc& pc) { EXPECT_TRUE(pc.CallsStartingWith("ResetDrives").empty()); }},
    {.name = "rule 6: an unknown medium is 72",
     .arrange = [](sim::SimPc& pc) { pc.SetUnknownMedium('C'); },
     .screen = std::vector<std::string>{"", "Disk-media error" + kAt, "", kHitAnyKey},
     .setup = "<none>",
     .pause = true},
    {.name = "rule 6: any other disk fault is 57",
     .arrange = [](sim::SimPc& pc) { pc.SetGeneralFailure('C'); },
     .screen = std::vector<std::string>{"", "Device I/O error" + kAt, "", kHitAnyKey},
     .setup = "<none>",
     .pause = true},
    {.name = "rule 7: a character device that is not ready is 24",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kNotReady, true); },
     .out = "\r\nDevice timeout" + kAt + "\r\n",
     .setup = ""},
    {.name = "rule 7: any other character-device fault is 57, an unknown medium too",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kUnknownMedium, true); },
     .out = "\r\nDevice I/O error" + kAt + "\r\n",
     .setup = ""},
    {.name = "a device fault while the report is written ends without a loop",
     .arrange = [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kOutOfPaper, false); },
     .out = "",
     .setup = "",
     .also = [](const sim::SimPc& pc) { ExpectFaults(pc, 2); }},

    // --- The arithmetic traps, with the place of the trap.
    {.name = "divide trap in the utility's code is 11 at the trap",
     .program = [](Services&) { g_pc->RaiseDivideError(MakeFarPtr(0x1234, 0xABCD)); },
     .screen =
         std::vector<std::string>{"", "Division by zero in module KELM     at address 1234:ABCD",
                                  "", kHitAnyKey},
     .pause = true},
    {.name = "divide trap inside a service is 11 as well",
     .program =
         [](Services& s) {
           // The trap is set for a moment after the service has been entered, so it interrupts
           // ClearScreen and not the program's own code. The report still shows the trap's
           // address, 2000:0010, and not the place that called ClearScreen.
           g_pc->Schedule(1, [] { g_pc->RaiseDivideError(MakeFarPtr(0x2000, 0x0010)); });
           s.ClearScreen();
         },
     .screen =
         std::vector<std::string>{"", "Division by zero in module KELM     at address 2000:0010",
                                  "", kHitAnyKey},
     .pause = true},
    {.name = "overflow trap in the utility's code is 6",
     .program = [](Services&) { g_pc->RaiseOverflow(MakeFarPtr(0x0F00, 0x0042)); },
     .screen = std::vector<std::string>{"", "Overflow in module KELM     at address 0F00:0042", "",
                                        kHitAnyKey},
     .pause = true},
    {.name = "overflow trap inside a service is 5",
     .program =
         [](Services& s) {
           // The same arrangement as for the divide trap inside a service, but with another
           // outcome: a divide error keeps its number 11 there, while an overflow changes from 6
           // to 5. The address is again that of the trap.
           g_pc->Schedule(1, [] { g_pc->RaiseOverflow(MakeFarPtr(0x2000, 0x0010)); });
           s.ClearScreen();
         },
     .screen =
         std::vector<std::string>{
             "", "Illegal function call in module KELM     at address 2000:0010", "", kHitAnyKey},
     .pause = true},
};
#pragma GCC diagnostic pop

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state: each row builds its own SimPc in the test body, so files, keys and faults cannot
// pass from one row to the next.
class FatalReport : public testing::TestWithParam<Case> {};

// Prepares the machine, runs the row's program to its end and then compares what is left behind.
// The checks after the run use EXPECT, so one run shows all differences of a row together.
TEST_P(FatalReport, ScreenOutputFilesPauseAndStatus) {
  const Case& c = GetParam();
  sim::SimSettings settings = c.settings;
  settings.break_check = true;  // the caller's BREAK setting, given back at the end
  sim::SimPc pc(settings);
  // Has to be set before the run, because the programs that raise traps reach the machine through
  // this pointer.
  g_pc = &pc;
  // The file is empty because what the child does comes from the function given to SetChild below,
  // not from these bytes.
  pc.WriteFile("C:\\COMMAND.COM", "");
  pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
  // Calling an empty std::function throws std::bad_function_call, and many rows have nothing to
  // arrange.
  if (c.arrange) c.arrange(pc);
  pc.PushKeys(c.keys);
  // The key that ends the pause comes when the program waits for it, after
  // everything typed ahead.
  pc.ScheduleKeys(2'000'000'000, "x");
  const Program program = c.program;
  int status = sim::SimPc::kReturned;
  try {
    status = pc.RunProgram([program](Machine& m) { StartProgram(m, program); });
  } catch (const sim::KeyboardExhausted&) {
    // A program that asks for more keys than the row supplies ends here as a failure that shows
    // the screen. FAIL returns from the test, so the checks below do not run on an unfinished
    // program.
    FAIL() << "waits for another key\n" << pc.ScreenText();
  }
  // The machine is a local variable, so the pointer is cleared before it could dangle.
  g_pc = nullptr;

  EXPECT_EQ(status, c.status);
  if (c.screen) {
    // Goes through all 25 rows and not just the listed ones: with three expected rows, rows 4 to
    // 25 must be blank, which catches stray text below the report. Rows count from 1 here and list
    // entries from 0.
    for (int row = 1; row <= 25; ++row) {
      const std::size_t i = static_cast<std::size_t>(row - 1);
      const std::string want = i < c.screen->size() ? (*c.screen)[i] : "";
      EXPECT_EQ(Shown(RowText(pc, row), want), want) << "row " << row << "\n" << pc.ScreenText();
    }
  }
  if (c.out) {
    // A row redirects to a file or to the printer, so the one that received bytes is taken. If
    // both are empty the result is "", which the case with the lasting printer fault expects.
    const std::string out = pc.StdoutBytes().empty() ? pc.PrinterBytes() : pc.StdoutBytes();
    EXPECT_EQ(Shown(out, *c.out), *c.out);
  }
  if (c.setup) {
    EXPECT_EQ(pc.FileExists("C:\\FORMAT.RPT") ? pc.FileBytes("C:\\FORMAT.RPT") : "<none>",
              *c.setup);
  }
  EXPECT_EQ(Pauses(pc), c.pause ? 1 : 0);
  // The pause belongs to the screen alone. This is checked for every row, including those that do
  // not set `out`.
  EXPECT_EQ(pc.StdoutBytes().find(kHitAnyKey) == std::string::npos &&
                pc.PrinterBytes().find(kHitAnyKey) == std::string::npos,
            true);

  // Every end leaves the files closed and gives the machine back.
  EXPECT_EQ(pc.OpenHandles().empty(), !c.handle_left_open);
  EXPECT_TRUE(pc.BreakCheckSetting());
  // The program's own handlers must be gone on every way out, whether a report, a break or a
  // low-level failure, since a vector left behind would point into a program that has ended.
  for (std::uint8_t v : {kDivideVector, kOverflowVector, kCriticalErrorVector}) {
    EXPECT_EQ(pc.GetVector(v), pc.SystemVector(v)) << "vector " << int{v};
  }
  if (c.also) c.also(pc);
}

// Builds a test name from the row's text, since GoogleTest accepts only letters, digits and
// underscores and needs each name to be unique. The index in front keeps names apart even when two
// texts are equal or are cut to the same start. For example, the first row becomes
// "0_numbered_error_with_location_and_pause".
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = std::to_string(info.index) + "_";
  // Stops at 60 characters, counting the index and its underscore.
  for (const char* p = info.param.name; *p != '\0' && name.size() < 60; ++p) {
    const char ch = *p;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      // Explicit ASCII ranges keep the result independent of the locale.
      name += ch;
    } else if (name.back() != '_') {
      // Reached only when the name does not already end in an underscore, so a run of other
      // characters gives a single one: "rule 1: a" becomes "rule_1_a". The name starts with the
      // index, so back() always has a character to look at.
      name += '_';
    }
  }
  while (name.back() == '_') name.pop_back();
  return name;
}

// The index in each name follows the order of kCases, so a row inserted in the middle renames the
// tests after it.
INSTANTIATE_TEST_SUITE_P(Cases, FatalReport, testing::ValuesIn(kCases), CaseName);

// The address of the report of a run, as "SSSS:OOOO".
std::string AddressOf(const std::function<void(sim::SimPc&)>& arrange, const std::string& keys) {
  // A new machine for each call, so that two calls with the same arguments start from the same
  // state and their addresses can be compared.
  sim::SimPc pc;
  pc.WriteFile("C:\\COMMAND.COM", "");
  pc.SetChild([](Machine& child, const sim::ExecCall&) { return CommandMain(child); });
  // Set before `arrange`, which may replace it with the printer. In either case the report does
  // not pause, so no key has to be scheduled for it.
  pc.SetStdout(sim::Stream::kFile);
  arrange(pc);
  pc.PushKeys(keys);
  EXPECT_EQ(pc.RunProgram([](Machine& m) { StartProgram(m, RunFormatUtility); }),
            exit_status::kFatalReport);
  // Requires CR LF right after the address, and the group keeps the digits without the words in
  // front of them.
  static const std::regex address(" at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n$");
  std::smatch match;
  const std::string& out = pc.StdoutBytes().empty() ? pc.PrinterBytes() : pc.StdoutBytes();
  if (!std::regex_search(out, match, address)) {
    // ADD_FAILURE records the failure and goes on, so a return value is still needed; FAIL would
    // not compile in a function that returns a string.
    ADD_FAILURE() << "no address at the end of: " << out;
    return "";
  }
  // The match refers to the characters of `out`. Converting it to the returned std::string copies
  // them before the machine goes away.
  return match[1];
}

// Makes the utility fail in five different services, twice each. The two runs must agree, and no
// two services may share an address, because the address is what tells a reader of the report
// which call failed.
TEST(FatalReportAddress, SameFromRunToRunAndDifferentForEachCallSite) {
  struct Site {
    // Names the failing call in the trace of a failure and has no influence on the run.
    const char* call;
    std::function<void(sim::SimPc&)> arrange;
    std::string keys;
  } const sites[] = {
      {"OpenForOutput", [](sim::SimPc& pc) { pc.SetDriveNotReady('C'); }, ""},
      {"PromptedInput", [](sim::SimPc& pc) { pc.SetStdin(sim::Stream::kFile, "2"); }, ""},
      {"CloseFile", [](sim::SimPc& pc) { pc.SetDiskFullAfter('C', 0); }, "1\r"},
      {"RunCommand", [](sim::SimPc& pc) { pc.SetExecError(dos::kFileNotFound); }, "1\r"},
      {"PrintLine", [](sim::SimPc& pc) { PrinterOnStdout(pc, fault::kOutOfPaper, true); }, ""},
  };
  std::set<std::string> seen;
  for (const Site& site : sites) {
    SCOPED_TRACE(site.call);
    const std::string first = AddressOf(site.arrange, site.keys);
    EXPECT_EQ(AddressOf(site.arrange, site.keys), first);
    // insert().second is false when the address is already in the set, that is, when an earlier
    // site reported the same one.
    EXPECT_TRUE(seen.insert(first).second) << first << " is also another call site's";
  }
}

// The report of a tiny program, on a redirected standard output.
std::string ReportOf(Program program) {
  // Redirected output keeps the run free of a pause, so no keys are supplied. The bytes are
  // returned as a string of their own, which outlives this machine.
  sim::SimPc pc;
  pc.SetStdout(sim::Stream::kFile);
  EXPECT_EQ(pc.RunProgram([program](Machine& m) { StartProgram(m, program); }),
            exit_status::kFatalReport);
  return pc.StdoutBytes();
}

TEST(FatalReportAddress, TheSameServiceCalledFromTwoPlacesGivesTwoAddresses) {
  // The two lambdas look alike on purpose: each holds its own call of FatalError. Sharing one
  // lambda between both runs would leave a single call site, and the final EXPECT_NE would fail.
  const std::string first = ReportOf([](Services& s) { s.FatalError(5); });
  const std::string second = ReportOf([](Services& s) { s.FatalError(5); });
  EXPECT_EQ(Normalize(first), "\r\nIllegal function call" + kAt + "\r\n");
  // Equal after normalizing but different before it: together with the last check, this shows that
  // the two reports differ in the address and in nothing else.
  EXPECT_EQ(Normalize(second), Normalize(first));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace kelm
