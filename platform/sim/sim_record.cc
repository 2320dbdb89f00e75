// The record of calls and the clock of scheduled events. See sim_record.h.
#include "platform/sim/sim_record.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/sim/sim_types.h"

namespace kelm::sim {

// Keeps the calls as a list of text entries and counts them on a clock that sets off scheduled
// events. Record and Extend change the list before they tick, so an event finds the call that made
// it due already noted.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void SimRecord::Record(std::string call) {
  calls_.push_back(std::move(call));
  Tick();
}

void SimRecord::Tick() {
  ++clock_;
  while (!scheduled_.empty() && scheduled_.begin()->first <= clock_) RunNextScheduled();
}

void SimRecord::Extend(const std::string& prefix, const std::string& text,
                       const std::string& suffix) {
  if (!calls_.empty() && calls_.back().compare(0, prefix.size(), prefix) == 0) {
    // Goes in ahead of the closing text: Console("a") extended by b becomes Console("ab").
    calls_.back().insert(calls_.back().size() - suffix.size(), text);
    Tick();
  } else {
    Record(prefix + text + suffix);
  }
}

bool SimRecord::RunNextScheduled() {
  if (scheduled_.empty()) return false;
  // Moved out and erased before it runs, since the event may itself change the schedule.
  auto event = std::move(scheduled_.begin()->second);
  scheduled_.erase(scheduled_.begin());
  event();
  return true;
}

std::vector<std::string> SimRecord::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

// At clock 5, 2 falls due on the second tick from now; 0 and 1 both mean the next tick.
void SimRecord::Schedule(int after_calls, std::function<void()> event) {
  scheduled_.emplace(clock_ + static_cast<std::uint64_t>(std::max(after_calls, 0)),
                     std::move(event));
}

}  // namespace kelm::sim
