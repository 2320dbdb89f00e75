// DOS file and drive requests on the host; see host_files.h.
#include "platform/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/shown_value.h"

namespace kelm::host {
namespace {

const std::uint16_t kConsoleBits = DeviceInfoWord(DosDevice::kCon);
const std::uint16_t kNulBits = DeviceInfoWord(DosDevice::kNul);
const std::uint16_t kPrinterBits = DeviceInfoWord(DosDevice::kPrinter);

constexpr Byte kCr = 13;
constexpr Byte kLf = 10;
constexpr Byte kCtrlC = 3;

// How many bytes a standard handle holds back before they are written.
constexpr std::size_t kPendingLimit = 4096;

bool IsNullDevice(const struct stat& info) {
  return S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 3;
}

// Whether what is written to standard descriptor `fd` (not the console) is
// held back: a regular file, a pipe, a socket, a terminal or /dev/null
// (which would otherwise cost a run to it a call for every byte). Other
// devices (a printer as standard output) take each byte as it comes.
bool HeldBack(int fd, const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
         IsNullDevice(info) || isatty(fd);
}

// Sets the host file's length: 0, or the errno.
int CutHostFile(int fd, off_t length) {
  int status;
  do {
    status = ftruncate(fd, length);
  } while (status != 0 && errno == EINTR);
  return status == 0 ? 0 : errno;
}

// A refusal by DOS's own rules, which no host call met: the request's
// error, which is also the extended error.
DosFailure Refusal(std::uint16_t error) { return DosFailure{error, error, false, false, {}}; }

// Closes a descriptor when the scope ends unless it is released.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The process other than this one that holds a lock on the file (device,
// inode), as /proc shows it: a descriptor of the process leads to the file
// and its fdinfo lists a lock; with `socket`, a descriptor of the process is
// the socket of that inode. 0 when none is found (the locks themselves name
// no process, and another user's processes cannot be looked into).
pid_t LockHolder(std::uint64_t device, std::uint64_t inode, bool socket = false) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  const pid_t self = getpid();
  pid_t holder = 0;
  while (holder == 0) {
    const dirent* process = readdir(processes);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    DIR* descriptors = opendir((base + "/fd").c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      struct stat info;
      if (stat((base + "/fd/" + descriptor->d_name).c_str(), &info) != 0 || info.st_ino != inode ||
          (socket ? !S_ISSOCK(info.st_mode) : info.st_dev != device)) {
        continue;
      }
      if (socket) {
        holder = static_cast<pid_t>(pid);
        break;
      }
      const int fd = open((base + "/fdinfo/" + descriptor->d_name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char text[4096];
      const ssize_t got = read(fd, text, sizeof text - 1);
      close(fd);
      if (got > 0 &&
          std::string(text, static_cast<std::size_t>(got)).find("\nlock:") != std::string::npos) {
        holder = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(descriptors);
  }
  closedir(processes);
  return holder;
}

// Names are held with abstract sockets of the host: an address can be bound
// by one socket at a time, whatever process or user asks, it leaves nothing
// on any disk, and it is let go when its process ends, however it ends.
// An address has room for 107 bytes: a longer name stands as its hash.
std::string AbstractName(const std::string& name) {
  constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;
  if (name.size() <= kRoom) return name;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "kelm/hash/%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The abstract address of `name`, put in `address`; returns its length.
socklen_t AbstractAddress(const std::string& name, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A leading zero byte puts the name in the abstract namespace.
  const std::string stored = AbstractName(name);
  std::memcpy(address->sun_path + 1, stored.data(), stored.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + stored.size());
}

// Binds a socket of its own to the abstract address `name`: the descriptor,
// or -1 with errno (EADDRINUSE: another socket has it).
int BindAbstract(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Whether a socket has the abstract address `name` now. A datagram socket
// that is bound there takes the connection; none refuses it.
bool AbstractBound(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  int status;
  do {
    status = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (status != 0 && errno == EINTR);
  close(fd);
  return status == 0;
}

// The process that has the abstract address `name` bound, as /proc shows
// it: the socket's inode from the host's list of sockets, then the process
// with a descriptor of it. 0 when none is found.
pid_t AbstractHolder(const std::string& name) {
  // Read with plain calls: a file stream would bring the C++ streams and
  // their start-up into both programs for this one look.
  const int fd = open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  const std::string wanted = " @" + AbstractName(name);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < wanted.size() ||
        line.compare(line.size() - wanted.size(), wanted.size(), wanted) != 0) {
      continue;
    }
    // Num RefCount Protocol Flags Type St Inode Path
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %llu", &inode) != 1) return 0;
    return LockHolder(0, inode, /*socket=*/true);
  }
  return 0;
}

std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// The key of the name that `resolved` ends in: the device and inode of the
// folder that has its entry, and the name in upper case (as DOS matches
// it). 0, or the errno of the folder's look-up.
int NameKeyOf(const ResolvedPath& resolved, std::string* key) {
  const std::size_t slash = resolved.relative.rfind('/');
  struct stat folder;
  int status;
  if (slash == std::string::npos) {
    status = fstat(resolved.root_fd, &folder);
  } else {
    const int fd =
        OpenBeneath(resolved.root_fd, resolved.relative.substr(0, slash), O_PATH | O_DIRECTORY);
    if (fd < 0) return errno;
    status = fstat(fd, &folder);
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  if (status != 0) return errno;
  std::string name = resolved.leaf;
  for (char& c : name) c = DosUpper(c);
  *key = Hex(folder.st_dev) + ":" + Hex(folder.st_ino) + "/" + name;
  return 0;
}

// The abstract address of the hold of name `key`, and of its record of one
// file (device, inode) that the name led to while held: while the file may
// be written, or (`sealed`) as it was left at its close, by the time of its
// last change of contents and its size (a rename or a link made since does
// not count).
std::string NameAddress(const std::string& key) { return "kelm/name/" + key; }
std::string FileAddress(const std::string& key, const struct stat& file, bool sealed) {
  std::string address = "kelm/file/" + key + "/" + Hex(file.st_dev) + ":" + Hex(file.st_ino);
  if (sealed) {
    address += "/" + Hex(static_cast<std::uint64_t>(file.st_mtim.tv_sec)) + "." +
               Hex(static_cast<std::uint64_t>(file.st_mtim.tv_nsec)) + ":" +
               Hex(static_cast<std::uint64_t>(file.st_size));
  }
  return address;
}

// The refusal of an opening that another process's hold of the file or its
// name meets: a sharing violation, and for the host's line the file and the
// holder (`holder`, 0 when it is not known).
DosFailure InUse(const char* path, const std::string& host_path, std::uint8_t drive, pid_t holder) {
  HostErrorContext context;
  context.op = HostOp::kLock;
  context.drive = drive;
  DosFailure failure = MapHostError(EAGAIN, context);
  failure.reason =
      ShownValue(path) + " (" + ShownValue(host_path) + ") is in use by another process";
  if (holder > 0) failure.reason += " (pid " + std::to_string(holder) + ")";
  return failure;
}

// A standard handle's name and where it leads, for a message:
// "standard output (pipe:[1234])".
std::string StandardStreamName(int fd) {
  std::string name = fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error";
  char target[4096];
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  if (length > 0) name += " (" + std::string(target, static_cast<std::size_t>(length)) + ")";
  return name;
}

}  // namespace

// A name held by this process (see host_files.h): the socket bound to its
// address, and one bound to the record of each file that it led to while
// held. Let go when the last handle or held file of the name lets go.
struct NameHold {
  struct File {
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    int fd = -1;
    bool sealed = false;
  };
  std::string key;
  int fd = -1;
  std::vector<File> files;

  NameHold() = default;
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;
  ~NameHold() {
    for (const File& file : files) close(file.fd);
    if (fd >= 0) close(fd);
  }
  // Records that the name leads to `file` (a descriptor's status), which
  // may be written now; readers of other processes find it whatever it
  // holds. A record that cannot be made leaves them refused, not misled.
  void Add(const struct stat& file) { Record(file, /*sealed=*/false); }
  // Records `file` as it was left at its close: readers of other processes
  // then find it only while no one has changed it since.
  void Seal(const struct stat& file) { Record(file, /*sealed=*/true); }

 private:
  void Record(const struct stat& file, bool sealed) {
    auto found = std::find_if(files.begin(), files.end(), [&](const File& entry) {
      return entry.device_id == file.st_dev && entry.inode == file.st_ino;
    });
    if (found != files.end() && !sealed && !found->sealed) return;
    // The new record is made before the old one goes, so that the file is
    // never without one.
    const int record = BindAbstract(FileAddress(key, file, sealed));
    if (found != files.end()) {
      close(found->fd);
      files.erase(found);
    }
    if (record >= 0) files.push_back(File{file.st_dev, file.st_ino, record, sealed});
  }
};

HostFilesSettings HostFilesSettings::FromEnvironment() {
  HostFilesSettings settings;
  settings.drives = DriveMap::FromEnvironment();
  if (const char* lpt1 = std::getenv("KELM_LPT1")) settings.lpt1 = lpt1;
  settings.data_home = DataHome();
  settings.state_home = StateHome();
  settings.keep_setup = KeepSetupSetting(std::getenv("KELM_KEEP_SETUP"));
  return settings;
}

HostFiles::HostFiles(HostFilesSettings settings, ConsoleLink& console, CriticalErrorRouter& router,
                     HostHooks& hooks)
    : settings_(std::move(settings)), console_(console), router_(router), hooks_(hooks) {
  if (!settings_.standard_handles) return;
  // Handles 3 and 4 are AUX and PRN, as DOS opens them for every program,
  // so that a program's own handles start at 5. PRN starts its LPT1 job at
  // its first write and ends it at its close or the end of the process.
  handles_[kAuxHandle].kind = Kind::kPort;
  handles_[kAuxHandle].device_bits = DeviceInfoWord(DosDevice::kPort);
  handles_[kPrnHandle].kind = Kind::kPrinter;
  handles_[kPrnHandle].device_bits = kPrinterBits;
  struct stat standard[3];
  for (int fd = 0; fd <= 2; ++fd) {
    Handle& handle = handles_[fd];
    struct stat& info = standard[fd];
    if (fstat(fd, &info) != 0) {
      // The process was started without it: DOS always has the handle, so
      // it leads nowhere, as NUL does.
      handle.kind = Kind::kNul;
      handle.device_bits = kNulBits;
      continue;
    }
    handle.fd = fd;
    handle.owns_fd = false;
    if (console_.IsConsole(fd)) {
      handle.kind = Kind::kConsole;
      handle.device_bits = kConsoleBits;
      handle.standard_console = true;
      standard_console_bits_ = kConsoleBits;
      continue;
    }
    handle.kind = Kind::kStream;
    handle.line_ends = fd == 0;
    handle.held_back = fd != 0 && HeldBack(fd, info);
    if (S_ISREG(info.st_mode)) {
      handle.disk = true;
      handle.drive = CurrentDrive();
    } else {
      // A pipe, a socket, another terminal, /dev/null: a character device
      // that is not the console.
      handle.device_bits = IsNullDevice(info) ? kNulBits : static_cast<std::uint16_t>(kPrinterBits);
    }
  }
  // Both on one terminal (a terminal is a character device: a file or a
  // pipe is never asked).
  echo_terminal_ = handles_[0].kind == Kind::kStream && handles_[1].kind == Kind::kStream &&
                   S_ISCHR(standard[0].st_mode) && S_ISCHR(standard[1].st_mode) &&
                   standard[0].st_rdev == standard[1].st_rdev && isatty(0) && isatty(1);
}

HostFiles::~HostFiles() {
  GiveBackInput();
  FlushPending();
  ReleaseHeldFiles();
  for (Handle& handle : handles_) {
    if (handle.printer) (void)handle.printer->Finish();
    if (handle.owns_fd && handle.fd >= 0) close(handle.fd);
  }
}

DosResult HostFiles::Succeed(std::uint32_t value) {
  DosResult result;
  result.value = value;
  return result;
}

DosResult HostFiles::Fail(const DosFailure& failure) {
  // Noted first: the critical-error handler ends the program.
  if (!failure.reason.empty()) router_.NoteHostReason(failure.reason);
  if (failure.critical) return router_.FailCritical(failure.fault);
  router_.extended_error.Note(failure.extended);
  DosResult result;
  result.error = failure.error;
  return result;
}

DosFailure HostFiles::MapErrno(int host_errno, HostOp op, HostWhere where, bool device,
                               std::uint8_t drive, const std::string& subject) {
  HostErrorContext context;
  context.op = op;
  context.where = where;
  context.device = device;
  context.drive = drive;
  DosFailure failure = MapHostError(host_errno, context);
  // A fault of the host's disk (a read-only file system, an I/O error), and
  // a refusal of the host's own (its permissions, a link that leads out of
  // the drive's folder) rather than DOS's, is the host's to explain.
  if (subject.empty()) return failure;
  if (host_errno == EXDEV) {
    failure.reason = subject + ": a link that leads outside " + settings_.drives.Describe(drive);
  } else if (failure.critical || host_errno == EACCES || host_errno == EPERM ||
             host_errno == ELOOP) {
    failure.reason = subject + ": " + std::strerror(host_errno);
  }
  return failure;
}

DosResult HostFiles::Refuse(std::uint16_t error) { return Fail(Refusal(error)); }

DosResult HostFiles::FailErrno(int host_errno, HostOp op, HostWhere where, bool device,
                               std::uint8_t drive, const std::string& subject) {
  return Fail(MapErrno(host_errno, op, where, device, drive, subject));
}

int HostFiles::FreeHandle() const { return handles_.Lowest(); }

bool HostFiles::HoldsFile(std::uint64_t device_id, std::uint64_t inode) const {
  for (const Handle& handle : handles_) {
    if (handle.kind == Kind::kFile && handle.device_id == device_id && handle.inode == inode) {
      return true;
    }
  }
  return false;
}

HostFiles::Handle* HostFiles::Lookup(std::uint16_t handle) { return handles_.Find(handle); }

int HostFiles::HostDescriptor(std::uint16_t handle) const {
  if (handle >= kMaxHandles) return -1;
  return handles_[handle].fd;
}

void HostFiles::ReleaseHandle(Handle& handle) { handle = Handle(); }

DosResult HostFiles::Create(const char* path, std::uint8_t attributes) {
  FlushPending();
  return OpenDiskFile(path, open_mode::kReadWrite, /*create=*/true, attributes);
}

DosResult HostFiles::Open(const char* path, std::uint8_t mode) {
  FlushPending();
  if (const std::uint16_t error = CheckOpenMode(mode); error != 0) {
    return Refuse(error);
  }
  return OpenDiskFile(path, mode & 0x07, /*create=*/false, 0);
}

DosResult HostFiles::OpenDevice(DeviceName device, std::uint8_t access) {
  const int index = FreeHandle();
  if (index < 0) return Refuse(dos::kTooManyOpenFiles);
  Handle handle;
  handle.access = access;
  switch (device) {
    case DeviceName::kNul:
      handle.kind = Kind::kNul;
      handle.device_bits = kNulBits;
      break;
    case DeviceName::kCon:
      // CON is the console: the display's keyboard and teletype when there is
      // a terminal, else the process's standard input and output.
      handle.kind = console_.IsConsole(1) || console_.IsConsole(0) ? Kind::kConsole : Kind::kStream;
      handle.fd = access == open_mode::kRead ? 0 : 1;
      handle.line_ends = handle.kind == Kind::kStream && handle.fd == 0;
      handle.device_bits = kConsoleBits;
      break;
    case DeviceName::kPort:
      handle.kind = Kind::kPort;
      handle.device_bits = DeviceInfoWord(device);
      break;
    case DeviceName::kPrinter:
      handle.kind = Kind::kPrinter;
      handle.device_bits = kPrinterBits;
      if (access != open_mode::kRead) {
        if (const DosResult started = StartPrinterJob(handle, HostOp::kOpenWrite); !started.ok()) {
          return started;
        }
      }
      break;
    case DeviceName::kNone:
      break;
  }
  handles_[index] = std::move(handle);
  return Succeed(static_cast<std::uint32_t>(index));
}

DosResult HostFiles::StartPrinterJob(Handle& handle, HostOp op) {
  // Reaching a printer may take a while: the screen is shown first.
  console_.ShowScreen();
  Lpt1Options options;
  options.data_home = settings_.data_home;
  options.state_home = settings_.state_home;
  options.keep_setup = settings_.keep_setup;
  options.stop = hooks_.PrinterWaitStop();
  PrinterOpening opening = OpenLpt1Job(settings_.lpt1 ? settings_.lpt1->c_str() : nullptr, options);
  if (!opening.job) {
    // A refused setting is a printer that is not there: not ready.
    return PrinterFailed(opening.host_errno != 0 ? opening.host_errno : ENXIO,
                         std::move(opening.error), op);
  }
  last_printer_error_.clear();
  handle.printer = std::move(opening.job);
  return Succeed(0);
}

DosResult HostFiles::OpenDiskFile(const char* path, std::uint8_t access, bool create,
                                  std::uint8_t attributes) {
  // A handle is taken before the path is looked at, as DOS takes it.
  const int index = FreeHandle();
  if (index < 0) return Refuse(dos::kTooManyOpenFiles);
  DosPath dos_path;
  const std::uint16_t parsed = ParseDosPath(path, CurrentDrive(), &dos_path);
  // A device opens whatever the attributes; else a directory or a label is
  // refused before the path is looked at.
  if (create && (attributes & attribute::kNotAFile) != 0 &&
      (parsed != 0 || dos_path.device == DeviceName::kNone)) {
    return Refuse(dos::kAccessDenied);
  }
  if (parsed != 0) return Refuse(parsed);
  if (dos_path.device != DeviceName::kNone) {
    if (dos_path.device_on_disk) {
      // The drive and the directories before the device name must exist
      // (a file of the device's name there is not looked at).
      ResolvedPath resolved;
      if (std::optional<DosFailure> failure =
              Resolve(settings_.drives, dos_path, HostOp::kOpenRead, &resolved)) {
        return Fail(*failure);
      }
      close(resolved.root_fd);
    }
    return OpenDevice(dos_path.device, access);
  }

  FileRequest request;
  request.path = path;
  request.access = access;
  request.create = create;
  request.attributes = attributes;
  request.op = create ? HostOp::kCreate
                      : (access == open_mode::kRead ? HostOp::kOpenRead : HostOp::kOpenWrite);
  request.drive = dos_path.drive;

  ResolvedPath resolved;
  if (std::optional<DosFailure> failure =
          Resolve(settings_.drives, dos_path, request.op, &resolved)) {
    return Fail(*failure);
  }
  ScopedFd root(resolved.root_fd);
  request.subject = ShownValue(path) + " (" + ShownValue(resolved.host_path) + ")";
  if (!resolved.exists && !create) return Refuse(dos::kFileNotFound);
  // The name first: while another process holds it, whatever it leads to
  // now is no file for this one to write.
  std::shared_ptr<NameHold> hold;
  if (access != open_mode::kRead) {
    if (std::optional<DosFailure> failure = HoldName(resolved, request, &hold)) {
      return Fail(*failure);
    }
  }
  if (resolved.exists) {
    if (std::optional<DosFailure> failure = CheckEntry(root.get(), resolved, request)) {
      return Fail(*failure);
    }
  }

  int opened = -1;
  struct stat info;
  if (std::optional<DosFailure> failure =
          OpenHostFile(root.get(), resolved, request, &opened, &info)) {
    return Fail(*failure);
  }
  ScopedFd fd(opened);
  const std::uint64_t device_id = info.st_dev;
  const std::uint64_t inode = info.st_ino;
  if (access == open_mode::kRead) {
    if (std::optional<DosFailure> failure = CheckHeldName(resolved, request, info)) {
      return Fail(*failure);
    }
  }
  bool locked = false;
  if (std::optional<DosFailure> failure =
          TakeSharingLock(fd.get(), device_id, inode, request, resolved, &locked)) {
    return Fail(*failure);
  }
  // A created file that was there is cut to nothing, once it is this
  // process's to write.
  if (create && info.st_size > 0) {
    if (const int error = CutHostFile(fd.get(), 0); error != 0) {
      return FailErrno(error, request.op, HostWhere::kLeaf, false, request.drive, request.subject);
    }
  }
  // The record of an open file names its device and inode only, which the
  // cut leaves as they were.
  if (hold) hold->Add(info);

  Handle& handle = handles_[index];
  handle = Handle();
  handle.kind = Kind::kFile;
  handle.fd = fd.release();
  handle.owns_fd = true;
  handle.access = access;
  handle.drive = request.drive;
  handle.disk = true;
  handle.device_id = device_id;
  handle.inode = inode;
  handle.locked = locked;
  handle.name_hold = std::move(hold);
  handle.subject = request.subject;
  return Succeed(static_cast<std::uint32_t>(index));
}

std::optional<DosFailure> HostFiles::CheckEntry(int root_fd, const ResolvedPath& resolved,
                                                const FileRequest& request) {
  // A regular file found by its name (no link) needs no second look.
  if (S_ISREG(resolved.leaf_mode)) {
    if (request.access != open_mode::kRead && (resolved.leaf_mode & 0222) == 0) {
      return Refusal(dos::kAccessDenied);
    }
    return std::nullopt;
  }
  ScopedFd entry(OpenBeneath(root_fd, resolved.relative, O_PATH));
  if (entry.get() < 0) {
    if (request.create && errno == ENOENT) return std::nullopt;  // a dangling link is made
    return MapErrno(errno, request.op, HostWhere::kLeaf, false, request.drive, request.subject);
  }
  struct stat info;
  if (fstat(entry.get(), &info) != 0) {
    return MapErrno(errno, request.op, HostWhere::kLeaf, false, request.drive, request.subject);
  }
  if (!S_ISREG(info.st_mode)) return Refusal(dos::kAccessDenied);  // a directory among them
  if (request.access != open_mode::kRead && (info.st_mode & 0222) == 0) {
    return Refusal(dos::kAccessDenied);
  }
  return std::nullopt;
}

std::optional<DosFailure> HostFiles::OpenHostFile(int root_fd, const ResolvedPath& resolved,
                                                  const FileRequest& request, int* fd,
                                                  struct stat* info) {
  // A file opened for writing is opened for reading too where the host
  // allows it, so that its lock can become a read lock at its close; the
  // handle still refuses reads.
  int flags = request.access == open_mode::kRead ? O_RDONLY : O_RDWR;
  if (request.create) flags |= O_CREAT;
  // Non-blocking so that an entry swapped for a FIFO cannot hang the open.
  flags |= O_NOCTTY | O_NONBLOCK;
  const unsigned mode = (request.attributes & attribute::kReadOnly) != 0 ? 0444 : 0666;
  ScopedFd opened(OpenBeneath(root_fd, resolved.relative, flags, mode));
  if (opened.get() < 0 && errno == EACCES && request.access == open_mode::kWrite) {
    opened.reset(OpenBeneath(root_fd, resolved.relative, (flags & ~O_RDWR) | O_WRONLY, mode));
  }
  if (opened.get() < 0 || fstat(opened.get(), info) != 0) {
    return MapErrno(errno, request.op, HostWhere::kLeaf, false, request.drive, request.subject);
  }
  if (!S_ISREG(info->st_mode)) return Refusal(dos::kAccessDenied);
  // Of the flags opened with, F_SETFL can change only O_NONBLOCK: setting
  // none takes it off without asking for the flags first. (A file system
  // such as FUSE may pass O_NONBLOCK on to reads and writes.)
  (void)fcntl(opened.get(), F_SETFL, 0);
  *fd = opened.release();
  return std::nullopt;
}

std::shared_ptr<NameHold> HostFiles::OwnHold(const std::string& key) const {
  for (const Handle& handle : handles_) {
    if (handle.name_hold && handle.name_hold->key == key) return handle.name_hold;
  }
  for (const HeldFile& file : held_) {
    if (file.name_hold && file.name_hold->key == key) return file.name_hold;
  }
  return nullptr;
}

std::optional<DosFailure> HostFiles::HoldName(const ResolvedPath& resolved,
                                              const FileRequest& request,
                                              std::shared_ptr<NameHold>* hold) {
  std::string key;
  if (NameKeyOf(resolved, &key) != 0) return std::nullopt;  // the opening meets it
  if ((*hold = OwnHold(key))) return std::nullopt;
  const std::string address = NameAddress(key);
  const int fd = BindAbstract(address);
  if (fd >= 0) {
    *hold = std::make_shared<NameHold>();
    (*hold)->key = key;
    (*hold)->fd = fd;
    return std::nullopt;
  }
  // A host without sockets of this kind leaves the name unguarded, as a
  // file system without locks leaves the file.
  if (errno != EADDRINUSE) return std::nullopt;
  return InUse(request.path, resolved.host_path, request.drive, AbstractHolder(address));
}

std::optional<DosFailure> HostFiles::CheckHeldName(const ResolvedPath& resolved,
                                                   const FileRequest& request,
                                                   const struct stat& file) {
  std::string key;
  // This process's own hold: what it opens by the name is its own affair.
  if (NameKeyOf(resolved, &key) != 0 || OwnHold(key)) return std::nullopt;
  const std::string address = NameAddress(key);
  if (!AbstractBound(address)) return std::nullopt;
  if (AbstractBound(FileAddress(key, file, /*sealed=*/false)) ||
      AbstractBound(FileAddress(key, file, /*sealed=*/true))) {
    return std::nullopt;
  }
  // The holder's file was removed, renamed or replaced, and the name leads
  // to another, or a writer that holds nothing changed it after its close:
  // reading it would hand out what the holder did not write.
  DosFailure failure =
      InUse(request.path, resolved.host_path, request.drive, AbstractHolder(address));
  failure.reason += ": the file there now is not the one it wrote";
  return failure;
}

std::optional<DosFailure> HostFiles::TakeSharingLock(int fd, std::uint64_t device_id,
                                                     std::uint64_t inode,
                                                     const FileRequest& request,
                                                     const ResolvedPath& resolved, bool* locked) {
  *locked = false;
  // This process's own openings share the lock it already has.
  if (HoldsFile(device_id, inode)) return std::nullopt;
  ReleaseHeld(device_id, inode);
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = request.access == open_mode::kRead ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    *locked = true;
    return std::nullopt;
  }
  // Any other locking failure (a file system without locks) leaves the
  // file usable, unguarded.
  if (errno != EAGAIN && errno != EACCES) return std::nullopt;
  return InUse(request.path, resolved.host_path, request.drive, LockHolder(device_id, inode));
}

void HostFiles::HoldAfterClose(const Handle& handle) {
  if (handle.kind != Kind::kFile || !handle.locked || handle.access == open_mode::kRead ||
      HoldsFile(handle.device_id, handle.inode)) {
    return;
  }
  // The write lock becomes a read lock in one step (no moment without a
  // lock), on a descriptor of the same open file that outlives the close.
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(handle.fd, F_OFD_SETLK, &lock) != 0) return;
  // From now on the file is as its readers are to find it.
  struct stat info;
  if (handle.name_hold && fstat(handle.fd, &info) == 0) handle.name_hold->Seal(info);
  const int held = fcntl(handle.fd, F_DUPFD_CLOEXEC, 3);
  if (held >= 0) held_.push_back(HeldFile{held, handle.device_id, handle.inode, handle.name_hold});
}

void HostFiles::ReleaseHeld(std::uint64_t device_id, std::uint64_t inode) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->device_id == device_id && it->inode == inode) {
      close(it->fd);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void HostFiles::ReleaseHeldFiles() {
  for (const HeldFile& file : held_) close(file.fd);
  held_.clear();
}

void HostFiles::AbandonPrinterJobs() {
  for (Handle& handle : handles_) handle.printer.reset();
}

DosResult HostFiles::Close(std::uint16_t number) {
  FlushPending();
  Handle* handle = Lookup(number);
  if (handle == nullptr) return Refuse(dos::kInvalidHandle);
  if (handle->line_ends) GiveBackInput();
  const Kind kind = handle->kind;
  const std::uint8_t drive = handle->drive;
  std::unique_ptr<PrinterJob> printer = std::move(handle->printer);
  const int fd = handle->owns_fd ? handle->fd : -1;
  const Handle closing = std::move(*handle);
  ReleaseHandle(*handle);
  HoldAfterClose(closing);
  if (kind == Kind::kPrinter && printer) {
    console_.ShowScreen();
    if (const int error = printer->Finish(); error != 0) {
      return PrinterFailed(error, printer->error(), HostOp::kClose, &printer);
    }
  }
  // close() is not retried: on Linux the descriptor is gone even after EINTR.
  if (fd >= 0 && close(fd) != 0 && errno == EIO) {
    return FailErrno(EIO, HostOp::kClose, HostWhere::kLeaf, false, drive, closing.subject);
  }
  return Succeed(0);
}

DosResult HostFiles::PrinterFailed(int error, std::string text, HostOp op,
                                   std::unique_ptr<PrinterJob>* job) {
  last_printer_error_ = std::move(text);
  if (job != nullptr && *job && !(*job)->delivered().empty()) {
    // The printer may print the job though it failed: the operator is told
    // at once, before the run ends or a Retry sends the job again. On the
    // console through its teletype, so that the screen stays in order.
    const std::string line = std::string(program_invocation_short_name) + ": " +
                             (*job)->delivered() + (console_.IsConsole(2) ? "\r\n" : "\n");
    if (console_.IsConsole(2)) {
      for (char c : line) console_.Teletype(static_cast<Byte>(c));
      console_.ShowScreen();
    } else {
      std::size_t done = 0;
      while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
  }
  if (error == ECANCELED) {
    // Stopped in a wait: abandoned now (cancelled where the destination
    // allows), then the end request is acted on, which does not return.
    if (job != nullptr) job->reset();
    hooks_.ServiceSignals();
    last_printer_error_ += " at the console (Ctrl-C); the job was broken off";
  }
  return FailErrno(error, op, HostWhere::kLeaf, true, 0);
}

DosResult HostFiles::ReadConsole(Handle& handle, Byte* buffer, std::uint16_t count) {
  const bool raw = (DeviceBits(handle) & device_info::kRaw) != 0;
  return Succeed(console_reader_.Read(console_, raw, buffer, count));
}

DosResult HostFiles::Read(std::uint16_t number, Byte* buffer, std::uint16_t count) {
  Handle* handle = Lookup(number);
  // What is held back for standard output is written before a read that
  // may wait for input (a pipe, a terminal): whoever types sees it first. A
  // read that is answered at once (a disk file, standard input's bytes at
  // hand) leaves it held, so that a long line of a file's input echoed byte
  // by byte still goes out in large writes.
  const bool at_hand = handle != nullptr && number != pending_handle_ &&
                       (handle->disk || (handle->line_ends && input_at_ < input_size_));
  if (!at_hand) FlushPending();
  if (handle == nullptr) return Refuse(dos::kInvalidHandle);
  if (handle->access == open_mode::kWrite) {
    return Refuse(dos::kAccessDenied);
  }
  switch (handle->kind) {
    case Kind::kNul:
    case Kind::kPrinter:
      return Succeed(0);
    case Kind::kPort:  // nothing answers on the port
      if (count == 0) return Succeed(0);
      return Fail(DeviceNotReady(HostOp::kRead));
    case Kind::kConsole:
      return ReadConsole(*handle, buffer, count);
    default:
      break;
  }
  if (handle->line_ends) return ReadLineEnds(*handle, buffer, count);
  bool interrupted = false;
  return ReadHost(*handle, buffer, count, &interrupted);
}

DosResult HostFiles::ReadHost(Handle& handle, Byte* buffer, std::uint16_t count,
                              bool* interrupted) {
  *interrupted = false;
  // A terminal that is not the console is in cooked mode: its Ctrl-C comes
  // as a signal, which is the break typed there.
  const bool terminal = !handle.disk && isatty(handle.fd);
  while (true) {
    if (!handle.disk && count > 0 && !console_.WaitForInput(handle.fd, terminal)) {
      *interrupted = true;
      return Succeed(0);
    }
    const ssize_t got = read(handle.fd, buffer, count);
    if (got >= 0) return Succeed(static_cast<std::uint32_t>(got));
    if (errno == EINTR) {
      hooks_.ServiceSignals();
      continue;
    }
    return FailErrno(errno, HostOp::kRead, HostWhere::kLeaf, !handle.disk, handle.drive,
                     handle.subject);
  }
}

void HostFiles::NoteTyped(Byte byte) {
  if (byte != kLf) {
    if (byte != kCr) typed_.push_back(static_cast<char>(byte));
    return;
  }
  echo_ = typed_ + "\r\n";
  echo_matched_ = 0;
  typed_.clear();
}

bool HostFiles::ShownByTerminal(Byte byte) {
  if (echo_matched_ >= echo_.size()) return false;
  if (static_cast<char>(byte) != echo_[echo_matched_]) {
    echo_.clear();  // something else: written as it is from here on
    echo_matched_ = 0;
    return false;
  }
  ++echo_matched_;
  return true;
}

DosResult HostFiles::ReadLineEnds(Handle& handle, Byte* buffer, std::uint16_t count) {
  if (count == 0) return Succeed(0);
  if (input_at_ >= input_size_) {
    // A regular file is read ahead in blocks: what is not handed out is
    // given back (GiveBackInput) before anyone else could read it. A pipe
    // or a terminal is read for the request alone, as bytes read ahead
    // there could not be given back.
    const std::size_t want = handle.disk ? kInputBlock : std::min<std::size_t>(count, 512);
    // Made once and never cleared: only what a read fills is touched.
    if (!input_) input_.reset(new Byte[kInputBlock]);
    input_at_ = 0;
    bool interrupted = false;
    const DosResult got =
        ReadHost(handle, input_.get(), static_cast<std::uint16_t>(want), &interrupted);
    input_size_ = got.ok() ? got.value : 0;
    input_from_file_ = handle.disk;
    if (interrupted) {
      buffer[0] = kCtrlC;  // Ctrl-C at a cooked terminal: the break key's code
      return Succeed(1);
    }
    if (!got.ok() || got.value == 0) return got;
    // What a terminal gave is noted as it comes: the program may echo the
    // line as soon as it has the CR in front of the LF.
    if (echo_terminal_) {
      for (std::size_t i = 0; i < input_size_; ++i) NoteTyped(input_[i]);
    }
  }
  // An LF is handed out with a CR in front, unless a CR came before it.
  std::uint16_t n = 0;
  while (n < count && input_at_ < input_size_) {
    const Byte byte = input_[input_at_];
    if (byte == kLf && !after_cr_ && !cr_given_) {
      buffer[n++] = kCr;
      cr_given_ = true;
      continue;
    }
    buffer[n++] = byte;
    ++input_at_;
    cr_given_ = false;
    after_cr_ = byte == kCr;
  }
  return Succeed(n);
}

bool HostFiles::HoldConsoleOutput(Byte character) {
  const Handle& handle = handles_[kStdOut];
  // A terminal shared with standard input matches its own echo (Write):
  // that output is left to the caller as it was.
  if (handle.kind != Kind::kStream || !handle.held_back || handle.fd != STDOUT_FILENO ||
      echo_terminal_) {
    return false;
  }
  if (pending_handle_ != kStdOut || pending_.size() + 1 > kPendingLimit) WritePending();
  pending_handle_ = kStdOut;
  pending_.push_back(static_cast<char>(character));
  return true;
}

void HostFiles::GiveBackInput() {
  const std::size_t unused = input_size_ - input_at_;
  if (!input_from_file_ || unused == 0) return;
  (void)lseek(STDIN_FILENO, -static_cast<off_t>(unused), SEEK_CUR);
  input_size_ = 0;
  input_at_ = 0;
}

DosResult HostFiles::Write(std::uint16_t number, const Byte* buffer, std::uint16_t count) {
  Handle* handle = Lookup(number);
  if (number == 1 && echo_terminal_ && count == 1 && ShownByTerminal(buffer[0])) {
    return Succeed(1);
  }
  if (handle != nullptr && handle->held_back && handle->access != open_mode::kRead && count > 0) {
    // Standard output redirected: held back (see the header).
    if (pending_handle_ != number || pending_.size() + count > kPendingLimit) WritePending();
    if (count >= kPendingLimit) return WriteAll(*handle, buffer, count);
    pending_handle_ = number;
    if (count == 1) {
      pending_.push_back(static_cast<char>(buffer[0]));  // the services' byte by byte
    } else {
      pending_.append(reinterpret_cast<const char*>(buffer), count);
    }
    return Succeed(count);
  }
  WritePending();
  if (handle == nullptr) return Refuse(dos::kInvalidHandle);
  const bool device = !handle->disk;
  const std::uint8_t drive = handle->drive;
  if (handle->access == open_mode::kRead) {
    return Refuse(dos::kAccessDenied);
  }
  switch (handle->kind) {
    case Kind::kNul:
      return Succeed(count);
    case Kind::kPort:  // nothing answers on the port
      if (count == 0) return Succeed(0);
      return Fail(DeviceNotReady(HostOp::kWrite));
    case Kind::kConsole:
      WriteConsole(console_, (DeviceBits(*handle) & device_info::kRaw) != 0, buffer, count);
      return Succeed(count);
    case Kind::kPrinter:
      if (count == 0) return Succeed(0);
      if (!handle->printer) {  // PRN as handle 4: its job starts now, the screen shown first
        if (const DosResult started = StartPrinterJob(*handle, HostOp::kWrite); !started.ok()) {
          return started;
        }
      } else {
        console_.ShowScreen();  // a printer may take a while to take the bytes
      }
      if (const int error = handle->printer->Write(buffer, count); error != 0) {
        return PrinterFailed(error, handle->printer->error(), HostOp::kWrite, &handle->printer);
      }
      return Succeed(count);
    default:
      break;
  }
  if (!handle->disk) return count == 0 ? Succeed(0) : WriteAll(*handle, buffer, count);
  if (count == 0) {
    // A write of nothing cuts the file at the current position, at once.
    const off_t position = lseek(handle->fd, 0, SEEK_CUR);
    const int error = position < 0 ? errno : CutHostFile(handle->fd, position);
    if (error != 0) {
      return FailErrno(error, HostOp::kWrite, HostWhere::kLeaf, device, drive, handle->subject);
    }
    return Succeed(0);
  }
  return WriteAll(*handle, buffer, count);
}

DosResult HostFiles::WriteAll(const Handle& handle, const Byte* buffer, std::uint16_t count) {
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t wrote = write(handle.fd, buffer + done, count - done);
    if (wrote > 0) {
      done = static_cast<std::uint16_t>(done + wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    const int error = wrote == 0 ? ENOSPC : errno;
    DosFailure failure = MapErrno(error, HostOp::kWrite, HostWhere::kLeaf, !handle.disk,
                                  handle.drive, handle.subject);
    if (failure.short_write) return Succeed(done);  // the disk is full
    if (!handle.owns_fd) {
      failure.reason = StandardStreamName(handle.fd) + ": " + std::strerror(error);
    }
    return Fail(failure);
  }
  return Succeed(done);
}

void HostFiles::FlushPending() { WritePending(); }

void HostFiles::WritePending() {
  if (pending_handle_ < 0) return;
  // Taken first: a critical-error handler that writes again starts afresh.
  std::string bytes;
  bytes.swap(pending_);
  const int number = pending_handle_;
  pending_handle_ = -1;
  const Handle& handle = handles_[number];
  if (handle.kind != Kind::kStream || handle.fd < 0 || bytes.empty()) return;
  (void)WriteAll(handle, reinterpret_cast<const Byte*>(bytes.data()),
                 static_cast<std::uint16_t>(bytes.size()));
}

DosResult HostFiles::Seek(std::uint16_t number, std::int32_t offset, SeekFrom from) {
  FlushPending();
  Handle* handle = Lookup(number);
  if (handle == nullptr) return Refuse(dos::kInvalidHandle);
  if (handle->line_ends) GiveBackInput();  // the move counts from the first byte not used
  const int whence = from == SeekFrom::kStart     ? SEEK_SET
                     : from == SeekFrom::kCurrent ? SEEK_CUR
                     : from == SeekFrom::kEnd     ? SEEK_END
                                                  : -1;
  if (whence < 0) return Refuse(dos::kInvalidFunction);
  if (!handle->disk) return Succeed(0);  // a device has no position
  const off_t position = lseek(handle->fd, offset, whence);
  if (position < 0) {
    return FailErrno(errno, HostOp::kSeek, HostWhere::kLeaf, false, handle->drive, handle->subject);
  }
  return Succeed(static_cast<std::uint32_t>(position));
}

DosResult HostFiles::GetDeviceInfo(std::uint16_t number) {
  Handle* handle = Lookup(number);
  if (handle == nullptr) return Refuse(dos::kInvalidHandle);
  if (handle->disk) return Succeed(DiskFileInfoWord(handle->drive));
  return Succeed(DeviceBits(*handle));
}

DosResult HostFiles::SetDeviceInfo(std::uint16_t number, std::uint16_t info) {
  FlushPending();
  Handle* handle = Lookup(number);
  if (handle == nullptr) return Refuse(dos::kInvalidHandle);
  std::uint16_t& bits = handle->standard_console ? standard_console_bits_ : handle->device_bits;
  if (const std::uint16_t error = SetDeviceWord(handle->disk, info, &bits); error != 0) {
    return Refuse(error);
  }
  return Succeed(bits);
}

std::uint16_t HostFiles::DeviceBits(const Handle& handle) const {
  return handle.standard_console ? standard_console_bits_ : handle.device_bits;
}

std::uint8_t HostFiles::CurrentDrive() { return 2; }

DosResult HostFiles::CurrentDirectory(std::uint8_t drive, char (&path)[64]) {
  const std::uint8_t index = drive == 0 ? CurrentDrive() : static_cast<std::uint8_t>(drive - 1);
  if (!settings_.drives.Mapped(index)) {
    HostErrorContext context;
    context.op = HostOp::kDirectory;
    context.where = HostWhere::kUnmappedDrive;
    return Fail(MapHostError(0, context));
  }
  path[0] = '\0';  // the current directory is always the root
  return Succeed(0);
}

std::uint16_t HostFiles::ExtendedError() { return router_.extended_error.Last(); }

std::size_t HostFiles::DeviceFaultText(char* out, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min(last_printer_error_.size(), size - 1);
  std::memcpy(out, last_printer_error_.data(), n);
  out[n] = '\0';
  return n;
}

void HostFiles::ResetDrives() {
  FlushPending();
  for (Handle& handle : handles_) {
    if (handle.kind != Kind::kFile) continue;
    int status;
    do {
      status = fsync(handle.fd);
    } while (status != 0 && errno == EINTR);
    if (status != 0 && errno == EIO) {
      (void)FailErrno(EIO, HostOp::kFlush, HostWhere::kLeaf, false, handle.drive, handle.subject);
    }
  }
}

}  // namespace kelm::host
