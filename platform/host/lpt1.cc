// LPT1 destinations; see lpt1.h. The setting is parsed into a destination,
// and each kind of destination opens its own kind of job: files and devices
// here, network printers in printer_socket.cc, IPP printers and the local
// print system in printer_cups.cc. Job destinations are wrapped so that they
// keep the setup (printer_setup.h).
#include "platform/host/lpt1.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

PrinterOpening Opened(std::unique_ptr<PrinterJob> job) {
  PrinterOpening opening;
  opening.job = std::move(job);
  return opening;
}

// A job on an open descriptor: a file opened for appending or a device.
class DescriptorJob final : public PrinterJob {
 public:
  DescriptorJob(int fd, std::string label) : fd_(fd), label_(std::move(label)) {}
  ~DescriptorJob() override {
    if (fd_ >= 0) close(fd_);
  }

  int Write(const Byte* data, std::size_t count) override {
    if (failed_ != 0) return failed_;
    while (count > 0) {
      const ssize_t written = write(fd_, data, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        return Failed(errno);
      }
      if (written == 0) return Failed(ENOSPC);
      data += written;
      count -= static_cast<std::size_t>(written);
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

 private:
  int Failed(int error) {
    failed_ = Fail(error, label_, std::string("cannot write: ") + std::strerror(error));
    return failed_;
  }

  int fd_;  // open until Finish
  std::string label_;
  int failed_ = 0;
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
  if (fd < 0) {
    const int error = errno;
    std::string reason = HostReason(path, error);
    if (device && (error == EACCES || error == EPERM)) {
      // Printer devices belong to the group lp, mode 0660.
      reason +=
          " (printer devices are usually for the group lp: sudo usermod -aG lp $USER, "
          "then log in again)";
    } else if (device && error == ENXIO) {
      reason += " (the printer is off or not connected)";
    }
    return Failure(std::move(reason), error);
  }
  if (device) {
    // Non-blocking only for the opening; the job's writes wait for the device.
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) (void)fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return Opened(std::make_unique<DescriptorJob>(fd, Label(path)));
}

// The number of a job file "lpt1-NNNN.prn", or 0 for any other name.
unsigned long JobNumber(const char* name) {
  if (std::strncmp(name, "lpt1-", 5) != 0) return 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(name + 5, &end, 10);
  if (end == name + 5 || std::strcmp(end, ".prn") != 0) return 0;
  return number;
}

// A new file in `folder`, numbered one past the highest job there; made
// exclusively, so that two jobs at once never share a file.
PrinterOpening OpenFolderJob(const std::string& folder) {
  if (const int error = MakeDirectories(folder); error != 0) {
    return Failure(HostReason(folder, error), error);
  }
  unsigned long highest = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const unsigned long number = JobNumber(entry->d_name);
      if (number > highest) highest = number;
    }
    closedir(dir);
  } else {
    return Failure(HostReason(folder, errno), errno);
  }
  for (unsigned long number = highest + 1; number < highest + 1000; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "/lpt1-%04lu.prn", number);
    const std::string path = folder + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd >= 0) return Opened(std::make_unique<DescriptorJob>(fd, Label(path)));
    if (errno != EEXIST && errno != EINTR) return Failure(HostReason(path, errno), errno);
  }
  return Failure(HostReason(folder, EEXIST), EEXIST);
}

// -- Parsing.

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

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
    return "only ?timeout=SECONDS (1 to 3600) may follow the port";
  }
  destination->timeout_ms = static_cast<int>(seconds * 1000);
  return "";
}

std::string ParseIpp(std::string_view rest, Lpt1Destination* destination) {
  const std::size_t slash = rest.find('/');
  std::uint16_t port = 0;
  std::string problem = ParseAuthority(rest.substr(0, slash), &destination->host, &port, 631);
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
  if (queue.empty()) return "the queue name is missing (use lp for the default queue)";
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

Lpt1Options Lpt1Options::FromEnvironment() {
  Lpt1Options options;
  options.data_home = DataHome();
  options.state_home = StateHome();
  options.keep_setup = KeepSetupSetting(std::getenv("KELM_KEEP_SETUP"));
  return options;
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
      return OpenPathJob(folder + "/lpt1.prn");
    }
    case Lpt1Kind::kPath:
      return OpenPathJob(destination->path);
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
      opening = OpenSocketJob(Label(setting), destination->host, destination->port, timeouts);
      break;
    }
    case Lpt1Kind::kIpp:
      opening = OpenIppJob(Label(setting), destination->uri, options.connect_timeout_ms);
      break;
    case Lpt1Kind::kQueue:
      opening = OpenQueueJob(Label(setting), destination->queue, options.connect_timeout_ms);
      break;
  }
  if (opening.job && options.keep_setup && !options.state_home.empty()) {
    opening.job = KeepSetup(std::move(opening.job), SetupStore(options.state_home));
  }
  return opening;
}

}  // namespace kelm::host
