// The pseudo-terminal session: the child's start, the reads of its output
// (fed to the terminal model when there is one) and the wait for its end.
#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kelm::test {

// Polls first so that read is called only when there is something to report, bytes or a hangup. A
// failed poll counts as kNothing, the same as a timeout.
PtyRead ReadPty(int master, int timeout_ms, std::string* output) {
  pollfd p{master, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return PtyRead::kNothing;
  char buffer[4096];
  const ssize_t n = read(master, buffer, sizeof buffer);
  if (n <= 0) return PtyRead::kGone;  // EIO: every slave descriptor is closed
  output->append(buffer, static_cast<std::size_t>(n));
  return PtyRead::kData;
}

PtySession::~PtySession() {
  // Once the child has been waited for, its pid may belong to another process, so reaped_ must
  // keep the kill away from it.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtySession::Start(int rows, int columns, const std::function<void()>& child) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  keeps_slave_ = true;
  started_at_ = std::chrono::steady_clock::now();
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    child();
    _exit(127);
  }
  // With the slave held open here, the child's exit does not hang up the master: Read then gives
  // kNothing, not kGone. O_NOCTTY keeps this terminal from becoming the caller's own controlling
  // one.
  if (pid_ > 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
}

bool PtySession::Spawn(int rows, int columns, char* const* argv, char* const* envp) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
  const char* slave = ptsname(master_);
  if (slave == nullptr) return false;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Set before the spawn, so the child finds the right size from its first look.
  ioctl(master_, TIOCSWINSZ, &size);
  // In a new session, the first terminal opened without O_NOCTTY becomes
  // the controlling one: the slave, as handles 0, 1 and 2.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, slave, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  started_at_ = std::chrono::steady_clock::now();
  const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // pid_ is not dependable after a failed spawn; -1 makes started() false and keeps the
    // destructor from killing anything. posix_spawnp returns its error instead of setting errno,
    // hence the copy.
    pid_ = -1;
    errno = error;
    return false;
  }
  return true;
}

void PtySession::EmulateTerminal(int rows, int columns) {
  terminal_ = std::make_unique<CursorModel>(rows, columns);
  // Output gathered earlier is skipped: with 120 bytes already in output_, the model starts at
  // byte 120.
  modelled_ = output_.size();
}

bool PtySession::Type(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

PtyRead PtySession::Read(int timeout_ms) {
  const std::size_t before = output_.size();
  const PtyRead got = ReadPty(master_, timeout_ms, &output_);
  if (output_.size() > before) {
    // Only the new bytes are passed on: if output_ grew from 100 to 120, the callback gets 20
    // bytes starting at offset 100.
    if (on_output) on_output(output_.data() + before, output_.size() - before);
    if (terminal_) {
      std::string answers;
      terminal_->Feed(output_, &modelled_, &answers);
      // Answering inside Read means that WaitForOutput and Wait also keep the child's queries
      // served.
      if (!answers.empty()) (void)Type(answers);
    }
  }
  return got;
}

bool PtySession::WaitForOutput(const std::string& needle, std::size_t from, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Searches the collected text again after each read, so a needle split across two reads is
  // found, and one already there succeeds without reading.
  while (output_.find(needle, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Read(static_cast<int>(left.count())) == PtyRead::kGone) return false;
  }
  return true;
}

void PtySession::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Prevents a second close in the destructor and makes a later Wait watch the pidfd alone.
  master_ = -1;
}

bool PtySession::Wait(int timeout_ms, int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The child's end is an event on its pidfd; its output one on the master.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  bool readable = master_ >= 0;
  bool done = false;
  for (;;) {
    // Checked before the deadline, so even a timeout of 0 reaps a child that has already ended.
    if (waitpid(pid_, status, WNOHANG) == pid_) {
      reaped_ = true;
      done = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{ended, POLLIN, 0}, {master_, POLLIN, 0}};
    const int got = poll(fds, readable ? 2 : 1, static_cast<int>(left.count()));
    if (got < 0 && errno != EINTR) break;
    // Draining the output lets a child blocked on a full terminal go on to its end. After kGone
    // the master must leave the poll set, or its hangup would wake every poll at once.
    if (readable && fds[1].revents != 0 && Read(0) == PtyRead::kGone) readable = false;
  }
  if (ended >= 0) close(ended);
  return done;
}

}  // namespace kelm::test
