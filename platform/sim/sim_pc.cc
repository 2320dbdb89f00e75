// The simulated PC as a test owns it: its parts put together, the program
// run and its end caught. See sim_pc.h.
#include "platform/sim/sim_pc.h"

namespace kelm::sim {

SimPc::SimPc(const SimSettings& settings) : SimSystem(settings) {}

SimPc::~SimPc() = default;

int SimPc::RunProgram(const std::function<void(Machine&)>& program) {
  Machine m = machine();
  try {
    program(m);
  } catch (const ProgramExit& exit) {
    exit_status_ = exit.status;
    ended_dos1_ = exit.dos1;
    return exit.status;
  }
  return kReturned;
}

int SimPc::Fired(Fault fault) const {
  if (fault == Fault::kArena) return arena_.FaultsFired();
  return fired_[static_cast<int>(fault)];
}

}  // namespace kelm::sim
