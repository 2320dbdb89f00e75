// The output files: the path rules that turn a typed name into a full path
// (device names, refused characters, "." and ".."), the open-file table,
// and the buffered writes and closes, each answered with the program's
// error number.
#include "services/files.h"

#include "platform/dos_upper.h"
#include "services/error_catalogue.h"

namespace kelm {
namespace {

constexpr const char* kDeviceNames[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                        "LPT1", "LPT2", "LPT3", "PIPE"};

bool IsRefusedCharacter(Byte c) {
  if (c < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// A full path under construction: "D:" and the parts after it.
struct PathBuilder {
  static constexpr int kMaxParts = 64;
  char drive = 'C';
  // Each part is at most 12 characters (8.3) plus its zero.
  char parts[kMaxParts][13] = {};
  int count = 0;

  // Adds one part as typed; 0 or 64.
  std::uint8_t Add(const Byte* part, std::size_t length) {
    if (length == 0) return 0;
    if (length == 1 && part[0] == '.') return 0;
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      if (count == 0) return error::kBadFileName;
      --count;
      return 0;
    }
    if (part[0] == '.') return error::kBadFileName;
    std::size_t dot = length;
    for (std::size_t i = 0; i < length; ++i) {
      if (part[i] != '.') continue;
      if (dot != length) return error::kBadFileName;  // a second dot
      dot = i;
    }
    std::size_t name_end = dot;
    std::size_t ext_begin = dot + 1;
    if (dot == length && length > 8) {  // a long name: the rest is the extension
      name_end = 8;
      ext_begin = 8;
    }
    if (name_end > 8) name_end = 8;
    if (count == kMaxParts) return error::kBadFileName;
    char* out = parts[count];
    std::size_t n = 0;
    for (std::size_t i = 0; i < name_end; ++i) out[n++] = static_cast<char>(DosUpper(part[i]));
    if (ext_begin < length) {
      out[n++] = '.';
      for (std::size_t i = ext_begin; i < length && i < ext_begin + 3; ++i) {
        out[n++] = static_cast<char>(DosUpper(part[i]));
      }
    }
    out[n] = '\0';
    ++count;
    return 0;
  }

  // Adds every part of `text[0, length)` separated by "\" or "/".
  std::uint8_t AddAll(const Byte* text, std::size_t length) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= length; ++i) {
      if (i == length || text[i] == '\\' || text[i] == '/') {
        const std::uint8_t e = Add(text + begin, i - begin);
        if (e != 0) return e;
        begin = i + 1;
      }
    }
    return 0;
  }
};

}  // namespace

std::uint8_t BuildFullPath(Files& files, const Text& path, char (&full)[kMaxFullPath + 1],
                           bool* device) {
  *device = false;
  full[0] = '\0';
  if (path.empty()) return error::kBadFileNameOrNumber;

  if (path.size() >= 5 && path[4] == ':') {
    for (const char* name : kDeviceNames) {
      bool same = true;
      for (std::size_t i = 0; i < 4; ++i)
        same = same && DosUpper(path[i]) == static_cast<Byte>(name[i]);
      if (!same) continue;
      // The console names reach the system's console device; the others
      // are asked of the system by their own name, which may not have them.
      const bool console =
          name[0] == 'K' || name[0] == 'S' || (name[0] == 'C' && name[1] == 'O' && name[2] == 'N');
      const char* system_name = console ? "CON" : name;
      int n = 0;
      while (system_name[n] != '\0') {
        full[n] = system_name[n];
        ++n;
      }
      full[n] = '\0';
      *device = true;
      return 0;
    }
  }

  // The file's own name as typed: the text after the last separator (or
  // after the drive). A wildcard there is refused even where the 8.3 fold
  // would cut it off ("NAME.TXT?").
  std::size_t name_begin = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == ':' && i == 1) continue;
    if (path[i] == ':' || IsRefusedCharacter(path[i])) return error::kBadFileName;
    if (path[i] == '\\' || path[i] == '/') name_begin = i + 1;
  }
  for (std::size_t i = name_begin; i < path.size(); ++i) {
    if (path[i] == '*' || path[i] == '?') return error::kBadFileName;
  }

  PathBuilder builder;
  std::size_t rest = 0;
  if (path.size() >= 2 && path[1] == ':') {
    builder.drive = static_cast<char>(DosUpper(path[0]));
    rest = 2;
  } else {
    builder.drive = static_cast<char>('A' + files.CurrentDrive());
  }
  const bool absolute = rest < path.size() && (path[rest] == '\\' || path[rest] == '/');
  if (!absolute) {
    char current[64] = {};
    if (builder.drive < 'A' || builder.drive > 'Z') return error::kDeviceUnavailable;
    const std::uint8_t drive_number = static_cast<std::uint8_t>(builder.drive - 'A' + 1);
    if (!files.CurrentDirectory(drive_number, current).ok()) return error::kDeviceUnavailable;
    std::size_t length = 0;
    while (length < sizeof current && current[length] != '\0') ++length;
    const std::uint8_t e = builder.AddAll(reinterpret_cast<const Byte*>(current), length);
    if (e != 0) return e;
  }
  const std::uint8_t e = builder.AddAll(path.data() + rest, path.size() - rest);
  if (e != 0) return e;

  if (builder.count > 0) {
    for (const char* c = builder.parts[builder.count - 1]; *c != '\0'; ++c) {
      if (*c == '*' || *c == '?') return error::kBadFileName;
    }
  }

  std::size_t n = 0;
  full[n++] = builder.drive;
  full[n++] = ':';
  full[n++] = '\\';
  for (int p = 0; p < builder.count; ++p) {
    if (p > 0) {
      if (n >= kMaxFullPath) return error::kBadFileName;
      full[n++] = '\\';
    }
    for (const char* c = builder.parts[p]; *c != '\0'; ++c) {
      if (n >= kMaxFullPath) return error::kBadFileName;
      full[n++] = *c;
    }
  }
  full[n] = '\0';
  return 0;
}

