// The stand-in's DOS kernel; see dos_kernel.h.
#include "platform/common/dos_kernel.h"

#include "platform/common/memory_arena.h"
#include "platform/common/process_blocks.h"

namespace kelm {
namespace {

constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kNoInherit = 0x80;

OpenHandle DeviceHandle(OpenHandle::Kind kind, DosDevice device, std::uint8_t access) {
  OpenHandle handle;
  handle.kind = kind;
  handle.access = access;
  handle.info = DeviceInfoWord(device);
  return handle;
}

}  // namespace

DosKernel::DosKernel(MachineErrors& errors, DriveDriver& drives, CharDevice& printer,
                     ConsoleKeys* console)
    : errors_(errors), drives_(drives), printer_(printer), console_(console) {
  for (Process& process : processes_) {
    for (std::uint8_t& slot : process.handles) slot = kNoFile;
  }
}

// ---------------------------------------------------------------------------
// Answers.

DosResult DosKernel::Fail(std::uint16_t error, std::uint16_t extended) {
  return errors_.Fail(error, extended);
}

DosResult DosKernel::Answer(const DriverAnswer& answer) {
  if (answer.critical) return errors_.FailCritical(answer.fault);
  if (answer.error != dos::kOk) return Fail(answer.error, answer.extended);
  DosResult result;
  result.value = answer.value;
  return result;
}

// ---------------------------------------------------------------------------
// Handles and the open files.

int DosKernel::FreeHandle() const {
  for (int h = 0; h < kMaxHandles; ++h) {
    if (Current().handles[h] == kNoFile) return h;
  }
  return -1;
}

int DosKernel::FreeFile() const {
  for (std::size_t i = 0; i < kMaxOpenFiles; ++i) {
    if (files_[i].users == 0) return static_cast<int>(i);
  }
  return -1;
}

DosResult DosKernel::AttachNew(const OpenHandle& to) {
  const int handle = FreeHandle();
  const int entry = FreeFile();
  files_[entry].handle = to;
  files_[entry].users = 1;
  Current().handles[handle] = static_cast<std::uint8_t>(entry);
  DosResult result;
  result.value = static_cast<std::uint32_t>(handle);
  return result;
}

DosKernel::OpenFile* DosKernel::Lookup(std::uint16_t handle) {
  if (handle >= kMaxHandles) return nullptr;
  const std::uint8_t slot = Current().handles[handle];
  return slot == kNoFile ? nullptr : &files_[slot];
}

const OpenHandle* DosKernel::Handle(std::uint16_t handle) const {
  if (handle >= kMaxHandles) return nullptr;
  const std::uint8_t slot = Current().handles[handle];
  return slot == kNoFile ? nullptr : &files_[slot].handle;
}

bool DosKernel::Opened(const FileDriver* driver, DriverFile file) const {
  for (const OpenFile& open : files_) {
    if (open.users > 0 && open.handle.driver == driver && open.handle.file == file) return true;
  }
  return false;
}

DriverAnswer DosKernel::Release(std::uint8_t* slot) {
  if (*slot == kNoFile) return Done();
  OpenFile& file = files_[*slot];
  if (*slot == standard_console_ && file.users == 1) standard_console_ = kNoFile;
  *slot = kNoFile;
  if (--file.users > 0 || file.handle.driver == nullptr) return Done();
  return file.handle.driver->Close(file.handle.file);
}

void DosKernel::Attach(std::uint16_t handle, const OpenHandle& to) {
  std::uint8_t* slot = &Current().handles[handle];
  (void)Release(slot);
  const int entry = FreeFile();
  if (entry < 0) return;
  files_[entry].handle = to;
  files_[entry].users = 1;
  *slot = static_cast<std::uint8_t>(entry);
}

void DosKernel::AttachStandardConsole(std::uint16_t handle) {
  std::uint8_t* slot = &Current().handles[handle];
  if (standard_console_ != kNoFile && *slot == standard_console_) return;
  (void)Release(slot);
  if (standard_console_ == kNoFile) {
    const int entry = FreeFile();
    if (entry < 0) return;
    OpenHandle console =
        DeviceHandle(OpenHandle::Kind::kConsole, DosDevice::kCon, open_mode::kReadWrite);
    if (console_ == nullptr && console_device_ != nullptr) {
      console.kind = OpenHandle::Kind::kDevice;
      console.driver = console_device_;
    }
    files_[entry].handle = console;
    files_[entry].users = 0;
    standard_console_ = static_cast<std::uint8_t>(entry);
  }
  ++files_[standard_console_].users;
  *slot = standard_console_;
}

void DosKernel::AttachStandardDevices(DriverFile printer_file) {
  Attach(kAuxHandle,
         DeviceHandle(OpenHandle::Kind::kPort, DosDevice::kPort, open_mode::kReadWrite));
  OpenHandle prn =
      DeviceHandle(OpenHandle::Kind::kDevice, DosDevice::kPrinter, open_mode::kReadWrite);
  prn.driver = &printer_;
  prn.file = printer_file;
  Attach(kPrnHandle, prn);
}

void DosKernel::SetCurrentDirectory(std::uint8_t drive, const char* directory) {
  char* to = current_directory_[drive % 26];
  std::size_t i = 0;
  for (; directory[i] != '\0' && i + 1 < sizeof current_directory_[0]; ++i) to[i] = directory[i];
  to[i] = '\0';
}

// ---------------------------------------------------------------------------
// Paths and devices.

std::uint16_t DosKernel::Parse(const char* path, DosPathParse* parse) const {
  const std::uint8_t drive = PathDrive(path, current_drive_);
  return ParseDosPath(path, current_drive_, current_directory_[drive % 26], parse);
}

DriverAnswer DosKernel::FindDeviceDirectories(const DosPathParse& parse) {
  // A device named on its own is opened without a look at the disk.
  if (!parse.drive_given && !parse.directories) return Done();
  if (!drives_.PresentFor(parse)) return Refused(dos::kPathNotFound);
  DriveEntry entry;
  return drives_.Find(parse, FindFor::kReading, &entry);
}

DriverAnswer DosKernel::FindFile(const DosPathParse& parse, FindFor purpose, DriveEntry* entry) {
  if (!drives_.PresentFor(parse)) return Refused(dos::kPathNotFound);
  return drives_.Find(parse, purpose, entry);
}

DosResult DosKernel::OpenDevice(DosDevice device, std::uint8_t access, bool inherit) {
  // CON is the backend's device in its place when there is one, PRN the
  // printer; the others are the kernel's own.
  CharDevice* driver = device == DosDevice::kCon       ? console_device_
                       : device == DosDevice::kPrinter ? &printer_
                                                       : nullptr;
  OpenHandle::Kind kind = OpenHandle::Kind::kDevice;
  switch (device) {
    case DosDevice::kCon:
      if (driver == nullptr) kind = OpenHandle::Kind::kConsole;
      break;
    case DosDevice::kNul:
      kind = OpenHandle::Kind::kNul;
      break;
    case DosDevice::kPort:
      kind = OpenHandle::Kind::kPort;
      break;
    case DosDevice::kPrinter:
      break;
    case DosDevice::kNone:
      return Fail(dos::kFileNotFound);
  }
  OpenHandle handle = DeviceHandle(kind, device, access);
  if (driver != nullptr) {
    const DriverAnswer opened = driver->Open(access);
    if (!opened.ok()) return Answer(opened);
    handle.driver = driver;
    handle.file = opened.value;
  }
  handle.inherit = inherit;
  // A device has been opened: the account of the last device fault goes.
  printer_.ForgetFault();
  return AttachNew(handle);
}

// ---------------------------------------------------------------------------
// Files.

DosResult DosKernel::Create(const char* path, std::uint8_t attributes) {
  // A handle is taken before the path is looked at, as DOS takes it.
  if (FreeHandle() < 0 || FreeFile() < 0) return Fail(dos::kTooManyOpenFiles);
  DosPathParse parse;
  if (const std::uint16_t parsed = Parse(path, &parse); parsed != dos::kOk) return Fail(parsed);
  // A directory or a label is refused once the path's names are taken,
  // before the path is looked at; a device's name as well.
  if ((attributes & attribute::kNotAFile) != 0) return Fail(dos::kAccessDenied);
  if (parse.device != DosDevice::kNone) {
    if (const DriverAnswer found = FindDeviceDirectories(parse); !found.ok()) return Answer(found);
    return OpenDevice(parse.device, open_mode::kReadWrite, true);
  }
  DriveEntry entry;
  if (const DriverAnswer found = FindFile(parse, FindFor::kCreating, &entry); !found.ok()) {
    return Answer(found);
  }
  if (entry.exists && (entry.directory || entry.read_only)) return Fail(dos::kAccessDenied);
  const DriverAnswer made = drives_.Create(parse, attributes);
  if (!made.ok()) return Answer(made);
  OpenHandle handle;
  handle.kind = OpenHandle::Kind::kFile;
  handle.driver = &drives_;
  handle.file = made.value;
  handle.access = open_mode::kReadWrite;
  handle.disk = true;
  handle.drive = parse.drive;
  return AttachNew(handle);
}

DosResult DosKernel::Open(const char* path, std::uint8_t mode) {
  if (const std::uint16_t error = CheckOpenMode(mode); error != dos::kOk) return Fail(error);
  const std::uint8_t access = mode & kAccessMask;
  const bool inherit = (mode & kNoInherit) == 0;
  // A handle is taken before the path is looked at, as DOS takes it.
  if (FreeHandle() < 0 || FreeFile() < 0) return Fail(dos::kTooManyOpenFiles);
  DosPathParse parse;
  if (const std::uint16_t parsed = Parse(path, &parse); parsed != dos::kOk) return Fail(parsed);
  if (parse.device != DosDevice::kNone) {
    if (const DriverAnswer found = FindDeviceDirectories(parse); !found.ok()) return Answer(found);
    return OpenDevice(parse.device, access, inherit);
  }
  // The look-up only reads the directory, whatever the access: a fault
  // there is a read fault, and a write-protected disk lets the file open.
  DriveEntry entry;
  const FindFor purpose = access == open_mode::kRead ? FindFor::kReading : FindFor::kWriting;
  if (const DriverAnswer found = FindFile(parse, purpose, &entry); !found.ok()) {
    return Answer(found);
  }
  if (!entry.exists) return Fail(dos::kFileNotFound);
  if (entry.directory) return Fail(dos::kAccessDenied);
  if (entry.read_only && access != open_mode::kRead) return Fail(dos::kAccessDenied);
  const DriverAnswer opened = drives_.Open(parse, access);
  if (!opened.ok()) return Answer(opened);
  OpenHandle handle;
  handle.kind = OpenHandle::Kind::kFile;
  handle.driver = &drives_;
  handle.file = opened.value;
  handle.access = access;
  handle.inherit = inherit;
  handle.disk = true;
  handle.drive = parse.drive;
  return AttachNew(handle);
}

DosResult DosKernel::Close(std::uint16_t handle) {
  if (Lookup(handle) == nullptr) return Fail(dos::kInvalidHandle);
  return Answer(Release(&Current().handles[handle]));
}

DriverAnswer DosKernel::ConsoleRead(OpenFile& file, Byte* buffer, std::uint16_t count) {
  if (console_ == nullptr) return Done(0);
  const bool raw = (file.handle.info & device_info::kRaw) != 0;
  return Done(console_reader_.Read(*console_, raw, buffer, count));
}

DriverAnswer DosKernel::ConsoleWrite(OpenFile& file, const Byte* buffer, std::uint16_t count) {
  if (console_ != nullptr) {
    WriteConsole(*console_, (file.handle.info & device_info::kRaw) != 0, buffer, count);
  }
  return Done(count);
}

DosResult DosKernel::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->handle.access == open_mode::kWrite) return Fail(dos::kAccessDenied);
  switch (file->handle.kind) {
    case OpenHandle::Kind::kConsole:
      return Answer(ConsoleRead(*file, buffer, count));
    case OpenHandle::Kind::kNul:
      return Answer(Done(0));
    case OpenHandle::Kind::kPort:  // nothing answers on the port
      return Answer(count == 0 ? Done(0) : DeviceFault(false, fault::kNotReady));
    case OpenHandle::Kind::kDevice:
    case OpenHandle::Kind::kFile:
      break;
  }
  return Answer(file->handle.driver->Read(file->handle.file, buffer, count));
}

