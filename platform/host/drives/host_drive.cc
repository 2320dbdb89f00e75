// The host folders as drives of the DOS kernel; see host_drive.h.
#include "platform/host/drives/host_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/drives/name_hold.h"
#include "platform/host/drives/sharing_locks.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {
namespace {

// Sets the host file's length: 0, or the errno.
int CutHostFile(int fd, off_t length) {
  int status;
  do {
    status = ftruncate(fd, length);
  } while (status != 0 && errno == EINTR);
  return status == 0 ? 0 : errno;
}

// The bytes of the file open as `fd`, from its start: true when they are
// at most kSealedBytesMax (all read into `bytes`), false when there are more
// or a read fails.
bool ReadWhole(int fd, std::string* bytes) {
  bytes->clear();
  char buffer[4096];
  while (bytes->size() <= kSealedBytesMax) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes->size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

// A refusal by DOS's own rules, which no host call met.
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

}  // namespace

HostDrive::HostDrive(DriveMap drives, MachineServices& events)
    : drives_(std::move(drives)), events_(events) {
  // "C=DEV:INODE,D=DEV:INODE" from the parent; an entry that cannot be read
  // leaves its drive with no folder at all rather than with any folder.
  const char* handed = std::getenv(kDriveFoldersEntry);
  if (handed == nullptr) return;
  for (const char* at = handed; *at != '\0';) {
    const char letter = *at;
    unsigned long long device_id = 0;
    unsigned long long inode = 0;
    int used = 0;
    if (letter >= 'A' && letter <= 'Z' &&
        std::sscanf(at + 1, "=%llx:%llx%n", &device_id, &inode, &used) == 2) {
      Folder& folder = folders_[letter - 'A'];
      folder.known = true;
      folder.handed_down = true;
      folder.device_id = device_id;
      folder.inode = inode;
      at += 1 + used;
    } else {
      // Nothing that can be trusted: every drive is refused.
      for (Folder& folder : folders_) folder = Folder{true, true, 0, 0, -1};
      break;
    }
    if (*at == ',') ++at;
  }
}

HostDrive::~HostDrive() {
  for (const Folder& folder : folders_) {
    if (folder.fd >= 0) close(folder.fd);
  }
  ForgetFound();
  held_.ReleaseAll();
  for (OpenFile& file : files_) {
    if (file.used && file.fd >= 0) close(file.fd);
  }
}

DriverAnswer HostDrive::AnswerFor(const DosFailure& failure) { return AnswerOf(failure, events_); }

DosFailure HostDrive::MapErrno(int host_errno, HostOp op, std::uint8_t drive,
                               const std::string& subject) {
  HostErrorContext context;
  context.op = op;
  context.drive = drive;
  DosFailure failure = MapHostError(host_errno, context);
  // A fault of the host's disk (a read-only file system, an I/O error), and
  // a refusal of the host's own (its permissions, a link that leads out of
  // the drive's folder) rather than DOS's, is the host's to explain.
  if (subject.empty()) return failure;
  if (host_errno == EXDEV) {
    failure.reason = subject + ": a link that leads outside " + drives_.Describe(drive);
  } else if (host_errno == EACCES || host_errno == EPERM) {
    // The host's permissions: of the file, or of the drive's folder for a
    // file to be made there. Which folder it is, and which setting says so.
    failure.reason = subject + ": " + std::strerror(host_errno) + "; " + drives_.Describe(drive);
  } else if (failure.critical || host_errno == ELOOP) {
    failure.reason = subject + ": " + std::strerror(host_errno);
  }
  return failure;
}

DriverAnswer HostDrive::FailErrno(int host_errno, HostOp op, std::uint8_t drive,
                                  const std::string& subject) {
  return Fail(MapErrno(host_errno, op, drive, subject));
}

DosFailure HostDrive::InUse(const char* written, const std::string& host_path, std::uint8_t drive,
                            pid_t holder) const {
  HostErrorContext context;
  context.op = HostOp::kLock;
  context.drive = drive;
  DosFailure failure = MapHostError(EAGAIN, context);
  failure.reason =
      ShownValue(written) + " (" + ShownValue(host_path) + ") is in use by another process";
  if (holder > 0) failure.reason += " (pid " + std::to_string(holder) + ")";
  return failure;
}

std::optional<DosFailure> HostDrive::ResolveHere(const DosPathParse& path, HostOp op,
                                                 ResolvedPath* resolved) {
  std::optional<DosFailure> failure = Resolve(drives_, path, op, resolved);
  if (failure || path.drive >= 26) return failure;
  Folder& folder = folders_[path.drive];
  // A folder this process found itself is recorded once; only one handed
  // down by the parent is compared on every request.
  if (folder.known && !folder.handed_down) return std::nullopt;
  struct stat info;
  if (fstat(resolved->root_fd, &info) != 0) {
    const int error = errno;
    close(resolved->root_fd);
    resolved->root_fd = -1;
    return MapErrno(error, op, path.drive, drives_.Describe(path.drive));
  }
  if (!folder.known) {
    const int kept = fcntl(resolved->root_fd, F_DUPFD_CLOEXEC, 3);
    if (kept >= 0) folder = Folder{true, false, info.st_dev, info.st_ino, kept};
    return std::nullopt;
  }
  if (folder.device_id == info.st_dev && folder.inode == info.st_ino) return std::nullopt;
  close(resolved->root_fd);
  resolved->root_fd = -1;
  // The parent's file is not in the folder found now: no file of this
  // drive is.
  DosFailure refused = Refusal(op == HostOp::kOpenRead ? dos::kFileNotFound : dos::kPathNotFound);
  refused.reason = drives_.Describe(path.drive) +
                   ": not the folder that was the drive when this run first used it "
                   "(moved, removed or replaced since)";
  return refused;
}

std::string HostDrive::FolderIdentities() const {
  std::string text;
  for (std::uint8_t drive = 0; drive < 26; ++drive) {
    const Folder& folder = folders_[drive];
    if (!folder.known) continue;
    char entry[48];
    std::snprintf(entry, sizeof entry, "%s%c=%llx:%llx", text.empty() ? "" : ",", 'A' + drive,
                  static_cast<unsigned long long>(folder.device_id),
                  static_cast<unsigned long long>(folder.inode));
    text += entry;
  }
  return text;
}

// How many times a name that another process held is asked for again when
// the holder is none of this user's processes (it may have let go).
constexpr int kNameHoldTries = 3;

void HostDrive::ForgetFound() {
  if (found_.valid && found_.resolved.root_fd >= 0) close(found_.resolved.root_fd);
  found_ = Found();
}

// ---------------------------------------------------------------------------
// Looks.

bool HostDrive::Present(std::uint8_t drive) { return drives_.Mapped(drive); }

bool HostDrive::PresentFor(const DosPathParse& path) {
  if (drives_.Mapped(path.drive)) return true;
  // A request's drive that no setting maps: the setting is told.
  events_.NoteHostReason(drives_.Describe(path.drive));
  return false;
}

DriverAnswer HostDrive::Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) {
  const bool running = purpose == FindFor::kRunning;
  const bool writing = purpose == FindFor::kWriting || purpose == FindFor::kCreating;
  ForgetFound();
  program_ = FoundProgram();
  *entry = DriveEntry();
  const HostOp op = running ? HostOp::kExec : writing ? HostOp::kOpenWrite : HostOp::kOpenRead;
  ResolvedPath resolved;
  if (std::optional<DosFailure> failure = ResolveHere(path, op, &resolved)) {
    if (running && failure->reason.empty()) {
      failure->reason = "no such folder on " + drives_.Describe(path.drive);
    }
    return Fail(*failure);
  }
  // For a device only the folders before its name count.
  if (path.device != DosDevice::kNone) {
    close(resolved.root_fd);
    return Done();
  }
  if (running) return LookAtProgram(resolved, path.drive, entry);
  found_.valid = true;
  found_.resolved = resolved;
  found_.drive = path.drive;
  found_.written = path.written;
  const DriverAnswer looked = LookAtEntry(found_, writing, entry);
  if (!looked.ok()) ForgetFound();
  return looked;
}

