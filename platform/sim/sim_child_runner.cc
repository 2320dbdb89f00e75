// The child program run in-process. See sim_child_runner.h.
#include "platform/sim/sim_child_runner.h"

namespace kelm::sim {

DriverAnswer SimChildRunner::Run(const ChildStart& start) {
  system_.StartChild(start);
  record_.Note("ChildStart()");
  // The child ends by returning its status or by terminating.
  int status = 0;
  const ExecCall call = system_.LastExecCall();
  try {
    if (system_.Child()) status = system_.Child()(machine_, call);
  } catch (const ProgramExit& exit) {
    status = exit.status;
  } catch (...) {
    pending_ = std::current_exception();
  }
  system_.EndChild();
  return Done(static_cast<std::uint32_t>(status & 0xFF));
}

void SimChildRunner::RethrowPending() {
  if (!pending_) return;
  std::exception_ptr pending = pending_;
  pending_ = nullptr;
  std::rethrow_exception(pending);
}

}  // namespace kelm::sim
