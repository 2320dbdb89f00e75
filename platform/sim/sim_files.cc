// The simulated PC's files and handles: disk files, devices, standard
// handles and their faults. See sim_files.h.
#include "platform/sim/sim_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/common/dos_path.h"

namespace kelm::sim {
namespace {

const std::uint16_t kConBits = DeviceInfoWord(DosDevice::kCon);
const std::uint16_t kNulBits = DeviceInfoWord(DosDevice::kNul);
const std::uint16_t kDeviceBits = DeviceInfoWord(DosDevice::kPrinter);

// What a port with nothing attached (dos_path.h) answers to a byte.
CriticalError PortFault(bool writing) {
  CriticalError fault;
  fault.disk = false;
  fault.writing = writing;
  fault.code = kelm::fault::kNotReady;
  return fault;
}

}  // namespace

SimFiles::SimFiles(const SimSettings& settings) : SimDrives(settings) {
  console_ = std::make_shared<OpenFile>();
  console_->kind = OpenFile::Kind::kCon;
  console_->device_bits = kConBits;
  processes_.front()->handles[kStdErr] = console_;
  SetStdin(Stream::kConsole);
  SetStdout(Stream::kConsole);
  auto aux = std::make_shared<OpenFile>();
  aux->kind = OpenFile::Kind::kAux;
  aux->device_bits = kDeviceBits;
  Current().handles[kAuxHandle] = aux;
  auto prn = std::make_shared<OpenFile>();
  prn->kind = OpenFile::Kind::kPrinter;
  prn->device_bits = kDeviceBits;
  Current().handles[kPrnHandle] = prn;
}

SimFiles::~SimFiles() = default;

std::vector<int> SimFiles::OpenHandles() const {
  std::vector<int> open;
  for (int h = kFirstOwnHandle; h < kMaxHandles; ++h) {
    if (Current().handles[h]) open.push_back(h);
  }
  return open;
}

bool SimFiles::HandleOpen(int handle) const {
  return handle >= 0 && handle < kMaxHandles && Current().handles[handle] != nullptr;
}

// ---------------------------------------------------------------------------
// Handles.

std::shared_ptr<SimFiles::OpenFile> SimFiles::StreamFile(Stream stream, bool input) const {
  auto file = std::make_shared<OpenFile>();
  file->access = input ? open_mode::kRead : open_mode::kWrite;
  switch (stream) {
    case Stream::kConsole:
      return console_;
    case Stream::kFile:
      file->kind = input ? OpenFile::Kind::kStdinFile : OpenFile::Kind::kStdoutFile;
      break;
    case Stream::kNul:
      file->kind = OpenFile::Kind::kNul;
      file->device_bits = kNulBits;
      break;
    case Stream::kPrinter:
      file->kind = OpenFile::Kind::kPrinter;
      file->device_bits = kDeviceBits;
      break;
  }
  return file;
}

void SimFiles::SetStdin(Stream stream, std::string bytes) {
  if (stream == Stream::kPrinter) throw ContractViolation("standard input cannot be the printer");
  stdin_stream_ = stream;
  stdin_bytes_ = std::move(bytes);
  processes_.front()->handles[kStdIn] = StreamFile(stream, /*input=*/true);
}

void SimFiles::SetStdout(Stream stream) {
  stdout_stream_ = stream;
  // Standard error stays the console: redirection changes only 0 and 1.
  processes_.front()->handles[kStdOut] = StreamFile(stream, /*input=*/false);
}

int SimFiles::FreeHandle() const { return Current().handles.Lowest(); }

DosResult SimFiles::Attach(std::shared_ptr<OpenFile> file) {
  const int handle = FreeHandle();
  if (handle < 0) return Fail(dos::kTooManyOpenFiles);
  Current().handles[handle] = std::move(file);
  return Succeed(static_cast<std::uint32_t>(handle));
}

SimFiles::OpenFile* SimFiles::Lookup(std::uint16_t handle) const {
  const std::shared_ptr<OpenFile>* file = Current().handles.Find(handle);
  return file != nullptr ? file->get() : nullptr;
}

DosResult SimFiles::Create(const char* path, std::uint8_t attributes) {
  Record("Create(" + std::string(path ? path : "") + "," + std::to_string(attributes) + ")");
  // A handle is taken before the path is looked at, as DOS takes it.
  if (no_free_handles_ || FreeHandle() < 0) {
    if (no_free_handles_) ++fired_[static_cast<int>(Fault::kNoFreeHandles)];
    return Fail(dos::kTooManyOpenFiles);
  }
  Resolved r = Resolve(path);
  // A device opens whatever the attributes; else a directory or a label is
  // refused before the path is looked at.
  if ((attributes & attribute::kNotAFile) != 0 && !r.device) return Fail(dos::kAccessDenied);
  if (r.error != 0) return Fail(r.error);
  if (r.device) {
    auto file = std::make_shared<OpenFile>();
    file->kind = *r.device;
    file->device_bits = r.device_word;
    file->path = path;
    return Attach(file);
  }
  if (auto fault = DriveFault(r.drive, true)) return Critical(*fault);
  if (r.node != nullptr && (r.node->directory || r.node->read_only)) {
    return Fail(dos::kAccessDenied);
  }
  if (r.node != nullptr && r.node->held) {
    ++fired_[static_cast<int>(Fault::kSharingViolation)];
    return Fail(dos::kAccessDenied, dos::kSharingViolation);
  }
  if (r.node == nullptr) {
    if (no_directory_entry_) {
      ++fired_[static_cast<int>(Fault::kNoDirectoryEntry)];
      return Fail(dos::kAccessDenied, dos::kCannotMake);
    }
    auto node = std::make_unique<Node>();
    node->name = r.leaf;
    r.node = node.get();
    r.parent->children[r.leaf] = std::move(node);
  }
  r.node->bytes.clear();
  r.node->read_only = (attributes & attribute::kReadOnly) != 0;
  auto file = std::make_shared<OpenFile>();
  file->node = r.node;
  file->drive = r.drive;
  file->access = open_mode::kReadWrite;
  file->written = true;
  file->path = path;
  return Attach(file);
}

DosResult SimFiles::Open(const char* path, std::uint8_t mode) {
  Record("Open(" + std::string(path ? path : "") + "," + std::to_string(mode) + ")");
  if (const std::uint16_t error = CheckOpenMode(mode); error != 0) return Fail(error);
  const std::uint8_t access = mode & 0x07;
  // A handle is taken before the path is looked at, as DOS takes it.
  if (no_free_handles_ || FreeHandle() < 0) {
    if (no_free_handles_) ++fired_[static_cast<int>(Fault::kNoFreeHandles)];
    return Fail(dos::kTooManyOpenFiles);
  }
  Resolved r = Resolve(path);
  if (r.error != 0) return Fail(r.error);
  auto file = std::make_shared<OpenFile>();
  file->access = access;
  file->inherit = (mode & 0x80) == 0;
  file->path = path;
  if (r.device) {
    printer_faulted_ = false;
    file->kind = *r.device;
    file->device_bits = r.device_word;
    return Attach(file);
  }
  if (auto fault = DriveFault(r.drive, false)) return Critical(*fault);
  if (r.node == nullptr) return Fail(dos::kFileNotFound);
  if (r.node->directory) return Fail(dos::kAccessDenied);
  if (r.node->held) {
    ++fired_[static_cast<int>(Fault::kSharingViolation)];
    return Fail(dos::kAccessDenied, dos::kSharingViolation);
  }
  if (r.node->read_only && access != open_mode::kRead) return Fail(dos::kAccessDenied);
  file->node = r.node;
  file->drive = r.drive;
  return Attach(file);
}

DosResult SimFiles::Close(std::uint16_t handle) {
  Record("Close(" + std::to_string(handle) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (close_error_ != 0 && handle >= kFirstOwnHandle) {
    ++fired_[static_cast<int>(Fault::kRefusedClose)];
    return Fail(close_error_);
  }
  if (file->kind == OpenFile::Kind::kDisk && file->written) {
    // The directory entry is brought up to date on the disk.
    if (auto fault = DriveFault(file->drive, true)) return Critical(*fault);
  }
  Current().handles[handle].reset();
  return Succeed(0);
}

// The keyboard and the teletype as the console reads and writes see them;
// what the reads echo is also kept for ConsoleEcho.
class SimFiles::Console final : public ConsoleKeys {
 public:
  Console(SimFiles& files, bool reading) : files_(files), reading_(reading) {}
  KeyCode ReadKey() override { return files_.WaitForKey(false, true); }
  void Teletype(Byte character) override {
    if (reading_) files_.console_echo_.push_back(static_cast<char>(character));
    files_.Teletype(character);
  }
  std::uint8_t CursorColumn() override { return files_.ActivePage().column; }

 private:
  SimFiles& files_;
  bool reading_;
};

DosResult SimFiles::ReadConsole(OpenFile& file, Byte* buffer, std::uint16_t count) {
  Console console(*this, /*reading=*/true);
  const bool raw = (file.device_bits & device_info::kRaw) != 0;
  return Succeed(console_reader_.Read(console, raw, buffer, count));
}

Byte SimFiles::ReadConsoleByte() { return static_cast<Byte>(WaitForKey(false, true) & 0xFF); }

DosResult SimFiles::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  Record("Read(" + std::to_string(handle) + "," + std::to_string(count) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->access == open_mode::kWrite) return Fail(dos::kAccessDenied);
  switch (file->kind) {
    case OpenFile::Kind::kCon:
      return ReadConsole(*file, buffer, count);
    case OpenFile::Kind::kAux:
      if (count == 0) return Succeed(0);
      return Critical(PortFault(false));
    case OpenFile::Kind::kNul:
    case OpenFile::Kind::kPrinter:
    case OpenFile::Kind::kStdoutFile:
      return Succeed(0);
    case OpenFile::Kind::kStdinFile:
    case OpenFile::Kind::kDisk: {
      if (file->kind == OpenFile::Kind::kDisk) {
        if (auto fault = DriveFault(file->drive, false)) return Critical(*fault);
      }
      const std::string& bytes =
          file->kind == OpenFile::Kind::kDisk ? file->node->bytes : stdin_bytes_;
      if (file->position >= bytes.size()) return Succeed(0);
      const std::size_t got = std::min<std::size_t>(count, bytes.size() - file->position);
      std::memcpy(buffer, bytes.data() + file->position, got);
      file->position += static_cast<std::uint32_t>(got);
      return Succeed(static_cast<std::uint32_t>(got));
    }
  }
  return Fail(dos::kInvalidHandle);
}

DosResult SimFiles::WriteTo(OpenFile& file, const Byte* buffer, std::uint16_t count) {
  switch (file.kind) {
    case OpenFile::Kind::kCon: {
      Console console(*this, /*reading=*/false);
      WriteConsole(console, (file.device_bits & device_info::kRaw) != 0, buffer, count);
      return Succeed(count);
    }
    case OpenFile::Kind::kNul:
      return Succeed(count);
    case OpenFile::Kind::kAux:
      if (count == 0) return Succeed(0);
      return Critical(PortFault(true));
    case OpenFile::Kind::kPrinter:
      if (count == 0) return Succeed(0);
      if (printer_fault_) {
        const int fired = ++fired_[static_cast<int>(Fault::kPrinter)];
        CriticalError fault;
        fault.disk = false;
        fault.writing = true;
        fault.code = *printer_fault_;
        printer_faulted_ = true;
        if (printer_fault_limit_ > 0 && fired >= printer_fault_limit_) printer_fault_.reset();
        return Critical(fault);
      }
      printer_bytes_.append(reinterpret_cast<const char*>(buffer), count);
      return Succeed(count);
    case OpenFile::Kind::kStdoutFile:
      stdout_bytes_.append(reinterpret_cast<const char*>(buffer), count);
      return Succeed(count);
    case OpenFile::Kind::kStdinFile:
      return Fail(dos::kAccessDenied);
    case OpenFile::Kind::kDisk:
      break;
  }
  if (auto fault = DriveFault(file.drive, true)) return Critical(*fault);
  std::string& bytes = file.node->bytes;
  file.written = true;
  if (count == 0) {
    // A write of nothing sets the file's length to the position.
    bytes.resize(file.position, '\0');
    return Succeed(0);
  }
  // Only bytes beyond the end of the file take new space on the disk.
  std::uint32_t take = count;
  Drive& drive = *DriveOf(file.drive);
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t end = file.position + count;
  const std::uint32_t growth = end > size ? end - std::max(size, file.position) : 0;
  if (drive.free_bytes && growth > *drive.free_bytes) {
    ++fired_[static_cast<int>(Fault::kDiskFull)];
    take = count - (growth - *drive.free_bytes);
  }
  if (take == 0) return Succeed(0);
  if (bytes.size() < file.position + take) {
    if (drive.free_bytes) {
      *drive.free_bytes -= file.position + take - std::max(size, file.position);
    }
    bytes.resize(file.position + take, '\0');
  }
  std::memcpy(bytes.data() + file.position, buffer, take);
  file.position += take;
  return Succeed(take);
}

DosResult SimFiles::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  Record("Write(" + std::to_string(handle) + "," + std::to_string(count) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->access == open_mode::kRead) return Fail(dos::kAccessDenied);
  if (write_error_ != 0 && handle >= kFirstOwnHandle) {
    ++fired_[static_cast<int>(Fault::kRefusedWrite)];
    return Fail(write_error_);
  }
  return WriteTo(*file, buffer, count);
}