DriverAnswer HostDrive::LookAtEntry(Found& found, bool writing, DriveEntry* entry) {
  const ResolvedPath& resolved = found.resolved;
  const std::uint8_t drive = found.drive;
  if (!resolved.exists) return Done();
  // The name first: while another process holds it, whatever it leads to
  // now is no file for this one to write.
  if (std::string address; writing && HeldElsewhere(found, &address)) {
    return Fail(InUse(found.written, resolved.host_path, drive, AbstractHolder(address)));
  }
  entry->exists = true;
  // A regular file found by its name (no link) needs no second look.
  if (S_ISREG(resolved.leaf_mode)) {
    entry->read_only = (resolved.leaf_mode & 0222) == 0;
    return Done();
  }
  const std::string subject =
      ShownValue(found.written) + " (" + ShownValue(resolved.host_path) + ")";
  const HostOp op = writing ? HostOp::kOpenWrite : HostOp::kOpenRead;
  ScopedFd leaf(OpenBeneath(resolved.root_fd, resolved.relative, O_PATH));
  if (leaf.get() < 0) {
    // A link that leads nowhere: no file, which a creation makes.
    if (errno == ENOENT) {
      entry->exists = false;
      return Done();
    }
    return FailErrno(errno, op, drive, subject);
  }
  struct stat info;
  if (fstat(leaf.get(), &info) != 0) return FailErrno(errno, op, drive, subject);
  entry->directory = !S_ISREG(info.st_mode);  // a directory among them
  entry->read_only = (info.st_mode & 0222) == 0;
  return Done();
}

