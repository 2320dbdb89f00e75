// The kept printer setup; see printer_setup.h.
#include "platform/host/printer/printer_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/host/drives/host_paths.h"
#include "platform/host/fnv1a.h"

namespace kelm::host {
namespace {

constexpr unsigned char kEscape = 27;
constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Writes all of `bytes` to `fd`.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

class KeptSetupJob final : public PrinterJob {
 public:
  KeptSetupJob(std::unique_ptr<PrinterJob> job, SetupStore store)
      : job_(std::move(job)), store_(std::move(store)) {}

  int Write(const Byte* data, std::size_t count) override {
    if (failed_ != 0) return failed_;
    if (!deciding_) return Pass(job_->Write(data, count));
    held_.append(reinterpret_cast<const char*>(data), count);
    if (held_.size() <= kMaxSetupBytes && ScanSetup(held_) != SetupScan::kText) return 0;
    deciding_ = false;
    return SendAsText();
  }

  int Finish() override {
    if (failed_ != 0) return failed_;
    bool setup = false;
    if (deciding_) {
      deciding_ = false;
      setup = ScanSetup(held_) == SetupScan::kCommands;
      if (setup) {
        if (const int error = Pass(job_->Write(Bytes(held_), held_.size())); error != 0) {
          return error;
        }
      } else if (!held_.empty()) {
        if (const int error = SendAsText(); error != 0) return error;
      }
    }
    if (const int error = Pass(job_->Finish()); error != 0) return error;
    // The printer has the setup: it is the one later jobs carry. A state
    // file that cannot be written loses nothing of this job.
    if (setup) (void)store_.Store(held_);
    return 0;
  }

 private:
  static const Byte* Bytes(const std::string& text) {
    return reinterpret_cast<const Byte*>(text.data());
  }

  // The kept setup, then what was held back.
  int SendAsText() {
    const std::string kept = store_.Load();
    if (!kept.empty()) {
      if (const int error = Pass(job_->Write(Bytes(kept), kept.size())); error != 0) return error;
    }
    const int error = Pass(job_->Write(Bytes(held_), held_.size()));
    held_.clear();
    held_.shrink_to_fit();
    return error;
  }

  int Pass(int error) {
    if (error != 0) {
      failed_ = error;
      error_ = job_->error();
      delivered_ = job_->delivered();
    }
    return error;
  }

  std::unique_ptr<PrinterJob> job_;
  SetupStore store_;
  // While deciding_: the job's bytes so far, none of them sent yet.
  std::string held_;
  bool deciding_ = true;
  int failed_ = 0;  // the errno of the failure that ended the job, or 0
};

}  // namespace

SetupScan ScanSetup(std::string_view bytes) {
  if (bytes.empty()) return SetupScan::kPartial;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char c = at(i++);
    if (c == kCr || c == kLf) continue;
    if (c != kEscape) return SetupScan::kText;
    if (i == n) return SetupScan::kPartial;
    const unsigned char first = at(i++);
    if (In(first, 0x30, 0x7E)) continue;  // a two-character sequence (ESC E)
    if (!In(first, 0x21, 0x2F)) return SetupScan::kText;
    // A parameterised sequence: an optional group character, then values.
    if (i < n && In(at(i), 0x60, 0x7E)) ++i;
    for (;;) {
      if (i == n) return SetupScan::kPartial;
      std::size_t value_start = i;
      if (at(i) == '+' || at(i) == '-') ++i;
      while (i < n && (In(at(i), '0', '9') || at(i) == '.')) ++i;
      if (i == n) return SetupScan::kPartial;
      const unsigned char parameter = at(i++);
      if (!In(parameter, 0x40, 0x7E)) return SetupScan::kText;
      if (parameter == 'W' || parameter == 'w') {
        // That many bytes of data follow.
        const long data = std::strtol(
            std::string(bytes.substr(value_start, i - 1 - value_start)).c_str(), nullptr, 10);
        if (data < 0) return SetupScan::kText;
        if (n - i < static_cast<std::size_t>(data)) return SetupScan::kPartial;
        i += static_cast<std::size_t>(data);
      }
      if (In(parameter, 0x40, 0x5E)) break;  // upper case ends the sequence
    }
  }
  return SetupScan::kCommands;
}

std::string SetupStore::Load() const {
  const int fd = open(Path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string();
  struct stat info;
  std::string setup;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) <= kMaxSetupBytes) {
    char buffer[kMaxSetupBytes + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    setup.assign(buffer, got);
  }
  close(fd);
  if (setup.size() > kMaxSetupBytes || ScanSetup(setup) != SetupScan::kCommands) return {};
  return setup;
}

std::string SetupStore::SetupFileName(std::string_view key) {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kMaxName = 200;  // well below NAME_MAX with a hash
  std::string name;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '_' || (c == '.' && !name.empty())) {
      name += c;
    } else {
      name += '%';
      name += kHex[u >> 4];
      name += kHex[u & 15];
    }
  }
  if (name.empty()) name = "%";
  if (name.size() <= kMaxName) return name;
  // FNV-1a of the whole key keeps long keys that share their start apart.
  const std::uint64_t hash = Fnv1a(key);
  name.resize(kMaxName - 17);
  name += '~';
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
  return name;
}

int SetupStore::Forget() const {
  if (unlink(Path().c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

int SetupStore::Store(std::string_view setup) const {
  const std::string folder = Folder();
  if (const int error = MakeDirectories(folder); error != 0) return error;
  std::string temporary = folder + "/.lpt1-setup.XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errno;
  int error = WriteAll(fd, setup);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && rename(temporary.c_str(), Path().c_str()) != 0) error = errno;
  if (error != 0) {
    (void)unlink(temporary.c_str());
    return error;
  }
  // The rename itself is made durable with the folder.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return 0;
}

std::unique_ptr<PrinterJob> KeepSetup(std::unique_ptr<PrinterJob> job, SetupStore store) {
  return std::make_unique<KeptSetupJob>(std::move(job), std::move(store));
}

}  // namespace kelm::host
