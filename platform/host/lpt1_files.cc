// The printers that are host files: a file appended to, a new file of a
// dir: folder per job, a device or FIFO, and the null printer; see
// lpt1_files.h.
#include "platform/host/lpt1_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_paths.h"
#include "platform/host/shown_value.h"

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

// The number of a job file "lpt1-NNNN.prn", or 0 for any other name.
unsigned long JobNumber(const char* name) {
  if (std::strncmp(name, "lpt1-", 5) != 0) return 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name + 5, &end, 10);
  if (end == name + 5 || std::strcmp(end, ".prn") != 0) return 0;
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
        wrote_ = true;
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
  bool wrote_ = false;  // some byte of the job went out
};

// A file appended to: a job that does not end well is cut back to the
// file's length before it, so that a Retry does not leave part of a job in
// front of the whole one.
class AppendJob final : public DescriptorJob {
 public:
  AppendJob(int fd, std::string label, off_t start)
      : DescriptorJob(fd, std::move(label)), start_(start) {}
  ~AppendJob() override {
    if (fd_ < 0 || !wrote_) return;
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
// when it is complete, so that a job file is whole or not there at all.
class FolderJob final : public DescriptorJob {
 public:
  FolderJob(int fd, std::string label, std::string folder, std::string temporary)
      : DescriptorJob(fd, std::move(label)),
        folder_(std::move(folder)),
        temporary_(std::move(temporary)) {}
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
    if (const int error = DescriptorJob::Finish(); error != 0) return error;
    if (const int error = Publish(); error != 0) return Failed(error);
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
    for (unsigned long number = highest + 1; number < highest + 1000; ++number) {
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

// Opens `path` for one job: a device or FIFO as it is (write-only, never
// made or cut; a FIFO without a reader is not ready rather than a wait for
// ever), anything else as a file appended to. A path below /dev that is not
// there is a printer that is not there (unplugged, or not yet made by the
// system), never a file to make.
PrinterOpening OpenPathJob(const std::string& path, const PrinterStop& stop) {
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return Failure(HostReason(path, EISDIR), EISDIR);
  if (!exists && path.starts_with("/dev/")) {
    return Failure(HostReason(path, ENODEV) + kNotConnected, ENODEV);
  }
  const bool device = exists && !S_ISREG(info.st_mode);
  const int flags = device ? (O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                           : (O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC);
  int fd;
  do {
    fd = open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    std::string reason = HostReason(path, error);
    if (device && (error == EACCES || error == EPERM)) {
      // Printer devices belong to the group lp, mode 0660.
      reason +=
          " (printer devices are usually for the group lp: sudo usermod -aG lp $USER, "
          "then log in again)";
    } else if (device && (error == ENXIO || error == ENODEV)) {
      reason += kNotConnected;
    }
    return Failure(std::move(reason), error);
  }
  if (device) return Opened(std::make_unique<DeviceJob>(fd, Label(path), stop));
  struct stat opened;
  const off_t start = fstat(fd, &opened) == 0 ? opened.st_size : 0;
  return Opened(std::make_unique<AppendJob>(fd, Label(path), start));
}

// A new job in `folder` (made if missing), under a temporary name there
// until it is complete.
PrinterOpening OpenFolderJob(const std::string& folder) {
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
  return Opened(std::make_unique<FolderJob>(fd, Label("dir:" + folder), folder, temporary));
}

PrinterOpening OpenDiscardingJob() { return Opened(std::make_unique<DiscardingJob>()); }

}  // namespace kelm::host
