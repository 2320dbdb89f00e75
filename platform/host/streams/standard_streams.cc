// The process's standard streams as DOS handles; see standard_streams.h.
#include "platform/host/streams/standard_streams.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace kelm::host {
namespace {

bool IsNullDevice(const struct stat& info) {
  return S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 3;
}

// Whether what is written to standard descriptor `fd` (not the console) is
// held back: a regular file, a pipe, a socket, a terminal or /dev/null
// (which would otherwise cost a run to it a call for every byte).
bool HeldBackOn(int fd, const struct stat& info) {
  return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
         IsNullDevice(info) || isatty(fd);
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

StandardStreams::~StandardStreams() {
  GiveBackInput();
  WriteHeld();
}

void StandardStreams::AttachStandard(DosKernel& kernel) {
  struct stat standard[3];
  bool stream[3] = {};
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat& info = standard[fd];
    if (fstat(fd, &info) != 0) {
      // The process was started without it: DOS always has the handle, so
      // it leads nowhere, as NUL does.
      OpenHandle nul;
      nul.kind = OpenHandle::Kind::kNul;
      nul.info = DeviceInfoWord(DosDevice::kNul);
      kernel.Attach(static_cast<std::uint16_t>(fd), nul);
      continue;
    }
    if (events_.IsConsole(fd)) {
      kernel.AttachStandardConsole(static_cast<std::uint16_t>(fd));
      continue;
    }
    stream[fd] = true;
    disk_[fd] = S_ISREG(info.st_mode);
    held_back_[fd] = fd != 0 && HeldBackOn(fd, info);
    OpenHandle handle;
    handle.kind = OpenHandle::Kind::kDevice;
    handle.driver = this;
    handle.file = static_cast<DriverFile>(fd);
    handle.disk = disk_[fd];
    handle.drive = 2;
    // A pipe, a socket, another terminal, /dev/null: a character device
    // that is not the console.
    handle.info = DeviceInfoWord(IsNullDevice(info) ? DosDevice::kNul : DosDevice::kPrinter);
    kernel.Attach(static_cast<std::uint16_t>(fd), handle);
  }
  // Both on one terminal (a terminal is a character device: a file or a
  // pipe is never asked).
  echo_terminal_ = stream[0] && stream[1] && S_ISCHR(standard[0].st_mode) &&
                   S_ISCHR(standard[1].st_mode) && standard[0].st_rdev == standard[1].st_rdev &&
                   isatty(0) && isatty(1);
}

DriverAnswer StandardStreams::FailErrno(int host_errno, HostOp op, bool device) {
  HostErrorContext context;
  context.op = op;
  context.device = device;
  context.drive = 2;
  return AnswerOf(MapHostError(host_errno, context), events_);
}

bool StandardStreams::HeldBack(DriverFile file) const {
  return (file & kByName) == 0 && held_back_[Descriptor(file) % 3];
}

bool StandardStreams::Holding(DriverFile file) const {
  return (file & kByName) == 0 && held_.fd() == Descriptor(file);
}

bool StandardStreams::AtHand(DriverFile file) const {
  return Descriptor(file) == 0 && (typed_taken_ < typed_ahead_.size() || input_.AtHand());
}

DriverAnswer StandardStreams::Open(std::uint8_t access) {
  return Done(kByName | (access == open_mode::kRead ? 0u : 1u));
}

DriverAnswer StandardStreams::Read(DriverFile file, Byte* buffer, std::uint16_t count) {
  const int fd = Descriptor(file);
  if (fd == 0) return ReadLineEnds(IsFile(file), buffer, count);
  bool interrupted = false;
  return ReadHost(fd, IsFile(file), buffer, count, &interrupted);
}

DriverAnswer StandardStreams::ReadHost(int fd, bool file, Byte* buffer, std::uint16_t count,
                                       bool* interrupted) {
  *interrupted = false;
  // A terminal that is not the console is in cooked mode: its Ctrl-C comes
  // as a signal, which is the break typed there.
  const bool terminal = !file && isatty(fd);
  while (true) {
    if (!file && count > 0 && !events_.WaitForInput(fd, terminal)) {
      *interrupted = true;
      return Done(0);
    }
    const ssize_t got = read(fd, buffer, count);
    if (got >= 0) return Done(static_cast<std::uint32_t>(got));
    if (errno == EINTR) {
      events_.ServiceSignals();
      continue;
    }
    return FailErrno(errno, HostOp::kRead, !file);
  }
}

DriverAnswer StandardStreams::ReadLineEnds(bool file, Byte* buffer, std::uint16_t count) {
  if (count == 0) return Done(0);
  if (typed_taken_ < typed_ahead_.size()) {
    const std::size_t n = std::min<std::size_t>(count, typed_ahead_.size() - typed_taken_);
    std::memcpy(buffer, typed_ahead_.data() + typed_taken_, n);
    typed_taken_ += n;
    return Done(static_cast<std::uint32_t>(n));
  }
  if (!input_.AtHand()) {
    std::uint16_t want = 0;
    Byte* space = input_.Space(file, count, &want);
    bool interrupted = false;
    const DriverAnswer got = ReadHost(0, file, space, want, &interrupted);
    input_.Filled(got.ok() ? got.value : 0, file);
    if (interrupted) {
      buffer[0] = 3;  // Ctrl-C at a cooked terminal: the break key's code
      return Done(1);
    }
    if (!got.ok() || got.value == 0) return got;
    // What a terminal gave is noted as it comes: the program may echo the
    // line as soon as it has the CR in front of the LF.
    if (echo_terminal_) {
      for (std::size_t i = 0; i < input_.size(); ++i) echo_.NoteTyped(input_.bytes()[i]);
    }
  }
  return Done(input_.HandOut(buffer, count));
}

DriverAnswer StandardStreams::Write(DriverFile file, const Byte* buffer, std::uint16_t count) {
  const int fd = Descriptor(file);
  const bool by_name = (file & kByName) != 0;
  if (!by_name && fd == 1 && echo_terminal_ && count == 1 && echo_.ShownByTerminal(buffer[0])) {
    return Done(1);
  }
  if (HeldBack(file) && count > 0) {
    if (!held_.Joins(fd, count)) WriteHeld();
    if (count >= HeldOutput::kLimit) return WriteAll(fd, IsFile(file), buffer, count);
    held_.Hold(fd, buffer, count);
    return Done(count);
  }
  WriteHeld();
  if (count == 0) {
    // A file's write of nothing cuts it at the current position, at once.
    const off_t position = lseek(fd, 0, SEEK_CUR);
    int error = position < 0 ? errno : 0;
    while (error == 0 && ftruncate(fd, position) != 0) {
      if (errno != EINTR) error = errno;
    }
    return error != 0 ? FailErrno(error, HostOp::kWrite, false) : Done(0);
  }
  return WriteAll(fd, IsFile(file), buffer, count);
}

DriverAnswer StandardStreams::WriteAll(int fd, bool file, const Byte* buffer, std::uint16_t count) {
  std::uint16_t done = 0;
  while (done < count) {
    const ssize_t wrote = write(fd, buffer + done, count - done);
    if (wrote > 0) {
      done = static_cast<std::uint16_t>(done + wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    const int error = wrote == 0 ? ENOSPC : errno;
    HostErrorContext context;
    context.op = HostOp::kWrite;
    context.device = !file;
    context.drive = 2;
    DosFailure failure = MapHostError(error, context);
    if (failure.short_write) return Done(done);  // the disk is full
    failure.reason = StandardStreamName(fd) + ": " + std::strerror(error);
    return AnswerOf(failure, events_);
  }
  return Done(done);
}

void StandardStreams::WriteHeld() {
  int fd = -1;
  const std::string bytes = held_.Take(&fd);
  if (fd < 0 || bytes.empty()) return;
  const DriverAnswer wrote =
      WriteAll(fd, disk_[fd % 3], reinterpret_cast<const Byte*>(bytes.data()),
               static_cast<std::uint16_t>(bytes.size()));
  if (!wrote.ok()) Report(wrote, events_);
}

DriverAnswer StandardStreams::Seek(DriverFile file, std::int32_t offset, SeekFrom from) {
  const int fd = Descriptor(file);
  if (fd == 0) GiveBackInput();  // the move counts from the first byte not used
  const int whence = from == SeekFrom::kStart     ? SEEK_SET
                     : from == SeekFrom::kCurrent ? SEEK_CUR
                                                  : SEEK_END;
  const off_t position = lseek(fd, offset, whence);
  if (position < 0) return FailErrno(errno, HostOp::kSeek, false);
  return Done(static_cast<std::uint32_t>(position));
}

DriverAnswer StandardStreams::Close(DriverFile file) {
  // The process's own descriptors stay open.
  if (Descriptor(file) == 0) GiveBackInput();
  return Done();
}

}  // namespace kelm::host
