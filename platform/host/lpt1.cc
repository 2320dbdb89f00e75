// LPT1 destinations; see lpt1.h. The setting is parsed into a destination,
// and each kind of destination opens its own kind of job: files and devices
// here, network printers in printer_socket.cc, IPP printers and the local
// print system in printer_cups.cc. Job destinations are wrapped so that they
// keep the setup (printer_setup.h).
#include "platform/host/lpt1.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/host/host_paths.h"
#include "platform/host/printer_cups.h"
#include "platform/host/printer_setup.h"
#include "platform/host/printer_socket.h"

namespace kelm::host {

int PrinterJob::Fail(int host_errno, const std::string& label, const std::string& reason) {
  error_ = label + ": " + reason;
  return host_errno;
}

int WaitForPrinter(int fd, short events, int timeout_ms, const PrinterStop& stop) {
  pollfd entries[3] = {{fd, events, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
  nfds_t count = 1;
  for (int stop_fd : stop.fds) {
    if (stop_fd >= 0) entries[count++] = {stop_fd, POLLIN, 0};
  }
  const int ready = poll(entries, count, timeout_ms);
  if (ready < 0) {
    if (errno != EINTR) return -1;
    return stop.Requested() ? kWaitStopped : 0;
  }
  for (nfds_t i = 1; i < count; ++i) {
    if (entries[i].revents != 0 && stop.Requested()) return kWaitStopped;
  }
  return entries[0].revents;
}

namespace {

constexpr std::uint16_t kAppSocketPort = 9100;
constexpr std::size_t kShownSettingMax = 60;
constexpr int kMaxTimeoutSeconds = 3600;

std::string Quoted(std::string_view setting) {
  std::string shown(setting.substr(0, kShownSettingMax));
  if (setting.size() > kShownSettingMax) shown += "...";
  return "KELM_LPT1=\"" + shown + "\"";
}

std::string Label(std::string_view setting) { return "LPT1: " + std::string(setting); }

std::string HostReason(const std::string& what, int host_errno) {
  return "LPT1: cannot open " + what + ": " + std::strerror(host_errno);
}

PrinterOpening Failure(std::string error, int host_errno) {
  PrinterOpening opening;
  opening.error = std::move(error);
  opening.host_errno = host_errno;
  return opening;
}

// Said of a device that is not there or does not answer its opening.
constexpr const char* kNotConnected = " (the printer is off or not connected)";

PrinterOpening Opened(std::unique_ptr<PrinterJob> job) {
  PrinterOpening opening;
  opening.job = std::move(job);
  return opening;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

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

// Opens `path` for one job: a device or FIFO as it is (write-only, never
// made or cut; a FIFO without a reader is not ready rather than a wait for
// ever), anything else as a file appended to. A path below /dev that is not
// there is a printer that is not there (unplugged, or not yet made by the
// system), never a file to make.
PrinterOpening OpenPathJob(const std::string& path, const PrinterStop& stop) {
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return Failure(HostReason(path, EISDIR), EISDIR);
  if (!exists && StartsWith(path, "/dev/")) {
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

// -- Parsing.

// A decimal number from 1 to `max`, all of `text`.
bool ParseNumber(std::string_view text, long max, long* value) {
  if (text.empty() || text.size() > 5) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > max) return false;
  *value = n;
  return true;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// "HOST[:PORT]" or "[V6]:PORT". Returns "" or what is wrong.
std::string ParseAuthority(std::string_view authority, std::string* host, std::uint16_t* port,
                           std::uint16_t default_port) {
  std::string_view rest;
  if (StartsWith(authority, "[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return "a bad IPv6 address";
    for (char c : authority.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
        return "a bad IPv6 address";
      }
    }
    *host = std::string(authority.substr(1, close - 1));
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return "no host";
    for (char c : name) {
      if (!IsHostCharacter(c)) return "a bad host name";
    }
    *host = std::string(name);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  *port = default_port;
  if (rest.empty()) return "";
  long number = 0;
  if (rest[0] != ':' || !ParseNumber(rest.substr(1), 65535, &number)) {
    return "a port is a number from 1 to 65535";
  }
  *port = static_cast<std::uint16_t>(number);
  return "";
}

std::string ParseSocket(std::string_view rest, Lpt1Destination* destination) {
  const std::size_t end = rest.find_first_of("/?");
  std::string problem =
      ParseAuthority(rest.substr(0, end), &destination->host, &destination->port, kAppSocketPort);
  if (!problem.empty() || end == std::string_view::npos) return problem;
  std::string_view tail = rest.substr(end);
  if (StartsWith(tail, "/")) tail.remove_prefix(1);
  if (tail.empty()) return "";
  long seconds = 0;
  if (!StartsWith(tail, "?timeout=") ||
      !ParseNumber(tail.substr(9), kMaxTimeoutSeconds, &seconds)) {
    return "only ?timeout=SECONDS, from 1 to 3600, may follow the port";
  }
  destination->timeout_ms = static_cast<int>(seconds * 1000);
  return "";
}

std::string ParseIpp(std::string_view rest, Lpt1Destination* destination) {
  const std::size_t slash = rest.find('/');
  std::string problem =
      ParseAuthority(rest.substr(0, slash), &destination->host, &destination->port, 631);
  if (!problem.empty()) return problem;
  if (slash == std::string_view::npos || slash + 1 == rest.size()) {
    return "the printer's path is missing, such as /ipp/print";
  }
  for (char c : rest.substr(slash)) {
    if (c <= ' ' || c == 127) return "a blank or control character in the path";
  }
  return "";
}

std::string ParseQueue(std::string_view queue) {
  if (queue.empty()) return "the queue name is missing; use lp for the default queue";
  if (queue.size() > 127) return "a queue name has at most 127 characters";
  for (char c : queue) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 127 || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' ||
        c == '#') {
      return "a queue name has no blanks and none of / \\ ? ' \" #";
    }
  }
  return "";
}

std::string Refusal(std::string_view setting, const std::string& problem) {
  return "LPT1: " + Quoted(setting) + " is not a printer destination" +
         (problem.empty() ? std::string() : " (" + problem + ")") +
         "; use /PATH of a file or device, dir:/FOLDER, socket://HOST[:PORT], "
         "ipp[s]://HOST[:PORT]/PATH, lp, lp:QUEUE or null:";
}

}  // namespace

bool KeepSetupSetting(const char* value) {
  return value == nullptr || std::strcmp(value, "0") != 0;
}

std::optional<Lpt1Destination> ParseLpt1Setting(const char* setting, std::string* refusal) {
  Lpt1Destination destination;
  refusal->clear();
  if (setting == nullptr || setting[0] == '\0') return destination;
  const std::string_view text(setting);
  std::string problem;
  if (text == "null:") {
    destination.kind = Lpt1Kind::kNull;
  } else if (StartsWith(text, "/")) {
    destination.kind = Lpt1Kind::kPath;
    destination.path = setting;
  } else if (StartsWith(text, "dir:")) {
    destination.kind = Lpt1Kind::kFolder;
    destination.path = std::string(text.substr(4));
    if (!StartsWith(destination.path, "/")) problem = "the folder must be an absolute path";
  } else if (StartsWith(text, "socket://")) {
    destination.kind = Lpt1Kind::kSocket;
    problem = ParseSocket(text.substr(9), &destination);
  } else if (StartsWith(text, "ipp://") || StartsWith(text, "ipps://")) {
    destination.kind = Lpt1Kind::kIpp;
    destination.uri = setting;
    problem = ParseIpp(text.substr(text.find("//") + 2), &destination);
  } else if (text == "lp") {
    destination.kind = Lpt1Kind::kQueue;
  } else if (StartsWith(text, "lp:")) {
    destination.kind = Lpt1Kind::kQueue;
    destination.queue = std::string(text.substr(3));
    problem = ParseQueue(destination.queue);
  } else {
    *refusal = Refusal(text, "");
    return std::nullopt;
  }
  if (!problem.empty()) {
    *refusal = Refusal(text, problem);
    return std::nullopt;
  }
  return destination;
}

std::string CheckLpt1Setting(const char* setting) {
  std::string refusal;
  (void)ParseLpt1Setting(setting, &refusal);
  return refusal;
}

bool IsConnectErrno(int error) {
  return error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH ||
         error == ENETUNREACH || error == EHOSTDOWN;
}

int ConnectErrno(int error) { return IsConnectErrno(error) ? error : ECONNREFUSED; }

std::string ConnectFailure(int error, int timeout_ms) {
  switch (error) {
    case ECONNREFUSED:
      return "connection refused; is it on, and is this its address?";
    case ETIMEDOUT:
      return "no answer within " + std::to_string((timeout_ms + 999) / 1000) +
             " s; is it on and on this network?";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
      return "no way to it from here; is it on and on this network?";
    default:
      return std::strerror(error);
  }
}

PrinterOpening OpenLpt1Job(const char* setting, const std::string& data_home) {
  Lpt1Options options;
  options.data_home = data_home;
  return OpenLpt1Job(setting, options);
}

PrinterOpening OpenLpt1Job(const char* setting, const Lpt1Options& options) {
  std::string refusal;
  const std::optional<Lpt1Destination> destination = ParseLpt1Setting(setting, &refusal);
  if (!destination) return Failure(refusal, 0);
  PrinterOpening opening;
  switch (destination->kind) {
    case Lpt1Kind::kDefaultFile: {
      if (options.data_home.empty()) {
        return Failure("LPT1: no folder for lpt1.prn (neither XDG_DATA_HOME nor HOME is set)", 0);
      }
      const std::string folder = options.data_home + "/kelm";
      if (const int error = MakeDirectories(folder); error != 0) {
        return Failure(HostReason(folder, error), error);
      }
      return OpenPathJob(folder + "/lpt1.prn", options.stop);
    }
    case Lpt1Kind::kPath:
      return OpenPathJob(destination->path, options.stop);
    case Lpt1Kind::kFolder:
      return OpenFolderJob(destination->path);
    case Lpt1Kind::kNull:
      return Opened(std::make_unique<DiscardingJob>());
    case Lpt1Kind::kSocket: {
      SocketTimeouts timeouts;
      timeouts.connect_ms =
          destination->timeout_ms != 0 ? destination->timeout_ms : options.connect_timeout_ms;
      timeouts.drain_ms =
          destination->timeout_ms != 0 ? destination->timeout_ms : options.drain_timeout_ms;
      opening = OpenSocketJob(Label(setting), destination->host, destination->port, timeouts,
                              options.stop);
      break;
    }
    case Lpt1Kind::kIpp:
      opening = OpenIppJob(Label(setting), *destination, options.connect_timeout_ms, options.stop);
      break;
    case Lpt1Kind::kQueue:
      opening = OpenQueueJob(Label(setting), destination->queue, options.connect_timeout_ms,
                             options.stop);
      break;
  }
  if (opening.job && options.keep_setup && !options.state_home.empty()) {
    opening.job = KeepSetup(std::move(opening.job), SetupStore(options.state_home));
  }
  return opening;
}

}  // namespace kelm::host
