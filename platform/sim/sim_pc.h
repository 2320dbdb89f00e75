// The simulated PC: DOS and the BIOS in memory, for tests. One SimPc is one
// machine and owns its parts, as HostMachine owns the host's: the display
// and keyboard (sim_display.h), the drives (sim_drives.h), the files and
// handles (sim_files.h) and the system (sim_system.h), on what they share
// (sim_core.h); machine() hands the four interfaces out. It is
// meant to be exactly as strict as DOS on a real PC (and so as the host): it
// refuses what DOS refuses, with the same codes, and enters the program's
// critical-error handler where DOS would.
//
// Usage in a test:
//
//   kelm::sim::SimPc pc;                        // 25 x 80, C: empty, DOS 5.00
//   pc.PushKeys("2\r");                         // typed ahead
//   pc.ScheduleKeys(100, "\x03");               // typed after 100 more calls
//   pc.WriteFile("C:\\FORMAT.RPT", "old");      // a file on drive C:
//   pc.SetDiskFullAfter('C', 10);               // faults are settings
//   pc.SetChild([](kelm::Machine& m, const kelm::sim::ExecCall& call) {
//     ...;                                      // runs as the child process
//     m.system.Terminate(0);                    // or return the status
//   });
//   int status = pc.RunProgram([](kelm::Machine& m) { StartProgram(m); });
//   EXPECT_EQ(pc.RowText(1), "Printing complete");
//   EXPECT_EQ(pc.FileBytes("C:\\FORMAT.RPT"), "\x1b&l...");
//   EXPECT_EQ(pc.Fired(kelm::sim::Fault::kDiskFull), 1);
//   EXPECT_THAT(pc.Calls(), Contains("Write(5,17)"));
//
// Terminate() throws ProgramExit, which RunProgram (for the program) and
// Exec (for a child) catch. A read from an empty keyboard with no key still
// to come throws KeyboardExhausted, so that a test never hangs. A breach of
// a REQUIRES clause of the interface throws ContractViolation.
//
// Handles: 0, 1, 2 are standard input, output and error (CON unless set
// otherwise), 3 is AUX and 4 PRN, as DOS opens them, so a program's first
// own handle is 5 and it has 15 free.
#pragma once

#include <functional>
#include <optional>

#include "platform/sim/sim_system.h"

namespace kelm::sim {

class SimPc final : public SimSystem {
 public:
  explicit SimPc(const SimSettings& settings = {});
  ~SimPc();
  SimPc(const SimPc&) = delete;
  SimPc& operator=(const SimPc&) = delete;

  Machine machine() { return Machine{*this, *this, *this, *this}; }

  // Runs `program` as the process DOS started, catching its end. Returns the
  // exit status, or kReturned when the program returned without ending.
  static constexpr int kReturned = -1;
  int RunProgram(const std::function<void(Machine&)>& program);
  std::optional<int> ExitStatus() const { return exit_status_; }
  bool EndedDos1() const { return ended_dos1_; }

  // How many requests `fault` has refused or cut so far.
  int Fired(Fault fault) const;

 private:
  std::optional<int> exit_status_;
  bool ended_dos1_ = false;
};

}  // namespace kelm::sim