DriverAnswer HostDrive::TrueName(const DosPathParse& path, char (&name)[kMaxPath]) {
  if (path.device != DosDevice::kNone) return Done();
  ResolvedPath resolved;
  // A path that does not lead to an entry keeps the kernel's name: no
  // other name leads to what is not there.
  if (ResolveHere(path, HostOp::kOpenRead, &resolved)) return Done();
  ScopedFd root(resolved.root_fd);
  if (!resolved.exists) return Done();
  ScopedFd entry(OpenBeneath(root.get(), resolved.relative, O_PATH));
  struct stat info;
  if (entry.get() < 0 || fstat(entry.get(), &info) != 0) return Done();
  std::snprintf(name, sizeof name, "\\\\HOST\\%llX\\%llX",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  return Done();
}

// ---------------------------------------------------------------------------
// Openings.

DriverAnswer HostDrive::Take(const DosPathParse& path, HostOp op, Found* found) {
  if (found_.valid && found_.drive == path.drive) {
    *found = found_;
    found_ = Found();
    return Done();
  }
  ForgetFound();
  found->drive = path.drive;
  if (std::optional<DosFailure> failure = ResolveHere(path, op, &found->resolved)) {
    return Fail(*failure);
  }
  found->valid = true;
  return Done();
}

DriverAnswer HostDrive::Open(const DosPathParse& path, std::uint8_t access) {
  FileRequest request;
  request.access = access;
  request.op = access == open_mode::kRead ? HostOp::kOpenRead : HostOp::kOpenWrite;
  request.drive = path.drive;
  return OpenFileAt(path, request);
}

DriverAnswer HostDrive::Create(const DosPathParse& path, std::uint8_t attributes) {
  FileRequest request;
  request.access = open_mode::kReadWrite;
  request.create = true;
  request.attributes = attributes;
  request.op = HostOp::kCreate;
  request.drive = path.drive;
  return OpenFileAt(path, request);
}

DriverAnswer HostDrive::OpenFileAt(const DosPathParse& path, const FileRequest& asked) {
  FileRequest request = asked;
  Found found;
  if (const DriverAnswer taken = Take(path, request.op, &found); !taken.ok()) return taken;
  ScopedFd root(found.resolved.root_fd);
  const ResolvedPath& resolved = found.resolved;
  request.subject = ShownValue(path.written) + " (" + ShownValue(resolved.host_path) + ")";

  // The name, for a request that may write: this process's hold of it when
  // it has one, else a new one; refused while another process holds it,
  // and nothing where the host has no means to hold a name.
  std::shared_ptr<NameHold> hold;
  const std::string& key = found.key;
  if (request.access != open_mode::kRead && KeyOf(found) == 0 && !(hold = OwnHold(key))) {
    const std::string address = NameAddress(key);
    int fd = BindAbstract(address);
    // Held by a process of this user's: refused. Held by none of them, the
    // holder may have let go since (it is asked again), or be another
    // user's process: no hold of this user's, and the file's lock alone
    // keeps the file then.
    for (int tries = 0; fd < 0 && errno == EADDRINUSE && tries < kNameHoldTries; ++tries) {
      if (HeldByThisUser(address)) {
        return Fail(
            InUse(path.written, resolved.host_path, request.drive, AbstractHolder(address)));
      }
      fd = BindAbstract(address);
    }
    if (fd >= 0) {
      hold = std::make_shared<NameHold>();
      hold->key = key;
      hold->fd = fd;
    }
  }

  // A file opened for writing is opened for reading too where the host
  // allows it, so that its lock can become a read lock at its close; the
  // handle still refuses reads.
  int flags = request.access == open_mode::kRead ? O_RDONLY : O_RDWR;
  if (request.create) flags |= O_CREAT;
  // Non-blocking so that an entry swapped for a FIFO cannot hang the open.
  flags |= O_NOCTTY | O_NONBLOCK;
  const unsigned mode = (request.attributes & attribute::kReadOnly) != 0 ? 0444 : 0666;
  ScopedFd fd(OpenBeneath(root.get(), resolved.relative, flags, mode));
  if (fd.get() < 0 && errno == EACCES && request.access == open_mode::kWrite) {
    fd.reset(OpenBeneath(root.get(), resolved.relative, (flags & ~O_RDWR) | O_WRONLY, mode));
  }
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    return FailErrno(errno, request.op, request.drive, request.subject);
  }
  if (!S_ISREG(info.st_mode)) return Fail(Refusal(dos::kAccessDenied));
  // Of the flags opened with, F_SETFL can change only O_NONBLOCK: setting
  // none takes it off without asking for the flags first. (A file system
  // such as FUSE may pass O_NONBLOCK on to reads and writes.)
  (void)fcntl(fd.get(), F_SETFL, 0);
  const std::uint64_t device_id = info.st_dev;
  const std::uint64_t inode = info.st_ino;

  // A reader meets another process's hold of the name when the file opened
  // is none that the holder opened by it, or one changed after its close:
  // reading it would hand out what the holder did not write. A file sealed
  // by the bytes that the holder wrote is read once, here, and checked
  // against them; its reads then hand out exactly those bytes.
  bool checked = false;
  std::string checked_bytes;
  if (request.access == open_mode::kRead && KeyOf(found) == 0 && !OwnHold(key)) {
    const std::string address = NameAddress(key);
    if (AbstractBound(address) && !AbstractBound(FileAddress(key, info, /*sealed=*/false))) {
      checked = ReadWhole(fd.get(), &checked_bytes) &&
                AbstractBound(FileAddress(key, info, /*sealed=*/true, &checked_bytes));
      if (!checked && !AbstractBound(FileAddress(key, info, /*sealed=*/true)) &&
          HeldByThisUser(address)) {
        DosFailure failure =
            InUse(path.written, resolved.host_path, request.drive, AbstractHolder(address));
        failure.reason += ": the file there now is not the one it wrote";
        return Fail(failure);
      }
    }
  }

  // The sharing lock: this process's own openings share the one it has.
  bool locked = false;
  const bool shared = HoldsFile(device_id, inode);
  if (!shared) {
    held_.Release(device_id, inode);
    const int error = TakeSharingLock(fd.get(), request.access == open_mode::kRead);
    if (error == EAGAIN || error == EACCES) {
      return Fail(
          InUse(path.written, resolved.host_path, request.drive, LockHolder(device_id, inode)));
    }
    locked = error == 0;
  }
  // A created file that was there is cut to nothing, once it is this
  // process's to write.
  if (request.create && info.st_size > 0) {
    if (const int error = CutHostFile(fd.get(), 0); error != 0) {
      return FailErrno(error, request.op, request.drive, request.subject);
    }
  }
  // The record of an open file names its device and inode only, which the
  // cut leaves as they were.
  if (hold) hold->Add(info);

  std::size_t slot = 0;
  while (slot < files_.size() && files_[slot].used) ++slot;
  if (slot == files_.size()) files_.emplace_back();
  OpenFile& file = files_[slot];
  file = OpenFile();
  file.used = true;
  file.fd = fd.release();
  file.access = request.access;
  file.drive = request.drive;
  file.device_id = device_id;
  file.inode = inode;
  file.locked = locked;
  file.name_hold = std::move(hold);
  file.subject = request.subject;
  // What the file holds is known from here only when this opening alone
  // writes it and it starts with nothing in it.
  if (shared) {
    for (OpenFile& other : files_) {
      if (other.used && other.device_id == device_id && other.inode == inode) {
        other.written_known = false;
        other.written.clear();
      }
    }
  } else if (request.access != open_mode::kRead && (request.create || info.st_size == 0)) {
    file.written_known = true;
  }
  file.checked = checked;
  file.checked_bytes = std::move(checked_bytes);
  return Done(static_cast<std::uint32_t>(slot));
}

