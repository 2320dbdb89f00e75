// What the LPT1 tests print to, made in the test itself: a temporary
// folder, a loopback TCP listener that plays an AppSocket printer (it takes
// each connection's bytes to the end, or holds a connection open and never
// closes it), a port where nothing listens, and a run of the real
// kelm-command with a given KELM_LPT1.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace kelm::lpt1_test {

namespace fs = std::filesystem;

// The setup line of entry 6 (landscape, 16.67 cpi) as kelm writes it.
inline const std::string kSetup6("\x1b&l2a1O\x1b(s0p16.67h8.5v0T\r\n", 26);
// The fixture: the setup line, then bytes that a rewriting path would
// change or drop (NUL, Ctrl-Z, FFh) and a CR without its LF.
inline const std::string kFixture = kSetup6 + std::string("\x00\x1a\xff\r", 4);

// Binds the stream socket `fd` to an unused port on 127.0.0.1 and returns
// that port (0 when it cannot bind).
inline int BindLoopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

inline std::string ReadFile(const fs::path& path) { return kelm::test::ReadAll(path.string()); }

// Whether `text` has parentheses inside parentheses, which a message never
// has.
inline bool NestsParentheses(const std::string& text) {
  int depth = 0;
  for (char c : text) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth > 1) return true;
  }
  return false;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  kelm::test::WriteAll(path.string(), bytes);
}

using TempDir = kelm::test::TempDir;

// A printer on 127.0.0.1 at an unused port: each connection's bytes, in
// order. With `never_close`, it reads but never closes its end.
class Listener {
 public:
  explicit Listener(bool never_close = false) : never_close_(never_close) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindLoopback(fd_);
    listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string Address() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  // The jobs received so far (a connection counts once it has ended).
  std::vector<std::string> Jobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
  }
  // Waits up to `seconds` for `count` jobs.
  std::vector<std::string> WaitForJobs(std::size_t count, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return jobs_.size() >= count; });
    return jobs_;
  }

 private:
  void Serve() {
    std::vector<int> held;  // connections kept open by never_close_
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string bytes;
      for (;;) {
        pollfd in{connection, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0) {
          if (stop_) break;
          continue;
        }
        char buffer[4096];
        const ssize_t got = read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(bytes);
      }
      changed_.notify_all();
      if (never_close_) {
        held.push_back(connection);
      } else {
        close(connection);
      }
    }
    for (int connection : held) close(connection);
  }

  bool never_close_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> jobs_;
};

// A loopback port where nothing listens: a connection there is refused.
inline int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int port = BindLoopback(fd);
  close(fd);
  return port;
}

struct CommandRun {
  int status = -1;
  std::string out;  // standard output and error
};

// Starts the real `program` of the build (with the one argument `tail`
// unless it is empty) with drive C: at `drive_c`, KELM_LPT1 at `lpt1` and
// `more` environment entries, standard input from `input`, standard output
// and error to `drive_c`/../command.out. Returns its pid, or -1.
inline pid_t StartWithDriveC(const char* program_name, std::string tail, const std::string& drive_c,
                             const std::string& lpt1, const std::vector<std::string>& more,
                             const std::string& input) {
  const std::string program = std::string(KELM_BINARY_DIR) + "/" + program_name;
  const std::string output = drive_c + "/../command.out";
  std::vector<std::string> environment = {"KELM_DRIVE_C=" + drive_c, "KELM_LPT1=" + lpt1,
                                          "HOME=" + drive_c + "/..", "PATH=/usr/bin:/bin"};
  for (const std::string& entry : more) environment.push_back(entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  if (!tail.empty()) argv.push_back(tail.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const bool started =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// Starts the real kelm-command "/C COPY C:\SOURCE LPT1:" as StartWithDriveC
// does, standard input from /dev/null.
inline pid_t StartCopyToLpt1(const std::string& drive_c, const std::string& lpt1,
                             const std::vector<std::string>& more = {},
                             const std::string& source = "FORMAT.RPT") {
  return StartWithDriveC("kelm-command", "/C COPY C:\\" + source + " LPT1:", drive_c, lpt1, more,
                         "/dev/null");
}

// Starts the real kelm as StartWithDriveC does, choosing format 6: its
// standard input a file `drive_c`/../keys holding "6" CR LF.
inline pid_t StartKelmChoosingSix(const std::string& drive_c, const std::string& lpt1,
                                  const std::vector<std::string>& more = {}) {
  const std::string keys = drive_c + "/../keys";
  kelm::test::WriteAll(keys, "6\r\n");
  return StartWithDriveC("kelm", "", drive_c, lpt1, more, keys);
}

// Waits for the kelm-command `pid` that StartCopyToLpt1 started on
// `drive_c`: its status (128 + N for a signal N) and output. With
// `kill_after_ms`, a process that has not ended by then is killed (SIGKILL,
// status 137), so that a wait that never ends fails the test.
inline CommandRun WaitForCopy(pid_t pid, const std::string& drive_c, int kill_after_ms = -1) {
  CommandRun run;
  if (pid > 0) {
    int status = 0;
    if (kill_after_ms < 0) {
      waitpid(pid, &status, 0);
    } else {
      kelm::test::WaitForExitOrKill(pid, kill_after_ms, &status);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = ReadFile(drive_c + "/../command.out");
  return run;
}

// Runs StartCopyToLpt1 to its end.
inline CommandRun RunCopyToLpt1(const std::string& drive_c, const std::string& lpt1,
                                const std::vector<std::string>& more = {}) {
  return WaitForCopy(StartCopyToLpt1(drive_c, lpt1, more), drive_c);
}

}  // namespace kelm::lpt1_test
