// The interpreter's side of a printer fault on the simulated PC: the
// system's account of the fault told on standard error (here the screen),
// once per fault, and not on standard output, which holds the DOS dialogue; the offer to
// retry only when standard input is the console, Retry sending the whole
// file again as a new job, Abort (or Ctrl-C) ending with status 1.
#include <gtest/gtest.h>

#include <string>

#include "command/command.h"
#include "platform/sim/sim_pc.h"

namespace kelm {
namespace {

using sim::SimPc;
using sim::SimSettings;
using sim::Stream;

const std::string kSetup("\x1b&l2a1O\x1b(s0p16.67h8.5v0T\r\n", 26);
const std::string kAccount = "LPT1: socket://lp9:9100: cannot connect: Connection refused";

struct CopyRun {
  int status = 0;
  std::string out;
  std::string printed;
  std::string screen;
};

// COPY of the setup file to LPT1: with the printer failing `failing` times
// (0: always), standard input from the console or not, and `keys` typed.
CopyRun CopyWithFault(int failing, bool console, const std::string& keys) {
  SimSettings settings;
  settings.command_tail = "/C Copy c:\\format.rpt LPT1:";
  SimPc pc(settings);
  pc.SetStdout(Stream::kFile);
  if (!console) pc.SetStdin(Stream::kFile);
  pc.WriteFile("C:\\FORMAT.RPT", kSetup);
  pc.SetPrinterFault(fault::kNotReady);
  pc.SetPrinterFaultLimit(failing);
  pc.SetPrinterFaultText(kAccount);
  pc.PushKeys(keys);
  CopyRun run;
  run.status = pc.RunProgram([](Machine& machine) {
    machine.system.Terminate(static_cast<std::uint8_t>(CommandMain(machine)));
  });
  run.out = pc.StdoutBytes();
  run.printed = pc.PrinterBytes();
  run.screen = pc.ScreenText();
  return run;
}

TEST(Lpt1Command, APrinterFaultIsNamedAndOfferedAgainAtTheConsole) {
  const std::string report = "Unable to write to LPT1: - Device not ready\r\n";
  const std::string ask = "Retry or Abort (R/A)? ";
  struct Case {
    const char* what;
    int failing;
    bool console;
    std::string keys;
    int status;
    std::string out;
    std::string printed;
  };
  const Case cases[] = {
      {"redirected input: no question", 0, false, "", 1, report + "        0 file(s) copied\r\n",
       ""},
      {"abort", 0, true, "xA", 1, report + ask + "A\r\n        0 file(s) copied\r\n", ""},
      {"Ctrl-C aborts", 0, true, "\x03", 1, report + ask + "A\r\n        0 file(s) copied\r\n", ""},
      {"retry that fails, then abort", 0, true, "ra", 1,
       report + ask + "R\r\n" + report + ask + "A\r\n        0 file(s) copied\r\n", ""},
      {"retry that succeeds: the whole file once", 1, true, "r", 0,
       report + ask + "R\r\n        1 file(s) copied\r\n", kSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CopyRun run = CopyWithFault(c.failing, c.console, c.keys);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.printed, c.printed);
    // Told once for each report.
    std::size_t told = 0;
    for (std::size_t at = run.screen.find(kAccount); at != std::string::npos;
         at = run.screen.find(kAccount, at + 1)) {
      ++told;
    }
    std::size_t reports = 0;
    for (std::size_t at = run.out.find(report); at != std::string::npos;
         at = run.out.find(report, at + 1)) {
      ++reports;
    }
    EXPECT_EQ(told, reports) << run.screen;
    EXPECT_GT(told, 0u);
  }
}

}  // namespace
}  // namespace kelm