HostDrive::OpenFile* HostDrive::Lookup(DriverFile file) {
  return file < files_.size() && files_[file].used ? &files_[file] : nullptr;
}

void HostDrive::NoteWritten(OpenFile& file, off_t position, const Byte* bytes, std::size_t count,
                            bool cut) {
  for (OpenFile& other : files_) {
    if (&other != &file && other.used && other.device_id == file.device_id &&
        other.inode == file.inode) {
      other.written_known = false;
      other.written.clear();
    }
  }
  // A cut at the start leaves nothing of what the file held before.
  if (cut && position == 0) file.written_known = true;
  if (!file.written_known) return;
  const auto at = static_cast<std::size_t>(position);
  const std::size_t end = cut ? at : at + count;
  if (position < 0 || end > kSealedBytesMax) {
    file.written_known = false;
    file.written.clear();
    return;
  }
  // A write past the end leaves a hole that reads as zero bytes.
  if (cut || file.written.size() < end) file.written.resize(cut ? at : std::max(end, at), '\0');
  if (!cut) file.written.replace(at, count, reinterpret_cast<const char*>(bytes), count);
}

int HostDrive::Descriptor(DriverFile file) const {
  return file < files_.size() && files_[file].used ? files_[file].fd : -1;
}

bool HostDrive::HoldsFile(std::uint64_t device_id, std::uint64_t inode) const {
  for (const OpenFile& file : files_) {
    if (file.used && file.device_id == device_id && file.inode == inode) return true;
  }
  return false;
}

