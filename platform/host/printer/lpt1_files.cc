// The printers that are host files: a file appended to, a new file of a
// dir: folder per job, a device or FIFO, and the null printer; see
// lpt1_files.h.
#include "platform/host/printer/lpt1_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/host/drives/host_paths.h"
#include "platform/host/drives/name_hold.h"
#include "platform/host/monotonic_clock.h"
#include "platform/host/process/program_name.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {

std::string Label(std::string_view setting) { return "LPT1: " + ShownValue(setting); }

std::string HostReason(const std::string& what, int host_errno) {
  return "LPT1: cannot open " + ShownValue(what) + ": " + std::strerror(host_errno);
}

PrinterOpening Failure(std::string error, int host_errno) {
  PrinterOpening opening;
  opening.error = std::move(error);
  opening.host_errno = host_errno;
  return opening;
}

PrinterOpening Opened(std::unique_ptr<PrinterJob> job) {
  PrinterOpening opening;
  opening.job = std::move(job);
  return opening;
}

namespace {

// Said of a device that is not there or does not answer its opening.
constexpr const char* kNotConnected = " (the printer is off or not connected)";

// The job numbers that kelm gives: "lpt1-0001.prn" to "lpt1-9999.prn",
// then one more digit as needed, up to nine digits (a billion jobs, far past
// any real folder). A folder may hold other names of that look (copied in,
// made by hand): only a name kelm itself would give counts, so that no
// such name can push the numbering to its end.
constexpr int kJobDigitsMin = 4;
constexpr int kJobDigitsMax = 9;
constexpr unsigned long kLastJobNumber = 999999999;

// The number of a job file as kelm names it (see above), or 0 for any
// other name: too few or too many digits, a leading zero past four digits,
// a sign or blank, the number 0, anything after the digits but ".prn".
unsigned long JobNumber(const char* name) {
  if (std::strncmp(name, "lpt1-", 5) != 0) return 0;
  const char* digits = name + 5;
  int count = 0;
  unsigned long number = 0;
  for (; digits[count] >= '0' && digits[count] <= '9'; ++count) {
    if (count == kJobDigitsMax) return 0;
    number = number * 10 + static_cast<unsigned long>(digits[count] - '0');
  }
  if (count < kJobDigitsMin || std::strcmp(digits + count, ".prn") != 0) return 0;
  if (count > kJobDigitsMin && digits[0] == '0') return 0;
  return number;
}

// A job on an open descriptor: a file appended to, a new file of a dir:
// folder, or a device.
class DescriptorJob : public PrinterJob {
 public:
  DescriptorJob(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}
  ~DescriptorJob() override {
    if (fd_ >= 0) close(fd_);
  }

  int Write(const Byte* data, std::size_t count) override {
    if (failed_ != 0) return failed_;
    while (count > 0) {
      const ssize_t written = write(fd_, data, count);
      if (written > 0) {
        data += written;
        count -= static_cast<std::size_t>(written);
        written_ += written;
        continue;
      }
      if (written == 0) return Failed(ENOSPC);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno);
      if (const int error = WaitToWrite(); error != 0) return error;
    }
    return 0;
  }

  int Finish() override {
    if (failed_ != 0) return failed_;
    const int fd = fd_;
    fd_ = -1;
    // close() is not retried: on Linux the descriptor is gone after EINTR.
    if (close(fd) != 0 && errno != EINTR) return Failed(errno);
    return 0;
  }

 protected:
  int Failed(int error) {
    failed_ = Fail(error, label_, std::string("cannot write: ") + std::strerror(error));
    return failed_;
  }
  // A device that takes no byte now: waits until it takes more, or the job
  // is stopped. Returns 0 or the failure.
  virtual int WaitToWrite() { return Failed(EAGAIN); }

  int fd_;  // open until Finish
  std::string label_;
  int failed_ = 0;
  off_t written_ = 0;  // the bytes of the job that went out
};

// A file appended to, under the job's lock of it (LockForJob): the job's
// bytes go in one piece after what the file held when the lock was taken,
// and a job that does not end well is cut back to that length, so that a
// Retry does not leave part of a job in front of the whole one. Only the
// job's own bytes are taken back: when the file is not as long as they
// made it (a writer that takes no lock wrote meanwhile, or cut the file),
// it is left as it is rather than cut another's bytes.
class AppendJob final : public DescriptorJob {
 public:
  AppendJob(int fd, std::string label, off_t start)
      : DescriptorJob(fd, std::move(label)), start_(start) {}
  ~AppendJob() override {
    if (fd_ < 0 || written_ == 0) return;
    struct stat info;
    if (fstat(fd_, &info) != 0 || info.st_size != start_ + written_) return;
    int status;
    do {
      status = ftruncate(fd_, start_);
    } while (status != 0 && errno == EINTR);
  }