DosResult SimFiles::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  Record("Seek(" + std::to_string(handle) + "," + std::to_string(offset) + "," +
         std::to_string(static_cast<int>(from)) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (seek_error_ != 0 && handle >= kFirstOwnHandle) {
    ++fired_[static_cast<int>(Fault::kRefusedSeek)];
    return Fail(seek_error_);
  }
  if (from != SeekFrom::kStart && from != SeekFrom::kCurrent && from != SeekFrom::kEnd) {
    return Fail(dos::kInvalidFunction);
  }
  if (!file->disk()) return Succeed(0);
  const std::size_t size = file->kind == OpenFile::Kind::kDisk        ? file->node->bytes.size()
                           : file->kind == OpenFile::Kind::kStdinFile ? stdin_bytes_.size()
                                                                      : stdout_bytes_.size();
  const std::int64_t base = from == SeekFrom::kStart     ? 0
                            : from == SeekFrom::kCurrent ? file->position
                                                         : static_cast<std::int64_t>(size);
  // DOS keeps the position as 32 bits; one before the start wraps round.
  file->position = static_cast<std::uint32_t>(base + offset);
  return Succeed(file->position);
}

DosResult SimFiles::GetDeviceInfo(std::uint16_t handle) {
  Record("GetDeviceInfo(" + std::to_string(handle) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->disk()) return Succeed(DiskFileInfoWord(file->drive));
  return Succeed(file->device_bits);
}