DosResult DosKernel::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->handle.access == open_mode::kRead) return Fail(dos::kAccessDenied);
  switch (file->handle.kind) {
    case OpenHandle::Kind::kConsole:
      return Answer(ConsoleWrite(*file, buffer, count));
    case OpenHandle::Kind::kNul:
      return Answer(Done(count));
    case OpenHandle::Kind::kPort:
      return Answer(count == 0 ? Done(0) : DeviceFault(true, fault::kNotReady));
    case OpenHandle::Kind::kDevice:
      if (count == 0 && !file->handle.disk) return Answer(Done(0));
      break;
    case OpenHandle::Kind::kFile:
      break;
  }
  const DriverAnswer wrote = file->handle.driver->Write(file->handle.file, buffer, count);
  if (wrote.ok()) file->handle.written = true;
  return Answer(wrote);
}

DosResult DosKernel::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (from != SeekFrom::kStart && from != SeekFrom::kCurrent && from != SeekFrom::kEnd) {
    return Fail(dos::kInvalidFunction);
  }
  // A device has no position.
  if (!file->handle.disk) return Answer(Done(0));
  return Answer(file->handle.driver->Seek(file->handle.file, offset, from));
}

DosResult DosKernel::GetDeviceInfo(std::uint16_t handle) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->handle.disk) {
    return Answer(Done(DiskFileInfoWord(file->handle.drive, file->handle.written)));
  }
  return Answer(Done(file->handle.info));
}