 private:
  off_t start_;
};

// A job of a dir: folder: written under a hidden temporary name in the
// folder and given its numbered name (one past the highest job there) only
// when it is complete, so that a job file is whole or not there at all. A
// stop that came while its bytes were made durable gives it up before it
// has its name: a run that ends for a signal leaves no job that it reports
// failed.
class FolderJob final : public DescriptorJob {
 public:
  FolderJob(int fd, std::string label, std::string folder, std::string temporary, PrinterStop stop)
      : DescriptorJob(fd, std::move(label)),
        folder_(std::move(folder)),
        temporary_(std::move(temporary)),
        stop_(std::move(stop)) {}
  ~FolderJob() override {
    if (!temporary_.empty()) (void)unlink(temporary_.c_str());
  }

  int Finish() override {
    if (failed_ != 0) return failed_;
    // Every byte on the disk first: a full disk may show only here.
    int status;
    do {
      status = fsync(fd_);
    } while (status != 0 && errno == EINTR);
    if (status != 0 && errno != EINVAL) return Failed(errno);
    if (stop_.Requested()) {
      failed_ = Fail(ECANCELED, label_, "stopped");
      return failed_;
    }
    if (const int error = DescriptorJob::Finish(); error != 0) return error;
    if (const int error = Publish(); error == EOVERFLOW) {
      // The folder is full as far as job numbers go.
      failed_ = Fail(ENOSPC, label_,
                     "no job number is left after lpt1-" + std::to_string(kLastJobNumber) +
                         ".prn; move the job files out of the folder");
      return failed_;
    } else if (error != 0) {
      return Failed(error);
    }
    temporary_.clear();
    return 0;
  }

