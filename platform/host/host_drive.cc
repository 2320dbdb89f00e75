// The host folders as drives of the DOS kernel; see host_drive.h.
#include "platform/host/host_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_answer.h"
#include "platform/host/name_hold.h"
#include "platform/host/sharing_locks.h"
#include "platform/host/shown_value.h"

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

HostDrive::HostDrive(DriveMap drives, HostEvents& events)
    : drives_(std::move(drives)), events_(events) {}

HostDrive::~HostDrive() {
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
  } else if (failure.critical || host_errno == EACCES || host_errno == EPERM ||
             host_errno == ELOOP) {
    failure.reason = subject + ": " + std::strerror(host_errno);
  }
  return failure;
}

DriverAnswer HostDrive::FailErrno(int host_errno, HostOp op, std::uint8_t drive,
                                  const std::string& subject) {
  return Fail(MapErrno(host_errno, op, drive, subject));
}

DosFailure HostDrive::InUse(const std::string& host_path, std::uint8_t drive, pid_t holder) const {
  HostErrorContext context;
  context.op = HostOp::kLock;
  context.drive = drive;
  DosFailure failure = MapHostError(EAGAIN, context);
  failure.reason =
      ShownValue(request_path_) + " (" + ShownValue(host_path) + ") is in use by another process";
  if (holder > 0) failure.reason += " (pid " + std::to_string(holder) + ")";
  return failure;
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

bool HostDrive::Present(std::uint8_t drive) {
  if (look_.on) look_.asked = true;
  if (drives_.Mapped(drive)) return true;
  // A request's drive that no setting maps: the setting is told.
  if (look_.on) {
    events_.NoteHostReason(look_.named + ": " + drives_.Describe(drive));
  } else if (!request_path_.empty()) {
    events_.NoteHostReason(drives_.Describe(drive));
  }
  return false;
}

DriverAnswer HostDrive::Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) {
  const bool writing = purpose != FindFor::kReading;
  ForgetFound();
  *entry = DriveEntry();
  if (look_.on) look_.asked = true;
  const HostOp op = look_.on ? HostOp::kExec : writing ? HostOp::kOpenWrite : HostOp::kOpenRead;
  ResolvedPath resolved;
  if (std::optional<DosFailure> failure = Resolve(drives_, path, op, &resolved)) {
    if (look_.on) {
      failure->reason =
          look_.named + ": " +
          (!failure->reason.empty() ? failure->reason
                                    : "no such folder on " + drives_.Describe(path.drive));
    }
    return Fail(*failure);
  }
  // For a device only the folders before its name count.
  if (path.device != DosDevice::kNone) {
    close(resolved.root_fd);
    return Done();
  }
  if (look_.on) return LookAtProgram(resolved, path.drive, entry);
  found_.valid = true;
  found_.resolved = resolved;
  found_.drive = path.drive;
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
    return Fail(InUse(resolved.host_path, drive, AbstractHolder(address)));
  }
  entry->exists = true;
  // A regular file found by its name (no link) needs no second look.
  if (S_ISREG(resolved.leaf_mode)) {
    entry->read_only = (resolved.leaf_mode & 0222) == 0;
    return Done();
  }
  const std::string subject =
      ShownValue(request_path_) + " (" + ShownValue(resolved.host_path) + ")";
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
  if (std::optional<DosFailure> failure = Resolve(drives_, path, op, &found->resolved)) {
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
  request.subject = ShownValue(request_path_) + " (" + ShownValue(resolved.host_path) + ")";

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
        return Fail(InUse(resolved.host_path, request.drive, AbstractHolder(address)));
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
  // reading it would hand out what the holder did not write.
  if (request.access == open_mode::kRead && KeyOf(found) == 0 && !OwnHold(key)) {
    const std::string address = NameAddress(key);
    if (AbstractBound(address) && !AbstractBound(FileAddress(key, info, /*sealed=*/false)) &&
        !AbstractBound(FileAddress(key, info, /*sealed=*/true)) && HeldByThisUser(address)) {
      DosFailure failure = InUse(resolved.host_path, request.drive, AbstractHolder(address));
      failure.reason += ": the file there now is not the one it wrote";
      return Fail(failure);
    }
  }

  // The sharing lock: this process's own openings share the one it has.
  bool locked = false;
  if (!HoldsFile(device_id, inode)) {
    held_.Release(device_id, inode);
    const int error = TakeSharingLock(fd.get(), request.access == open_mode::kRead);
    if (error == EAGAIN || error == EACCES) {
      return Fail(InUse(resolved.host_path, request.drive, LockHolder(device_id, inode)));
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
  return Done(static_cast<std::uint32_t>(slot));
}

HostDrive::OpenFile* HostDrive::Lookup(DriverFile file) {
  return file < files_.size() && files_[file].used ? &files_[file] : nullptr;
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
    return Done(0);
  }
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
    if (failure.short_write) return Done(done);  // the disk is full
    return Fail(failure);
  }
  return Done(done);
}

DriverAnswer HostDrive::Seek(DriverFile number, std::int32_t offset, SeekFrom from) {
  OpenFile* file = Lookup(number);
  if (file == nullptr) return Refused(dos::kInvalidHandle);
  const int whence = from == SeekFrom::kStart     ? SEEK_SET
                     : from == SeekFrom::kCurrent ? SEEK_CUR
                                                  : SEEK_END;
  const off_t position = lseek(file->fd, offset, whence);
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
    held_.Keep(closing.fd, closing.device_id, closing.inode, closing.name_hold);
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
