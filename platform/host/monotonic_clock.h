// The host's one clock for waits and deadlines: milliseconds of
// CLOCK_MONOTONIC, which no change of the wall clock moves.
#pragma once

#include <time.h>

#include <cstdint>

namespace kelm::host {

inline std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kelm::host