DosResult DosKernel::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (const std::uint16_t error = SetDeviceWord(file->handle.disk, info, &file->handle.info);
      error != dos::kOk) {
    return Fail(error);
  }
  return Answer(Done(file->handle.info));
}

DosResult DosKernel::CurrentDirectory(std::uint8_t drive, char (&path)[64]) {
  const std::uint8_t which = drive == 0 ? current_drive_ : static_cast<std::uint8_t>(drive - 1);
  if (which >= 26 || !drives_.Present(which)) return Fail(dos::kInvalidDrive);
  const char* from = current_directory_[which];
  std::size_t i = 0;
  for (; from[i] != '\0' && i + 1 < sizeof path; ++i) path[i] = from[i];
  path[i] = '\0';
  return Answer(Done(0));
}

void DosKernel::ResetDrives() {
  for (OpenFile& file : files_) {
    if (file.users > 0 && file.handle.kind == OpenHandle::Kind::kFile) {
      file.handle.driver->Flush(file.handle.file);
    }
  }
}

DosResult DosKernel::TrueName(const char* path, char (&name)[kMaxPath]) {
  name[0] = '\0';
  DosPathParse parse;
  if (const std::uint16_t parsed = Parse(path, &parse); parsed != dos::kOk) return Fail(parsed);
  if (!drives_.PresentFor(parse)) return Fail(dos::kPathNotFound);
  // "D:\DIR\NAME.EXT" from the root, "D:\" for the root; a device
  // "D:/NAME", as DOS names it wherever it is asked for.
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < kMaxPath) name[n++] = c;
  };
  put(static_cast<char>('A' + parse.drive));
  put(':');
  if (parse.device != DosDevice::kNone) {
    put('/');
    for (const char* c = parse.names[parse.count - 1].text; *c != '\0' && *c != '.'; ++c) put(*c);
    name[n] = '\0';
    return Answer(Done(0));
  }
  if (parse.count == 0) put('\\');
  for (std::size_t i = 0; i < parse.count; ++i) {
    put('\\');
    for (const char* c = parse.names[i].text; *c != '\0'; ++c) put(*c);
  }
  name[n] = '\0';
  return Answer(drives_.TrueName(parse, name));
}