DosResult SimFiles::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  Record("SetDeviceInfo(" + std::to_string(handle) + ",0x" + Hex(info, 2) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (const std::uint16_t error = SetDeviceWord(file->disk(), info, &file->device_bits);
      error != 0) {
    return Fail(error);
  }
  return Succeed(file->device_bits);
}

std::uint8_t SimFiles::CurrentDrive() {
  Record("CurrentDrive()");
  return current_drive_;
}

DosResult SimFiles::CurrentDirectory(std::uint8_t drive, char (&path)[64]) {
  Record("CurrentDirectory(" + std::to_string(drive) + ")");
  const std::uint8_t which = drive == 0 ? current_drive_ : static_cast<std::uint8_t>(drive - 1);
  const Drive* d = DriveOf(which);
  if (d == nullptr || current_directory_fails_) return Fail(dos::kInvalidDrive);
  std::string text;
  for (const std::string& part : d->current) text += (text.empty() ? "" : "\\") + part;
  std::snprintf(path, sizeof path, "%s", text.c_str());
  return Succeed(0);
}

std::uint16_t SimFiles::ExtendedError() {
  Record("ExtendedError()");
  return extended_error.Last();
}

void SimFiles::ResetDrives() { Record("ResetDrives()"); }

std::size_t SimFiles::DeviceFaultText(char* out, std::size_t size) {
  Record("DeviceFaultText()");
  if (size == 0) return 0;
  const std::string text = printer_faulted_ ? printer_fault_text_ : std::string();
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace kelm::sim
