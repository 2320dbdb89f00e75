// Fuzzes the path rules (BuildFullPath) on a small fake of the files
// interface: current drive C:, a current directory built from the input
// (always a valid one, up to four 8.3 parts), and a set of drives from the
// input that can report their current directory. Checks:
// - every answer is 0 or one of the refusals 52 (only for the empty path),
//   64 and 68 (only when the drive cannot report its directory);
// - an accepted disk path is "D:\" and names: D the path's drive character
//   (upper case when a letter) or the current drive, at most 129
//   characters, no empty, "." or ".." name, every name 8.3 without lower
//   case, without a refused character, and with no "*" or "?" in the last;
// - building the full path of a full path gives it back unchanged;
// - an accepted device is one of the system's device names;
// - nothing but the current drive and directory is asked of the system.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "services/files.h"
#include "services/text.h"

namespace {

using kelm::Byte;
using kelm::DosResult;

class FakeFiles final : public kelm::Files {
 public:
  char directory[64] = {};
  std::uint32_t drives = 1u << 2;  // bit 0 = A:; C: always

  std::uint8_t CurrentDrive() override { return 2; }
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override {
    const int index = drive == 0 ? 2 : drive - 1;
    if (index < 0 || index > 25 || ((drives >> index) & 1) == 0) return {kelm::dos::kInvalidDrive};
    std::memcpy(path, index == 2 ? directory : "", index == 2 ? sizeof directory : 1);
    return {};
  }

  DosResult Create(const char*, std::uint8_t) override { Unexpected(); }
  DosResult Open(const char*, std::uint8_t) override { Unexpected(); }
  DosResult Close(std::uint16_t) override { Unexpected(); }
  DosResult Read(std::uint16_t, Byte*, std::uint16_t) override { Unexpected(); }
  DosResult Write(std::uint16_t, const Byte*, std::uint16_t) override { Unexpected(); }
  DosResult Seek(std::uint16_t, std::int32_t, kelm::SeekFrom) override { Unexpected(); }
  DosResult GetDeviceInfo(std::uint16_t) override { Unexpected(); }
  DosResult SetDeviceInfo(std::uint16_t, std::uint16_t) override { Unexpected(); }
  std::uint16_t ExtendedError() override { Unexpected(); }
  void ResetDrives() override { Unexpected(); }