FileNumber FileTable::NextFree() const {
  for (FileNumber n = 1;; ++n) {
    if (Find(n) == nullptr) return n;
  }
}

int FileTable::open_count() const {
  int count = 0;
  for (const Record& f : files_) count += f.used ? 1 : 0;
  return count;
}

FileTable::Record* FileTable::Find(FileNumber number) {
  for (Record& f : files_) {
    if (f.used && f.number == number) return &f;
  }
  return nullptr;
}

const FileTable::Record* FileTable::Find(FileNumber number) const {
  for (const Record& f : files_) {
    if (f.used && f.number == number) return &f;
  }
  return nullptr;
}

std::uint8_t FileTable::AccessDenied() {
  if (dos_major_ >= 3) {
    const std::uint16_t extended = machine_.files.ExtendedError();
    if (extended == dos::kSharingViolation || extended == dos::kLockViolation) {
      return error::kPermissionDenied;
    }
  }
  return error::kPathFileAccessError;
}

std::uint8_t FileTable::OpenExisting(const char* path, std::uint16_t* handle, bool* missing) {
  const bool after_create = missing == nullptr;
  const DosResult r = machine_.files.Open(path, open_mode::kWrite);
  if (r.ok()) {
    *handle = static_cast<std::uint16_t>(r.value);
    return 0;
  }
  switch (r.error) {
    case dos::kFileNotFound:
      if (after_create) return error::kFileNotFound;
      *missing = true;
      return 0;
    case dos::kPathNotFound:
      return after_create ? error::kTooManyFiles : error::kPathNotFound;
    case dos::kAccessDenied:
      return AccessDenied();
    default:
      return error::kTooManyFiles;
  }
}

std::uint8_t FileTable::OpenOrCreate(const char* path, std::uint16_t* handle) {
  bool missing = false;
  const std::uint8_t e = OpenExisting(path, handle, &missing);
  if (e != 0 || !missing) return e;
  const DosResult created = machine_.files.Create(path, 0);
  if (!created.ok()) {
    if (created.error == dos::kAccessDenied) {
      if (dos_major_ < 3 || machine_.files.ExtendedError() == dos::kCannotMake) {
        return error::kTooManyFiles;
      }
      return error::kPathFileAccessError;
    }
    if (created.error == dos::kFileNotFound) return error::kFileNotFound;
    return error::kTooManyFiles;
  }
  (void)machine_.files.Close(static_cast<std::uint16_t>(created.value));
  return OpenExisting(path, handle, nullptr);
}

std::uint8_t FileTable::OpenDevice(const char* name, std::uint16_t* handle) {
  const DosResult r = machine_.files.Open(name, open_mode::kWrite);
  if (!r.ok()) {
    switch (r.error) {
      case dos::kFileNotFound:
      case dos::kPathNotFound:
        return error::kDeviceUnavailable;
      case dos::kAccessDenied:
        return AccessDenied();
      default:
        return error::kTooManyFiles;
    }
  }
  const std::uint16_t opened = static_cast<std::uint16_t>(r.value);
  const DosResult info = machine_.files.GetDeviceInfo(opened);
  if (!info.ok() || (info.value & device_info::kCharacterDevice) == 0) {
    // A disk file that happens to bear the device's name.
    (void)machine_.files.Close(opened);
    return error::kDeviceUnavailable;
  }
  *handle = opened;
  return 0;
}

