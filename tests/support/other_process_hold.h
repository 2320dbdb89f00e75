// Another process that holds a file: a forked child with an open file
// description lock on it (the kind of lock the host's file sharing takes),
// kept until Release() or the end of the scope.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kelm::test {

class OtherProcessHold {
 public:
  // Holds `path` with a lock of `type` (F_RDLCK or F_WRLCK) on the whole
  // file; held() says whether the child got it.
  explicit OtherProcessHold(const std::string& path, short type = F_WRLCK) {
    int ready[2];
    int release[2];
    // Close-on-exec: a program that the test starts meanwhile must not keep
    // the child (and its lock) alive.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const char status = TakeLock(path, type) ? 'y' : 'n';
      (void)!write(ready[1], &status, 1);
      char ignored;
      (void)!read(release[0], &ignored, 1);  // until the end of the pipe
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    if (pid_ < 0) {
      close(ready[0]);
      close(release[1]);
      return;
    }
    release_fd_ = release[1];
    char status = 'n';
    held_ = read(ready[0], &status, 1) == 1 && status == 'y';
    close(ready[0]);
  }
  ~OtherProcessHold() { Release(); }
  OtherProcessHold(const OtherProcessHold&) = delete;
  OtherProcessHold& operator=(const OtherProcessHold&) = delete;
  OtherProcessHold(OtherProcessHold&& other) noexcept
      : pid_(other.pid_), release_fd_(other.release_fd_), held_(other.held_) {
    other.pid_ = -1;
    other.release_fd_ = -1;
  }

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

  // Ends the child, and with it the lock.
  void Release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    held_ = false;
  }

  // Whether a process of its own gets a lock of `type` on the whole file at
  // `path` (it lets it go again at once).
  static bool CanLock(const std::string& path, short type) {
    const pid_t other = fork();
    if (other < 0) return false;
    if (other == 0) _exit(TakeLock(path, type) ? 0 : 1);
    int status = 0;
    waitpid(other, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  // In the child: opens `path` as the lock needs and takes the lock.
  static bool TakeLock(const std::string& path, short type) {
    const int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    if (fd < 0) return false;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }

  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

}  // namespace kelm::test
