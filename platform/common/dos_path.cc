// DOS paths, device names, open modes and device words; see dos_path.h.
#include "platform/common/dos_path.h"

namespace kelm {
namespace {

constexpr std::uint16_t kRefused = dos::kPathNotFound;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters that no name in a path may hold; the dot is checked apart.
bool IsRefusedCharacter(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  if (b < 0x20) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case '\\':
    case ']':
    case '|':
    case '*':
    case '?':
      return true;
    default:
      return false;
  }
}

bool Equal(const char* a, std::size_t length, const char* b) {
  for (std::size_t i = 0; i < length; ++i) {
    if (b[i] == '\0' || DosUpper(a[i]) != b[i]) return false;
  }
  return b[length] == '\0';
}

// The device that the name text[0, length) stands for: its base name (up to
// a dot) with an optional colon after the whole name.
DosDevice DeviceOf(const char* text, std::size_t length) {
  if (length > 0 && text[length - 1] == ':') --length;
  std::size_t base = 0;
  while (base < length && text[base] != '.') ++base;
  struct Entry {
    const char* name;
    DosDevice device;
  };
  static constexpr Entry kDevices[] = {
      {"CON", DosDevice::kCon},      {"NUL", DosDevice::kNul},   {"PRN", DosDevice::kPrinter},
      {"LPT1", DosDevice::kPrinter}, {"AUX", DosDevice::kPort},  {"COM1", DosDevice::kPort},
      {"COM2", DosDevice::kPort},    {"COM3", DosDevice::kPort}, {"COM4", DosDevice::kPort},
      {"LPT2", DosDevice::kPort},    {"LPT3", DosDevice::kPort},
  };
  for (const Entry& entry : kDevices) {
    if (Equal(text, base, entry.name)) return entry.device;
  }
  return DosDevice::kNone;
}

// Folds the name text[0, length) into `out`. Returns 0, or the error for a
// name no file can have: a character no name may hold is 2 (file not found)
// as DOS answers it, a misplaced dot 3.
std::uint16_t FoldName(const char* text, std::size_t length, DosName* out) {
  std::size_t dot = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '.') {
      if (dot != length) return kRefused;  // a second dot
      dot = i;
    } else if (IsRefusedCharacter(text[i])) {
      return dos::kFileNotFound;
    }
  }
  if (dot == 0) return kRefused;  // nothing before the dot
  std::size_t n = 0;
  for (std::size_t i = 0; i < dot && i < 8; ++i) out->text[n++] = DosUpper(text[i]);
  if (dot + 1 < length) {
    out->text[n++] = '.';
    for (std::size_t i = dot + 1; i < length && i < dot + 4; ++i)
      out->text[n++] = DosUpper(text[i]);
  }
  out->text[n] = '\0';
  return dos::kOk;
}

// Takes the name text[0, length) into `out`: "." and ".." move, any other is
// folded and added. `last` says whether it ends the path. Returns 0, or the
// error that refuses it: a directory's name that no file can have is 3,
// path not found; the last name's is FoldName's.
std::uint16_t Take(const char* text, std::size_t length, bool last, DosPathParse* out) {
  if (length == 0) return kRefused;
  if (length == 1 && text[0] == '.') return dos::kOk;
  if (length == 2 && text[0] == '.' && text[1] == '.') {
    if (out->count == 0) return kRefused;
    --out->count;
    return dos::kOk;
  }
  if (out->count == kMaxPathNames) return kRefused;
  DosName& name = out->names[out->count];
  if (last) out->device = DeviceOf(text, length);
  if (out->device != DosDevice::kNone) {
    // The device's name as given, without its colon, for the record.
    if (text[length - 1] == ':') --length;
    std::size_t n = 0;
    for (; n < length && n < sizeof name.text - 1; ++n) name.text[n] = DosUpper(text[n]);
    name.text[n] = '\0';
  } else if (const std::uint16_t folded = FoldName(text, length, &name); folded != dos::kOk) {
    return last ? folded : kRefused;
  }
  ++out->count;
  return dos::kOk;
}

// Takes every name of `text` (separated by separators, ended by a zero);
// `final` says whether its last name ends the whole path. Returns 0 or
// Take's error.
std::uint16_t TakeAll(const char* text, bool final, DosPathParse* out) {
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    const bool last = *p == '\0';
    const std::uint16_t taken =
        Take(start, static_cast<std::size_t>(p - start), final && last, out);
    if (taken != dos::kOk || last) return taken;
    start = p + 1;
  }
}

}  // namespace

std::uint16_t ParseDosPath(const char* path, std::uint8_t current_drive,
                           const char* current_directory, DosPathParse* out) {
  out->drive = current_drive;
  out->count = 0;
  out->drive_given = false;
  out->directories = false;
  out->device = DosDevice::kNone;
  out->written = path;
  if (path == nullptr || path[0] == '\0') return kRefused;
  std::size_t length = 0;
  while (path[length] != '\0') {
    if (++length >= kMaxPath) return kRefused;
  }
  const char* rest = path;
  if (path[1] == ':') {
    const char letter = DosUpper(path[0]);
    if (letter < 'A' || letter > 'Z') return kRefused;
    out->drive = static_cast<std::uint8_t>(letter - 'A');
    out->drive_given = true;
    rest = path + 2;
  }
  if (IsSeparator(*rest)) {
    out->directories = true;
    ++rest;
  } else if (current_directory != nullptr && current_directory[0] != '\0') {
    out->directories = true;
    if (TakeAll(current_directory, false, out) != dos::kOk) return kRefused;
  }
  // "C:" and "C:\" name the directory itself.
  if (*rest == '\0') return dos::kOk;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (IsSeparator(*p)) out->directories = true;
  }
  return TakeAll(rest, true, out);
}

std::uint8_t PathDrive(const char* path, std::uint8_t current_drive) {
  if (path == nullptr || path[0] == '\0' || path[1] != ':') return current_drive;
  const char letter = DosUpper(path[0]);
  return (letter >= 'A' && letter <= 'Z') ? static_cast<std::uint8_t>(letter - 'A') : current_drive;
}

DosDevice DeviceOfName(const char* name) {
  std::size_t length = 0;
  while (name[length] != '\0') ++length;
  return DeviceOf(name, length);
}

std::uint16_t DeviceInfoWord(DosDevice device) {
  constexpr std::uint16_t kDevice = device_info::kCharacterDevice | device_info::kNotAtEnd;
  switch (device) {
    case DosDevice::kCon:
      return kDevice | device_info::kFastConsole | device_info::kConsoleInput |
             device_info::kConsoleOutput;
    case DosDevice::kNul:
      return kDevice | device_info::kNullDevice;
    default:
      return kDevice;
  }
}

std::uint16_t SetDeviceWord(bool disk, std::uint16_t requested, std::uint16_t* word) {
  if (disk || (requested & 0xFF00) != 0) return dos::kInvalidFunction;
  *word = static_cast<std::uint16_t>((*word & 0xFF00) | (requested & 0xFF) |
                                     device_info::kCharacterDevice);
  return dos::kOk;
}

std::uint16_t CheckOpenMode(std::uint8_t mode) {
  const std::uint8_t access = mode & 0x07;
  const std::uint8_t sharing = (mode >> 4) & 0x07;
  if (access > open_mode::kReadWrite || (mode & 0x08) != 0 || sharing > 4) {
    return dos::kInvalidAccess;
  }
  return dos::kOk;
}

}  // namespace kelm
