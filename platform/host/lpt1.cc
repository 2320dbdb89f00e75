// LPT1 destinations; see lpt1.h.
#include "platform/host/lpt1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/host/host_paths.h"

namespace kelm::host {
namespace {

std::string Quoted(const char* setting) { return std::string("KELM_LPT1=\"") + setting + "\""; }

std::string HostReason(const std::string& what, int host_errno) {
  return "LPT1: cannot open " + what + ": " + std::strerror(host_errno);
}

PrinterOpening Failure(std::string error, int host_errno) {
  PrinterOpening opening;
  opening.error = std::move(error);
  opening.host_errno = host_errno;
  return opening;
}

// A job on an open descriptor: a file opened for appending or a device.
class DescriptorJob final : public PrinterJob {
 public:
  explicit DescriptorJob(int fd) : fd_(fd) {}
  ~DescriptorJob() override {
    if (fd_ >= 0) close(fd_);
  }

  int Write(const Byte* data, std::size_t count) override {
    while (count > 0) {
      const ssize_t written = write(fd_, data, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (written == 0) return ENOSPC;
      data += written;
      count -= static_cast<std::size_t>(written);
    }
    return 0;
  }

  int Finish() override {
    const int fd = fd_;
    fd_ = -1;
    // close() is not retried: on Linux the descriptor is gone after EINTR.
    if (close(fd) != 0 && errno != EINTR) return errno;
    return 0;
  }

 private:
  int fd_;  // open until Finish
};

class DiscardingJob final : public PrinterJob {
 public:
  int Write(const Byte*, std::size_t) override { return 0; }
  int Finish() override { return 0; }
};

// Opens `path` for one job: a device or FIFO as it is (write-only, never
// made or cut; a FIFO without a reader is not ready rather than a wait for
// ever), anything else as a file appended to.
PrinterOpening OpenPathJob(const std::string& path) {
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return Failure(HostReason(path, EISDIR), EISDIR);
  const bool device = exists && !S_ISREG(info.st_mode);
  const int flags = device ? (O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                           : (O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC);
  int fd;
  do {
    fd = open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failure(HostReason(path, errno), errno);
  if (device) {
    // Non-blocking only for the opening; the job's writes wait for the device.
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) (void)fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  PrinterOpening opening;
  opening.job = std::make_unique<DescriptorJob>(fd);
  return opening;
}

// The destination kinds, by the form of the setting. `Open` is given the
// whole setting; `Check` returns "" when the setting is well formed.
struct DestinationKind {
  bool (*Matches)(std::string_view setting);
  PrinterOpening (*Open)(const char* setting, const std::string& data_home);
};

bool IsNull(std::string_view setting) { return setting == "null:"; }
PrinterOpening OpenNull(const char*, const std::string&) {
  PrinterOpening opening;
  opening.job = std::make_unique<DiscardingJob>();
  return opening;
}

bool IsAbsolutePath(std::string_view setting) { return !setting.empty() && setting[0] == '/'; }
PrinterOpening OpenAbsolutePath(const char* setting, const std::string&) {
  return OpenPathJob(setting);
}

constexpr DestinationKind kDestinations[] = {
    {IsNull, OpenNull},
    {IsAbsolutePath, OpenAbsolutePath},
};

const DestinationKind* FindKind(std::string_view setting) {
  for (const DestinationKind& kind : kDestinations) {
    if (kind.Matches(setting)) return &kind;
  }
  return nullptr;
}

std::string RefusalOf(const char* setting) {
  return "LPT1: " + Quoted(setting) +
         " is not a printer destination (use an absolute path of a file or device, or "
         "null:, or leave it unset)";
}

}  // namespace

std::string CheckLpt1Setting(const char* setting) {
  if (setting == nullptr || setting[0] == '\0') return std::string();
  return FindKind(setting) != nullptr ? std::string() : RefusalOf(setting);
}

PrinterOpening OpenLpt1Job(const char* setting, const std::string& data_home) {
  if (setting == nullptr || setting[0] == '\0') {
    if (data_home.empty()) {
      return Failure("LPT1: no folder for lpt1.prn (neither XDG_DATA_HOME nor HOME is set)", 0);
    }
    const std::string folder = data_home + "/kelm";
    if (const int error = MakeDirectories(folder); error != 0) {
      return Failure(HostReason(folder, error), error);
    }
    return OpenPathJob(folder + "/lpt1.prn");
  }
  const DestinationKind* kind = FindKind(setting);
  if (kind == nullptr) return Failure(RefusalOf(setting), 0);
  return kind->Open(setting, data_home);
}

}  // namespace kelm::host