 private:
  // Renames the temporary file to the next free job name, never over one.
  int Publish() {
    unsigned long highest = 0;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return errno;
    while (const dirent* entry = readdir(dir)) {
      const unsigned long number = JobNumber(entry->d_name);
      if (number > highest) highest = number;
    }
    closedir(dir);
    // Another run may take a number at the same moment: the next is tried.
    for (unsigned long number = highest + 1; number <= highest + 1000; ++number) {
      if (number > kLastJobNumber) return EOVERFLOW;
      char name[32];
      std::snprintf(name, sizeof name, "/lpt1-%04lu.prn", number);
      const std::string path = folder_ + name;
      if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
      }
      // A file system without that kind of rename: a link is never made
      // over a name either.
      if (errno == EINVAL && link(temporary_.c_str(), path.c_str()) == 0) {
        (void)unlink(temporary_.c_str());
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  std::string folder_;
  std::string temporary_;  // "" once the job has its name
  PrinterStop stop_;
};

// A device or FIFO, kept non-blocking: a device that takes no more bytes
// (a printer off line, a serial port held off, a terminal whose output is
// stopped) is waited for as long as it takes, unless the job is stopped. A
// terminal device drops what it has not sent when the job is abandoned.
class DeviceJob final : public DescriptorJob {
 public:
  DeviceJob(int fd, std::string label, PrinterStop stop)
      : DescriptorJob(fd, std::move(label)), stop_(std::move(stop)) {}
  ~DeviceJob() override {
    if (fd_ >= 0 && isatty(fd_)) (void)tcflush(fd_, TCOFLUSH);
  }

  // A terminal device (a serial line) holds bytes that it has not sent
  // yet, and its close would wait for them where nothing can stop it: the
  // job waits here until they are out, or it is stopped.
  int Finish() override {
    if (failed_ != 0) return failed_;
    int queued = 0;
    while (isatty(fd_) && ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
      const int events = WaitForPrinter(fd_, 0, kDrainPollMs, stop_);
      if (events == kWaitStopped) {
        failed_ = Fail(ECANCELED, label_, "stopped");
        return failed_;
      }
      if (events != 0) break;  // hung up or failed: the close says how
    }
    return DescriptorJob::Finish();
  }

 private:
  int WaitToWrite() override {
    // A driver without readiness of its own always answers ready: after
    // such an answer the next wait is a short pause, so that nothing spins.
    const int events = WaitForPrinter(fd_, POLLOUT, ready_before_ ? kBusyPauseMs : -1, stop_);
    if (events == kWaitStopped) {
      failed_ = Fail(ECANCELED, label_, "stopped");
      return failed_;
    }
    if (events < 0) return Failed(errno);
    ready_before_ = events != 0;
    return 0;
  }

  static constexpr int kBusyPauseMs = 10;
  static constexpr int kDrainPollMs = 20;
  PrinterStop stop_;
  bool ready_before_ = false;
};

class DiscardingJob final : public PrinterJob {
 public:
  int Write(const Byte*, std::size_t) override { return 0; }
  int Finish() override { return 0; }
};

}  // namespace

namespace {

// The most links followed on the way to a file appended to, as the kernel
// follows at most 40.
constexpr int kMaxLinks = 40;
// The pause between two looks at another job's lock of a file, and how long
// the wait goes on before it is said.
constexpr int kLockPollMs = 20;
constexpr std::int64_t kLockTellMs = 1000;

// The line on standard error when a wait for another lock of the file open
// as `fd` lasts: the file, and the process that holds the lock where it
// can be found (a lock of the whole process names it; an open file's lock
// is looked for in /proc).
void TellLockWait(int fd, const std::string& path) {
  struct flock other {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  pid_t holder = fcntl(fd, F_OFD_GETLK, &other) == 0 && other.l_type != F_UNLCK && other.l_pid > 0
                     ? other.l_pid
                     : 0;
  struct stat info;
  if (holder == 0 && fstat(fd, &info) == 0) holder = LockHolder(info.st_dev, info.st_ino);
  std::string line = std::string(ProgramName()) + ": " + Label(path) +
                     ": waiting for the file's lock, which another process holds";
  if (holder > 0) line += " (pid " + std::to_string(holder) + ")";
  line += "; the job goes on when it lets go\n";
  WriteStandardError(line);
}

// Whether the folder open as `folder` is /dev or lies below it as it is on
// the disk: one of the folders from it up to the root is /dev itself. Read
// from the folders, not from the text of a path, so that no spelling of a
// path (//dev, /./dev, /tmp/../dev, a link to /dev or into it) passes.
bool BelowDev(int folder) {
  struct stat dev;
  if (stat("/dev", &dev) != 0 || !S_ISDIR(dev.st_mode)) return false;
  int current = openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; current >= 0 && depth < 4096; ++depth) {
    struct stat here;
    if (fstat(current, &here) != 0) break;
    if (here.st_dev == dev.st_dev && here.st_ino == dev.st_ino) {
      close(current);
      return true;
    }
    const int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    const bool root = parent < 0 || fstat(parent, &above) != 0 ||
                      (above.st_dev == here.st_dev && above.st_ino == here.st_ino);
    close(current);
    current = parent;
    if (root) break;
  }
  if (current >= 0) close(current);
  return false;
}

// The folder part of `path` ("/" for "/name", "." for "name") and its last
// name. `path` is a copy: callers split a path into itself.
void Split(std::string path,  // NOLINT(performance-unnecessary-value-param)
           std::string* folder, std::string* name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *name = std::move(path);
    folder->assign(1, '.');  // not = ".": GCC 12 reports a false overlap there
    return;
  }
  *name = path.substr(slash + 1);
  path.resize(slash == 0 ? 1 : slash);
  *folder = std::move(path);
}

// Whether the nearest folder of `path` that is there (from `base`) is /dev
// or below it.
bool NearestBelowDev(int base, std::string path) {
  for (int up = 0; up < 4096; ++up) {
    std::string name;
    Split(path, &path, &name);
    const int folder = openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      const bool below = BelowDev(folder);
      close(folder);
      return below;
    }
    if (path == "/" || path == ".") return false;
  }
  return false;
}

