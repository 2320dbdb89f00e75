// What the parts of the simulated PC share: the record of calls, the clock
// of scheduled events, the processes and the answers of a request. See
// sim_core.h.
#include "platform/sim/sim_core.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kelm::sim {

SimCore::SimCore() { processes_.push_back(std::make_unique<Process>()); }

SimCore::~SimCore() = default;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void SimCore::Record(std::string call) {
  calls_.push_back(std::move(call));
  Tick();
}

void SimCore::Tick() {
  ++clock_;
  while (!scheduled_.empty() && scheduled_.begin()->first <= clock_) RunNextScheduled();
}

bool SimCore::RunNextScheduled() {
  if (scheduled_.empty()) return false;
  auto event = std::move(scheduled_.begin()->second);
  scheduled_.erase(scheduled_.begin());
  event();
  return true;
}

std::vector<std::string> SimCore::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

void SimCore::Schedule(int after_calls, std::function<void()> event) {
  scheduled_.emplace(clock_ + static_cast<std::uint64_t>(std::max(after_calls, 0)),
                     std::move(event));
}

DosResult SimCore::Fail(std::uint16_t error, std::uint16_t extended) {
  extended_error.Note(extended != 0 ? extended : error);
  DosResult result;
  result.error = error;
  return result;
}

DosResult SimCore::Succeed(std::uint32_t value) {
  DosResult result;
  result.value = value;
  return result;
}

}  // namespace kelm::sim