std::uint8_t FileTable::Open(const Text& path, FileNumber number) {
  char full[kMaxFullPath + 1];
  bool device = false;
  std::uint8_t e = BuildFullPath(machine_.files, path, full, &device);
  if (e != 0) return e;
  if (number < 1 || number > 255) return error::kBadFileNameOrNumber;
  if (Find(number) != nullptr) return error::kFileAlreadyOpen;
  for (const Record& f : files_) {
    bool same = f.used;
    for (std::size_t i = 0; same; ++i) {
      if (f.path[i] != full[i]) same = false;
      if (full[i] == '\0') break;
    }
    if (same) return error::kFileAlreadyOpen;
  }

  std::uint16_t handle = 0;
  e = device ? OpenDevice(full, &handle) : OpenOrCreate(full, &handle);
  if (e != 0) return e;

  Record* record = nullptr;
  for (Record& f : files_) {
    if (!f.used) {
      record = &f;
      break;
    }
  }
  if (record == nullptr) {
    (void)machine_.files.Close(handle);
    return error::kOutOfMemory;
  }
  *record = Record{};
  record->used = true;
  record->number = number;
  record->handle = handle;
  for (std::size_t i = 0; i <= kMaxFullPath; ++i) {
    record->path[i] = full[i];
    if (full[i] == '\0') break;
  }
  record->discard_old = true;
  const DosResult info = machine_.files.GetDeviceInfo(handle);
  if (info.ok() && (info.value & device_info::kCharacterDevice) != 0) {
    record->device = true;
    record->discard_old = false;
    (void)machine_.files.SetDeviceInfo(
        handle, static_cast<std::uint16_t>((info.value | device_info::kRaw) & 0xFF));
  }
  return 0;
}

std::uint8_t FileTable::RefusedWrite(const Record& file) {
  if (file.device) return error::kDeviceIoError;
  return AccessDenied();
}

void FileTable::Drop(Record& file) {
  // Out of the table before the system is asked: a fault while the handle
  // is closed enters the critical-error handler, whose end must not find
  // the file again and close it without end.
  file.used = false;
  if (closing_ == &file) closing_ = nullptr;
  (void)machine_.files.Close(file.handle);
}

std::uint8_t FileTable::WriteOut(Record& file) {
  if (file.discard_old) {
    const DosResult cut = machine_.files.Write(file.handle, file.buffer, 0);
    if (!cut.ok()) return RefusedWrite(file);
    file.discard_old = false;
  }
  if (file.count == 0) return 0;
  const std::uint16_t count = static_cast<std::uint16_t>(file.count);
  const DosResult r = machine_.files.Write(file.handle, file.buffer, count);
  if (!r.ok()) return RefusedWrite(file);
  file.count = 0;
  if (r.value < count) {
    const bool device = file.device;
    Drop(file);
    return device ? error::kDeviceIoError : error::kDiskFull;
  }
  return 0;
}

std::uint8_t FileTable::PutByte(Record& file, Byte b) {
  if (file.device && b == 26) return 0;  // never sent to a device
  const std::size_t capacity = file.device ? 1 : kBufferSize;
  if (file.count == capacity) {
    const std::uint8_t e = WriteOut(file);
    if (e != 0) return e;
  }
  file.buffer[file.count++] = b;
  if (b == 13) {
    file.column = 0;
  } else if (b >= 32) {
    ++file.column;
  }
  return 0;
}

std::uint8_t FileTable::Print(FileNumber number, const Text& text) {
  Record* file = Find(number);
  if (file == nullptr) return error::kBadFileNameOrNumber;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t e = PutByte(*file, text[i]);
    if (e != 0) return e;
    if (!file->used) return 0;
  }
  return 0;
}

std::uint8_t FileTable::EndLine(FileNumber number) {
  Record* file = Find(number);
  if (file == nullptr) return error::kBadFileNameOrNumber;
  std::uint8_t e = PutByte(*file, 13);
  if (e == 0) e = PutByte(*file, 10);
  if (e == 0 && file->used && file->device) e = WriteOut(*file);
  return e;
}

std::uint8_t FileTable::Close(FileNumber number) {
  Record* file = Find(number);
  if (file == nullptr) return 0;
  closing_ = file;
  std::uint8_t e = WriteOut(*file);
  if (e != 0) {
    if (file->used) Drop(*file);
    closing_ = nullptr;
    return e;
  }
  if (!file->device && !file->end_refused) {
    const DosResult end = machine_.files.Seek(file->handle, 0, SeekFrom::kEnd);
    if (!end.ok()) {
      // The file stays in the table; the end after the report closes it
      // without asking for the move again.
      file->end_refused = true;
      closing_ = nullptr;
      return error::kBadRecordNumber;
    }
  }
  const DosResult closed = machine_.files.Close(file->handle);
  const bool device = file->device;
  file->used = false;
  closing_ = nullptr;
  if (!closed.ok()) return device ? error::kDeviceIoError : AccessDenied();
  return 0;
}

std::uint8_t FileTable::CloseAll() {
  for (Record& f : files_) {
    if (!f.used) continue;
    const std::uint8_t e = Close(f.number);
    if (e != 0) return e;
  }
  return 0;
}

void FileTable::AbandonClosing() {
  if (closing_ != nullptr) Drop(*closing_);
}

}  // namespace kelm
