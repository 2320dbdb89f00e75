// A pseudo-terminal that the test plays the terminal on: one read from its
// master side, and a child process on a new one (PtySession).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace kelm::test {

// What one read from the master side gave.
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

// A child process on a pseudo-terminal: the child gets a new pty of a given
// size as its controlling terminal, the test types on the master side and
// collects what the child shows. The child is killed and reaped with the
// session unless it was waited for.
class PtySession {
 public:
  PtySession() = default;
  ~PtySession() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Forks the child on a new pty of `rows` x `columns` and runs `child` in
  // it, which ends with an exec or _exit (status 127 if it returns). The
  // slave side is opened here too, for looking at its modes. Everything the
  // child needs is best made before: only the fork lies between.
  void Start(int rows, int columns, const std::function<void()>& child) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      child();
      _exit(127);
    }
    if (pid_ > 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }

  // Told of the bytes of each read as they come (a terminal model that
  // must answer the child's queries, say).
  std::function<void(const char*, std::size_t)> on_output;

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& output() const { return output_; }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits at most `timeout_ms` for output and adds what one read gives.
  PtyRead Read(int timeout_ms) {
    const std::size_t before = output_.size();
    const PtyRead got = ReadPty(master_, timeout_ms, &output_);
    if (on_output && output_.size() > before) {
      on_output(output_.data() + before, output_.size() - before);
    }
    return got;
  }
  // Reads until `needle` appears after `from`; false after `timeout_ms` or
  // when nothing more can come.
  bool WaitForOutput(const std::string& needle, std::size_t from, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || Read(20) == PtyRead::kGone) return false;
    }
    return true;
  }
  // The terminal goes away, as when its window is closed.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // Says that the caller has waited for the child itself.
  void Reaped() { reaped_ = true; }
  // Waits at most `timeout_ms` for the child's end, reading the terminal
  // meanwhile: true with its wait status in `*status`.
  bool Wait(int timeout_ms, int* status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        reaped_ = true;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      Read(20);
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  std::string output_;
};

}  // namespace kelm::test