std::shared_ptr<NameHold> HostDrive::OwnHold(const std::string& key) const {
  for (const OpenFile& file : files_) {
    if (file.used && file.name_hold && file.name_hold->key == key) return file.name_hold;
  }
  return held_.NameHoldOf(key);
}

int HostDrive::KeyOf(Found& found) {
  if (found.key_error < 0) found.key_error = NameKeyOf(found.resolved, &found.key);
  return found.key_error;
}

bool HostDrive::HeldElsewhere(Found& found, std::string* address) const {
  if (KeyOf(found) != 0 || OwnHold(found.key)) return false;
  *address = NameAddress(found.key);
  return AbstractBound(*address) && HeldByThisUser(*address);
}

// ---------------------------------------------------------------------------
// Open files.

DriverAnswer HostDrive::Read(DriverFile number, Byte* buffer, std::uint16_t count) {
  OpenFile* file = Lookup(number);
  if (file == nullptr) return Refused(dos::kInvalidHandle);
  // A stop request that came since the last request is acted on before the
  // next read: a read of a file never waits, so a long copy would otherwise
  // see it only at its end.
  events_.ServiceEndRequest();
  if (file->checked) {
    // The checked bytes, from the handle's position.
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) return FailErrno(errno, HostOp::kRead, file->drive, file->subject);
    const std::size_t at = static_cast<std::size_t>(position);
    const std::size_t size = file->checked_bytes.size();
    const std::size_t got = at < size ? std::min<std::size_t>(count, size - at) : 0;
    if (got > 0) std::memcpy(buffer, file->checked_bytes.data() + at, got);
    if (lseek(file->fd, static_cast<off_t>(at + got), SEEK_SET) < 0) {
      return FailErrno(errno, HostOp::kRead, file->drive, file->subject);
    }
    return Done(static_cast<std::uint32_t>(got));
  }
  while (true) {
    const ssize_t got = read(file->fd, buffer, count);
    if (got >= 0) return Done(static_cast<std::uint32_t>(got));
    if (errno == EINTR) {
      events_.ServiceSignals();
      continue;
    }
    return FailErrno(errno, HostOp::kRead, file->drive, file->subject);
  }
}