 private:
  [[noreturn]] static void Unexpected() {
    KELM_FUZZ_CHECK(false, "the path rules ask only for the current drive and directory");
    __builtin_unreachable();
  }
};

// Valid characters of a directory name the system reports.
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$~!#&";

// Makes the current directory from the input: a count of parts, then per
// part a name length, an extension length and the characters.
std::size_t MakeDirectory(const std::uint8_t* data, std::size_t size, char (&directory)[64]) {
  std::size_t at = 0;
  auto next = [&]() -> Byte { return at < size ? data[at++] : 0; };
  const int parts = next() % 5;
  std::size_t n = 0;
  for (int p = 0; p < parts; ++p) {
    const Byte shape = next();
    const std::size_t name = 1 + shape % 8u;
    const std::size_t extension = (shape >> 3) % 4u;
    if (n + 1 + name + 1 + extension >= sizeof directory) break;
    if (p > 0) directory[n++] = '\\';
    for (std::size_t i = 0; i < name; ++i)
      directory[n++] = kNameCharacters[next() % (sizeof kNameCharacters - 1)];
    if (extension > 0) {
      directory[n++] = '.';
      for (std::size_t i = 0; i < extension; ++i) {
        directory[n++] = kNameCharacters[next() % (sizeof kNameCharacters - 1)];
      }
    }
  }
  directory[n] = '\0';
  return at;
}

bool IsRefused(char c) {
  return static_cast<Byte>(c) < 32 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

Byte Upper(Byte c) { return (c >= 'a' && c <= 'z') ? static_cast<Byte>(c - 'a' + 'A') : c; }

void CheckDiskPath(const char* full, Byte drive) {
  const std::size_t length = std::strlen(full);
  KELM_FUZZ_CHECK(length <= kelm::kMaxFullPath, "a full path is at most 129 characters");
  KELM_FUZZ_CHECK(
      length >= 3 && static_cast<Byte>(full[0]) == drive && full[1] == ':' && full[2] == '\\',
      "a full path begins with its drive, a colon and a backslash");
  if (drive >= 'A' && drive <= 'Z') {
    KELM_FUZZ_CHECK(full[0] >= 'A' && full[0] <= 'Z', "a letter drive stays a letter");
  }
  if (length == 3) return;  // the root
  const char* part = full + 3;
  for (;;) {
    const char* end = std::strchr(part, '\\');
    const std::size_t part_length =
        end != nullptr ? static_cast<std::size_t>(end - part) : std::strlen(part);
    KELM_FUZZ_CHECK(part_length > 0, "no empty part");
    KELM_FUZZ_CHECK(part[0] != '.', "no \".\", \"..\" or dot-first part");
    std::size_t dot = part_length;
    for (std::size_t i = 0; i < part_length; ++i) {
      const char c = part[i];
      KELM_FUZZ_CHECK(!IsRefused(c) && c != '/', "no refused character in a part");
      KELM_FUZZ_CHECK(!(c >= 'a' && c <= 'z'), "no lower case in a full path");
      if (c == '.') {
        KELM_FUZZ_CHECK(dot == part_length, "at most one dot in a part");
        dot = i;
      }
      if (end == nullptr) KELM_FUZZ_CHECK(c != '*' && c != '?', "no wildcard in the file's name");
    }
    KELM_FUZZ_CHECK(dot <= 8, "a name of at most 8 characters");
    KELM_FUZZ_CHECK(
        dot == part_length || (part_length - dot - 1 >= 1 && part_length - dot - 1 <= 3),
        "an extension of 1 to 3 characters after its dot");
    if (end == nullptr) break;
    part = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  FakeFiles files;
  std::memcpy(&files.drives, data, 4);
  files.drives |= 1u << 2;
  std::size_t at = 4;
  at += MakeDirectory(data + at, size - at, files.directory);
  if (size - at > kelm::Text::kCapacity) return 0;
  const kelm::Text path(data + at, size - at);

  char full[kelm::kMaxFullPath + 1];
  std::memset(full, 'x', sizeof full);
  bool device = true;
  const std::uint8_t answer = kelm::BuildFullPath(files, path, full, &device);

  KELM_FUZZ_CHECK(answer == 0 || answer == 52 || answer == 64 || answer == 68,
                  "every refusal is 52, 64 or 68");
  KELM_FUZZ_CHECK((answer == 52) == path.empty(), "52 is the empty path, and only it");
  const bool has_drive = path.size() >= 2 && path[1] == ':';
  if (answer == 68) {
    const Byte letter = has_drive ? Upper(path[0]) : 'C';
    const bool reported = letter >= 'A' && letter <= 'Z' && ((files.drives >> (letter - 'A')) & 1);
    KELM_FUZZ_CHECK(!reported, "68 only when the drive cannot report its directory");
  }
  if (answer != 0) {
    KELM_FUZZ_CHECK(!device, "a refusal names no device");
    return 0;
  }

  KELM_FUZZ_CHECK(std::memchr(full, '\0', sizeof full) != nullptr, "the full path is terminated");
  if (device) {
    static const char* const kDevices[] = {"CON", "COM1", "COM2", "LPT1", "LPT2", "LPT3"};
    bool known = false;
    for (const char* name : kDevices) known = known || std::strcmp(full, name) == 0;
    KELM_FUZZ_CHECK(known, "a device is one of the system's device names");
    return 0;
  }
  CheckDiskPath(full, has_drive ? Upper(path[0]) : 'C');

  // The full path is its own full path.
  const kelm::Text again_path(reinterpret_cast<const Byte*>(full), std::strlen(full));
  char again[kelm::kMaxFullPath + 1];
  bool again_device = true;
  KELM_FUZZ_CHECK(kelm::BuildFullPath(files, again_path, again, &again_device) == 0 &&
                      !again_device && std::strcmp(again, full) == 0,
                  "a full path is its own full path");
  return 0;
}