// Opens the file `path` to append to, made (with `mode`) when it is missing,
// except below /dev: the folder that holds it is opened first and looked
// at as it is (BelowDev), and the file is opened in it without following a
// link, which is followed here instead, so that what is checked is what
// is opened. Returns the descriptor (non-blocking), or -1 with errno:
// ENODEV for a file that is not there below /dev.
int OpenToAppend(const std::string& path, mode_t mode) {
  int base = AT_FDCWD;  // what a link's relative target is read from
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::string folder_path;
    std::string name;
    Split(current, &folder_path, &name);
    if (name.empty() || name == "." || name == "..") {
      if (base != AT_FDCWD) close(base);
      errno = EISDIR;
      return -1;
    }
    const int folder = openat(base, folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    if (folder < 0 && error == ENOENT && NearestBelowDev(base, folder_path)) error = ENODEV;
    if (base != AT_FDCWD) close(base);
    base = AT_FDCWD;
    if (folder < 0) {
      errno = error;
      return -1;
    }
    const bool below_dev = BelowDev(folder);
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                      (below_dev ? 0 : O_CREAT);
    int fd;
    do {
      fd = openat(folder, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      close(folder);
      return fd;
    }
    error = errno;
    char target[PATH_MAX];
    const ssize_t length =
        error == ELOOP ? readlinkat(folder, name.c_str(), target, sizeof target - 1) : -1;
    if (length > 0) {
      // A link: its target, from the folder that holds it.
      current.assign(target, static_cast<std::size_t>(length));
      base = folder;
      continue;
    }
    close(folder);
    errno = error == ENOENT && below_dev ? ENODEV : error;
    return -1;
  }
  if (base != AT_FDCWD) close(base);
  errno = ELOOP;
  return -1;
}

// Whether process `pid` has a descriptor of the file (device, inode) that
// holds a read lock of it, as its fdinfo in /proc lists ("lock:\t1: OFDLCK
// ADVISORY  READ ..."). A job's own lock is a write lock: a read lock is
// never another job's but the hold of a file being read or kept.
bool ReadLocksFile(pid_t pid, dev_t device, ino_t inode) {
  const std::string base = "/proc/" + std::to_string(pid);
  DIR* descriptors = opendir((base + "/fd").c_str());
  if (descriptors == nullptr) return false;
  bool locks = false;
  while (!locks) {
    const dirent* descriptor = readdir(descriptors);
    if (descriptor == nullptr) break;
    if (descriptor->d_name[0] == '.') continue;
    struct stat info;
    if (stat((base + "/fd/" + descriptor->d_name).c_str(), &info) != 0 || info.st_dev != device ||
        info.st_ino != inode) {
      continue;
    }
    const int fd = open((base + "/fdinfo/" + descriptor->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[4096];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    const std::string_view lines(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    for (std::size_t at = lines.find("\nlock:"); at != std::string_view::npos && !locks;
         at = lines.find("\nlock:", at + 1)) {
      const std::string_view line = lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
      locks = line.find(" READ ") != std::string_view::npos;
    }
  }
  closedir(descriptors);
  return locks;
}

// The parent of process `pid`, from its stat line in /proc; 0 when unknown.
pid_t ParentOf(pid_t pid) {
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const char* end = std::strrchr(text, ')');
  long parent = 0;
  if (end == nullptr || std::sscanf(end + 1, " %*c %ld", &parent) != 1) return 0;
  return static_cast<pid_t>(parent);
}

// Whether the run itself holds the file of `fd`: this process or one it
// runs below (kelm, whose interpreter this is) has a read lock of it, as
// the drives hold a file being copied or one written and kept. Its job
// would then wait for ever for a lock that is let go only after the job.
bool HeldByThisRun(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  pid_t pid = getpid();
  for (int depth = 0; depth < 64 && pid > 1; ++depth, pid = ParentOf(pid)) {
    if (ReadLocksFile(pid, info.st_dev, info.st_ino)) return true;
  }
  return false;
}

// Takes the job's lock of the file open as `fd`: a write lock of the whole
// file, held by the open file itself (not the process) until the job ends,
// which every kelm job appending to the file takes. Two jobs so never go in
// between each other, and the one that fails cuts back only its own bytes.
// Another job's lock is waited for until it is let go, or the job is
// stopped (ECANCELED). A file system without such locks is written to
// without one. A file that the run itself holds (a file it wrote or is
// copying, such as C:\FORMAT.RPT) is refused before any wait (EDEADLK).
// Returns 0, ECANCELED or EDEADLK.
int LockForJob(int fd, const std::string& path, const PrinterStop& stop) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const std::int64_t start = MonotonicMs();
  bool told = false;
  for (bool first = true;; first = false) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return 0;
    if (first && HeldByThisRun(fd)) return EDEADLK;
    // A wait that lasts is said once, so that a run held up here (by
    // another run's long job, or by a process that took a lock of the file
    // and keeps it) says what it waits for.
    if (!told && MonotonicMs() - start >= kLockTellMs) {
      TellLockWait(fd, path);
      told = true;
    }
    // The lock cannot be waited for together with the stop: it is looked
    // at again after a short pause in which the stop is watched.
    if (stop.Requested() || WaitForPrinter(-1, 0, kLockPollMs, stop) == kWaitStopped) {
      return ECANCELED;
    }
  }
}

// Said of a folder below /dev.
constexpr const char* kNoneBelowDev = " (kelm makes no file below /dev)";

// Refuses a folder for jobs that is or would be made below /dev: "" or the
// reason.
std::string FolderBelowDev(const std::string& folder) {
  const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool below = fd >= 0 ? BelowDev(fd) : NearestBelowDev(AT_FDCWD, folder);
  if (fd >= 0) close(fd);
  return below ? HostReason(folder, EACCES) + kNoneBelowDev : std::string();
}

}  // namespace

// Opens `path` for one job: a device or FIFO as it is (write-only, never
// made or cut; a FIFO without a reader is not ready rather than a wait for
// ever), anything else as a file appended to, under the job's lock. A file
// that is not there below /dev, as the path resolves, is a printer that is
// not there (unplugged, or not yet made by the system), never a file to
// make.
PrinterOpening OpenPathJob(const std::string& path, const PrinterStop& stop, bool own_file) {
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return Failure(HostReason(path, EISDIR), EISDIR);
  bool device = exists && !S_ISREG(info.st_mode);
  int fd;
  if (device) {
    do {
      fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  } else {
    fd = OpenToAppend(path, own_file ? 0600 : 0644);
  }
  if (fd < 0) {
    const int error = errno;
    std::string reason = HostReason(path, error);
    if (device && (error == EACCES || error == EPERM)) {
      // Printer devices belong to the group lp, mode 0660.
      reason +=
          " (printer devices are usually for the group lp: sudo usermod -aG lp $USER, "
          "then log in again)";
    } else if (error == ENXIO || error == ENODEV) {
      reason += kNotConnected;
    }
    return Failure(std::move(reason), error);
  }
  struct stat opened;
  // A device put where the file was after the look above.
  if (!device && fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) device = true;
  if (device) return Opened(std::make_unique<DeviceJob>(fd, Label(path), stop));
  // kelm's own file is for its user alone, also when an earlier kelm made
  // it readable by others.
  if (own_file && fstat(fd, &opened) == 0 && opened.st_uid == geteuid() &&
      (opened.st_mode & 077) != 0) {
    (void)fchmod(fd, opened.st_mode & 0700);
  }
  if (const int error = LockForJob(fd, path, stop); error != 0) {
    close(fd);
    if (error == EDEADLK) {
      return Failure(Label(path) +
                         ": a file that this run holds (the file being copied, or one it wrote, "
                         "such as C:\\FORMAT.RPT, or a link of it): it cannot be the printer",
                     EDEADLK);
    }
    return Failure(Label(path) + ": stopped", ECANCELED);
  }
  // Blocking again: a regular file never waits, and may be on a file system
  // that answers EAGAIN to a non-blocking write.
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const off_t start = fstat(fd, &opened) == 0 ? opened.st_size : 0;
  return Opened(std::make_unique<AppendJob>(fd, Label(path), start));
}

// A new job in `folder` (made if missing), under a temporary name there
// until it is complete.
PrinterOpening OpenFolderJob(const std::string& folder, const PrinterStop& stop) {
  if (std::string refusal = FolderBelowDev(folder); !refusal.empty()) {
    return Failure(std::move(refusal), EACCES);
  }
  if (const int error = MakeDirectories(folder); error != 0) {
    return Failure(HostReason(folder, error), error);
  }
  std::string temporary = folder + "/.lpt1-job-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Failure(HostReason(folder, errno), errno);
  // Made with mode 0600; a job file is readable as any file made here.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0644 & ~mask);
  return Opened(std::make_unique<FolderJob>(fd, Label("dir:" + folder), folder, temporary, stop));
}

PrinterOpening OpenDiscardingJob() { return Opened(std::make_unique<DiscardingJob>()); }

}  // namespace kelm::host