DriverAnswer HostDrive::Write(DriverFile number, const Byte* buffer, std::uint16_t count) {
  OpenFile* file = Lookup(number);
  if (file == nullptr) return Refused(dos::kInvalidHandle);
  if (count == 0) {
    // A write of nothing cuts the file at the current position, at once.
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    const int error = position < 0 ? errno : CutHostFile(file->fd, position);
    if (error != 0) return FailErrno(error, HostOp::kWrite, file->drive, file->subject);
    NoteWritten(*file, position, nullptr, 0, /*cut=*/true);
    return Done(0);
  }
  // Where the bytes go, for the account of what the file holds.
  const off_t position = file->written_known ? lseek(file->fd, 0, SEEK_CUR) : 0;
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t wrote = write(file->fd, buffer + done, count - done);
    if (wrote > 0) {
      done = static_cast<std::uint16_t>(done + wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    const DosFailure failure =
        MapErrno(wrote == 0 ? ENOSPC : errno, HostOp::kWrite, file->drive, file->subject);
    NoteWritten(*file, position, buffer, done, /*cut=*/false);
    if (failure.short_write) return Done(done);  // the disk is full
    return Fail(failure);
  }
  NoteWritten(*file, position, buffer, done, /*cut=*/false);
  return Done(done);
}

DriverAnswer HostDrive::Seek(DriverFile number, std::int32_t offset, SeekFrom from) {
  OpenFile* file = Lookup(number);
  if (file == nullptr) return Refused(dos::kInvalidHandle);
  int whence = from == SeekFrom::kStart     ? SEEK_SET
               : from == SeekFrom::kCurrent ? SEEK_CUR
                                            : SEEK_END;
  off_t to = offset;
  // A checked file ends where its checked bytes end.
  if (file->checked && whence == SEEK_END) {
    whence = SEEK_SET;
    to += static_cast<off_t>(file->checked_bytes.size());
  }
  const off_t position = lseek(file->fd, to, whence);
  if (position < 0) return FailErrno(errno, HostOp::kSeek, file->drive, file->subject);
  return Done(static_cast<std::uint32_t>(position));
}

DriverAnswer HostDrive::Close(DriverFile number) {
  OpenFile* file = Lookup(number);
  if (file == nullptr) return Done();
  const OpenFile closing = std::move(*file);
  *file = OpenFile();
  if (closing.locked && closing.access != open_mode::kRead &&
      !HoldsFile(closing.device_id, closing.inode)) {
    held_.Keep(closing.fd, closing.device_id, closing.inode, closing.name_hold,
               closing.written_known ? &closing.written : nullptr);
  }
  // close() is not retried: on Linux the descriptor is gone even after EINTR.
  if (close(closing.fd) != 0 && errno == EIO) {
    return FailErrno(EIO, HostOp::kClose, closing.drive, closing.subject);
  }
  return Done();
}

void HostDrive::Flush(DriverFile number) {
  OpenFile* file = Lookup(number);
  if (file == nullptr) return;
  int status;
  do {
    status = fsync(file->fd);
  } while (status != 0 && errno == EINTR);
  if (status != 0 && errno == EIO) {
    Report(FailErrno(EIO, HostOp::kFlush, file->drive, file->subject), events_);
  }
}

}  // namespace kelm::host
