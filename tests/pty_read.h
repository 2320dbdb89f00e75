// One read from the master side of a pseudo-terminal that a test plays the
// terminal on.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace kelm::test {

enum class PtyRead {
  kData,     // bytes came and were appended
  kNothing,  // nothing came within the time
  kGone,     // the other side is closed: nothing more can come
};

// Waits at most `timeout_ms` for output on `master` and appends what one
// read gives to `*output`.
inline PtyRead ReadPty(int master, int timeout_ms, std::string* output) {
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return PtyRead::kNothing;
  char buffer[4096];
  const ssize_t n = read(master, buffer, sizeof buffer);
  if (n <= 0) return PtyRead::kGone;
  output->append(buffer, static_cast<std::size_t>(n));
  return PtyRead::kData;
}

}  // namespace kelm::test
