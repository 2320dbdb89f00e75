// The simulated PC's child runner: runs the test's ChildProgram in-process
// as the child the kernel has started (sim_system.h keeps its tail,
// environment and program segment), on the same machine, and waits for its
// end: the status it returns or ends with (ProgramExit). DOS gives back the
// critical-error vector as the child ends. Any other exception out of the
// child (the keyboard exhausted, a broken REQUIRES clause) is kept until
// the kernel has ended the child, and is then thrown on (RethrowPending).
#pragma once

#include <exception>

#include "platform/common/dos_kernel.h"
#include "platform/sim/sim_record.h"
#include "platform/sim/sim_system.h"

namespace kelm::sim {

class SimChildRunner final : public ChildRunner {
 public:
  SimChildRunner(SimSystem& system, Machine machine, SimRecord& record)
      : system_(system), machine_(machine), record_(record) {}
  SimChildRunner(const SimChildRunner&) = delete;
  SimChildRunner& operator=(const SimChildRunner&) = delete;

  DriverAnswer Run(const ChildStart& start) override;
  // Throws what the last child threw other than its end, if anything.
  void RethrowPending();

 private:
  SimSystem& system_;
  Machine machine_;
  SimRecord& record_;
  std::exception_ptr pending_;
};

}  // namespace kelm::sim
