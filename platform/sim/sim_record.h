// The record of the calls made of the simulated PC and the clock of the
// events a test schedules: every part that answers a call of the machine
// (the display and keyboard, the files, the system) notes it here, and each
// call makes the clock tick, which lets the events that are due happen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelm::sim {

class SimRecord {
 public:
  SimRecord() = default;
  SimRecord(const SimRecord&) = delete;
  SimRecord& operator=(const SimRecord&) = delete;

  // --- The record of calls: "Write(5,17)", "Exec(C:\COMMAND.COM)", ...
  const std::vector<std::string>& Calls() const { return calls_; }
  // The recorded calls that begin with `prefix`, in order.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  void ClearCalls() { calls_.clear(); }

  // --- The clock: something that happens after `after_calls` more calls.
  void Schedule(int after_calls, std::function<void()> event);

  // --- For the parts.
  // Notes a call, which ticks the clock.
  void Record(std::string call);
  // A call that is not recorded (text memory, key peeks) but takes time.
  void Tick();
  // Notes an entry that is no call (the start and end of a child): the
  // clock stands still.
  void Note(std::string entry) { calls_.push_back(std::move(entry)); }
  // Adds `text` to the last entry, before its `suffix`, when it begins
  // with `prefix`, and ticks; else records `prefix`, `text` and `suffix` as
  // a new call. One entry for a run of console output.
  void Extend(const std::string& prefix, const std::string& text, const std::string& suffix);
  // Lets the next scheduled event happen now (a wait lets time pass);
  // false when none is left.
  bool RunNextScheduled();

 private:
  std::vector<std::string> calls_;
  std::uint64_t clock_ = 0;  // calls made of the machine
  std::multimap<std::uint64_t, std::function<void()>> scheduled_;
};

}  // namespace kelm::sim
