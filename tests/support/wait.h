// Waits for the event a test needs, never for a time: a process's end (its
// pidfd becomes readable), a process come to rest in a wait of the kernel
// (it has done all it can until something reaches it), a terminal's input
// taken by its reader, text reaching a file. Each wait is bounded by a
// generous deadline that only keeps a hang from hanging the suite; it ends
// as soon as the event comes, however busy the machine.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test {

// The deadline of every wait whose event is expected at once: long enough
// for a machine with every core busy, short enough for a hang to show.
inline constexpr int kEventMs = 20000;

// Re-checks `ready` until it holds, at most `timeout_ms`; for the events
// that no descriptor tells of (a state of another process, a queue). The
// pause between checks only spares the core; the event ends the wait.
template <typename Ready>
bool Eventually(Ready ready, int timeout_ms = kEventMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits at most `timeout_ms` for the child `pid` to end, without reaping it:
// true once it has ended.
inline bool WaitForEnd(pid_t pid, int timeout_ms = kEventMs) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int got = 0;
  do {
    got = poll(&p, 1, timeout_ms);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got > 0;
}

// Waits at most `timeout_ms` for the child `pid` and reaps it: true with its
// wait status in `*status`. A child still running then is left running.
inline bool WaitForExit(pid_t pid, int timeout_ms, int* status) {
  if (!WaitForEnd(pid, timeout_ms)) return false;
  return waitpid(pid, status, 0) == pid;
}

// As WaitForExit, but a child still running at the deadline is killed
// (SIGKILL) and reaped: false then.
inline bool WaitForExitOrKill(pid_t pid, int timeout_ms, int* status) {
  if (WaitForExit(pid, timeout_ms, status)) return true;
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

// The text of /proc/PID/NAME ("" when there is none).
inline std::string ProcText(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The state letter of /proc/PID/stat ('S' asleep, 'R' running, 'T'
// stopped...), or '?' when there is none.
inline char ProcessState(pid_t pid) {
  const std::string stat = ProcText(pid, "stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// The system call that `pid` is asleep in, or -1 while it runs (or is gone).
inline long BlockedIn(pid_t pid) {
  if (ProcessState(pid) != 'S') return -1;
  const std::string call = ProcText(pid, "syscall");
  if (call.empty() || call[0] < '0' || call[0] > '9') return -1;  // "running"
  return std::stol(call);
}

// Whether `pid` is asleep in a system call other than those in `except`.
inline bool AtRest(pid_t pid, std::initializer_list<long> except = {}) {
  const long call = BlockedIn(pid);
  if (call < 0) return false;
  for (long other : except) {
    if (call == other) return false;
  }
  return true;
}

// The children of `pid`.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  const std::string list = ProcText(pid, ("task/" + std::to_string(pid) + "/children").c_str());
  std::vector<pid_t> children;
  pid_t child = 0;
  bool digits = false;
  for (char c : list) {
    if (c >= '0' && c <= '9') {
      child = child * 10 + (c - '0');
      digits = true;
    } else if (digits) {
      children.push_back(child);
      child = 0;
      digits = false;
    }
  }
  if (digits) children.push_back(child);
  return children;
}

// Whether `pid` and every process below it are asleep in a system call:
// the whole run waits for something from outside.
inline bool TreeAtRest(pid_t pid) {
  if (!AtRest(pid)) return false;
  for (pid_t child : ChildrenOf(pid)) {
    if (!TreeAtRest(child)) return false;
  }
  return true;
}

// Waits at most `timeout_ms` until `pid` is asleep in a system call other
// than those in `except` (a timed sleep, say, that comes before the wait).
inline bool WaitUntilAtRest(pid_t pid, std::initializer_list<long> except = {},
                            int timeout_ms = kEventMs) {
  return Eventually([&] { return AtRest(pid, except); }, timeout_ms);
}

// The timed sleeps of the C library: a process in one of them waits for a
// time, not yet for its input.
inline constexpr std::initializer_list<long> kTimedSleeps = {SYS_nanosleep, SYS_clock_nanosleep};

// Waits at most `timeout_ms` until the reader of the terminal `tty` has
// taken every byte typed to it (its input queue is empty).
inline bool WaitForInputTaken(int tty, int timeout_ms = kEventMs) {
  return Eventually(
      [&] {
        int queued = 0;
        return ioctl(tty, FIONREAD, &queued) == 0 && queued == 0;
      },
      timeout_ms);
}

// Waits at most `timeout_ms` until the file at `path` holds `needle`.
inline bool WaitForFileText(const std::string& path, const std::string& needle,
                            int timeout_ms = kEventMs) {
  return Eventually(
      [&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
          text.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        return text.find(needle) != std::string::npos;
      },
      timeout_ms);
}

}  // namespace kelm::test