std::size_t DosKernel::DeviceFaultText(char* out, std::size_t size) {
  return printer_.FaultText(out, size);
}

// ---------------------------------------------------------------------------
// Load-and-execute.

DosResult DosKernel::Exec(const char* path, const ExecParameters& parameters,
                          const ExecMemory& memory, ChildRunner& runner) {
  DosPathParse parse;
  if (const std::uint16_t parsed = Parse(path, &parse); parsed != dos::kOk) return Fail(parsed);
  // A device is no program file: DOS finds none by that name.
  if (parse.device != DosDevice::kNone) return Fail(dos::kFileNotFound);
  DriveEntry entry;
  if (const DriverAnswer found = FindFile(parse, FindFor::kRunning, &entry); !found.ok()) {
    return Answer(found);
  }
  if (!entry.exists) return Fail(dos::kFileNotFound);
  if (entry.directory) return Fail(dos::kAccessDenied);
  // The request's tail and environment are looked at once the file is
  // found; the child gets the tail as DOS copies it.
  if (const std::uint16_t error = CheckExecRequest(parameters, memory.environment_segment);
      error != dos::kOk) {
    return Fail(error);
  }
  Byte tail[kCommandTailBytes];
  ChildCommandTail(parameters.command_tail, tail);
  ExecParameters given = parameters;
  given.command_tail = tail;
  ChildStart start;
  start.parameters = &given;
  if (const DriverAnswer found = drives_.FindProgram(parse, &start.program); !found.ok()) {
    return Answer(found);
  }
  if (process_count_ >= kMaxProcesses) return Fail(dos::kNotEnoughMemory);

  // The child's memory: a copy of the environment, then the largest block.
  MemoryArena& arena = *memory.arena;
  if (const DosResult blocks =
          AllocateChildBlocks(arena, memory.environment_paragraphs, memory.least_paragraphs,
                              &start.environment_segment, &start.program_segment);
      !blocks.ok()) {
    return Fail(blocks.error);
  }

  // The child's handles: the parent's, but for those it may not inherit.
  Process& parent = Current();
  Process& child = processes_[process_count_];
  for (int h = 0; h < kMaxHandles; ++h) {
    const std::uint8_t slot = parent.handles[h];
    child.handles[h] = kNoFile;
    if (slot != kNoFile && files_[slot].handle.inherit) {
      child.handles[h] = slot;
      ++files_[slot].users;
    }
  }
  child.child_return_code = 0;
  ++process_count_;
  const DriverAnswer ran = runner.Run(start);
  // The child has ended: its handles are closed and its memory is given back.
  for (std::uint8_t& slot : Current().handles) (void)Release(&slot);
  --process_count_;
  FreeChildBlocks(arena, start.environment_segment, start.program_segment);
  if (!ran.ok()) return Answer(ran);
  Current().child_return_code = static_cast<std::uint16_t>(ran.value & 0xFF);
  return Answer(Done(0));
}

std::uint16_t DosKernel::ChildReturnCode() {
  const std::uint16_t code = Current().child_return_code;
  Current().child_return_code = 0;
  return code;
}

std::uint16_t DosKernel::PeekChildReturnCode() const { return Current().child_return_code; }

}  // namespace kelm
