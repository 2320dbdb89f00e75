// The DOS rules of file names and paths, and of the words that describe an
// opening, that both backends' Files use: a path is split, checked and
// folded here, and a backend only finds the result on its own disk.
//
// A DOS path is an optional drive letter with a colon, then names separated
// by "\" or "/"; one that does not start with a separator starts at the
// current directory of its drive. "." stays where it is and ".." goes back
// one directory (never above the root). Every name is folded to the form
// the directory holds: upper case, the name cut to 8 characters and the
// extension to 3 ("LONGFILENAME.TEXT" is LONGFILE.TEX). The path is refused
// with error 3 (path not found) when it is empty or longer than kMaxPath - 1,
// names a drive with something other than a letter, has an empty name (a
// doubled or a final separator), goes above the root, or holds a name that
// no file can have: a control character, one of " + , / : ; < = > [ \ ] |,
// a second dot, nothing before the dot, or a wildcard (* or ?), which only
// the directory searches take.
//
// The last name may be a character device instead, in any directory and with
// any extension, with or without a colon after it ("LPT2:", "C:\SUB\NUL.TXT"):
// CON, NUL, PRN and LPT1 (the printer), and the ports AUX, COM1 to COM4,
// LPT2 and LPT3. The directories before it must still exist, as for a file:
// "C:\NODIR\NUL" is path not found.
//
// Freestanding: no heap, nothing beyond <cstdint> and <cstddef>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_upper.h"
#include "platform/platform.h"

namespace kelm {

// The character devices that a path can name.
enum class DosDevice : std::uint8_t {
  kNone,     // a file or directory
  kCon,      // the console
  kNul,      // takes every byte, gives none
  kPrinter,  // PRN and LPT1
  // AUX, COM1 to COM4, LPT2 and LPT3: ports that neither backend has
  // anything behind. They open, as DOS opens any device without asking it,
  // and every read or write of a byte is then a device fault "not ready"
  // (a critical error), as a port with nothing attached answers.
  kPort,
};

// One name of a path in the folded 8.3 form: "NAME.EXT", "NAME", zero ended.
struct DosName {
  char text[13] = {};
};

// The longest path has a name of one character and a separator per pair of
// bytes.
inline constexpr std::size_t kMaxPathNames = kMaxPath / 2;

// A DOS path, checked and folded, from the root of its drive.
struct DosPathParse {
  std::uint8_t drive = 0;  // 0 = A:
  // The directories from the root, then the file's name; none: the root.
  // "." and ".." have been taken out.
  DosName names[kMaxPathNames];
  std::size_t count = 0;
  // Whether a drive letter was given.
  bool drive_given = false;
  // Whether the path holds any directory (a separator, or a current
  // directory other than the root). A device named by a path with neither
  // is opened without a look at the disk.
  bool directories = false;
  // The device the last name stands for (its name is then names[count - 1]).
  DosDevice device = DosDevice::kNone;
  // The path as the program wrote it, unfolded, for a driver's messages;
  // valid for the request that parsed it.
  const char* written = "";
};

// Parses `path` on `current_drive` (0 = A:), whose current directory is
// `current_directory` in the form of function 47h ("SUB\DIR", "" for the
// root). Returns 0, or the DOS error for a path refused as above: 3, or 2
// for a last name with a character no name may hold; `out` is then left
// unspecified.
std::uint16_t ParseDosPath(const char* path, std::uint8_t current_drive,
                           const char* current_directory, DosPathParse* out);

// The drive that `path` names with its letter, else `current_drive`; for a
// backend to find that drive's current directory before ParseDosPath.
std::uint8_t PathDrive(const char* path, std::uint8_t current_drive);

// The device a single name stands for, as above ("lpt1", "PRN.TXT", "COM2:").
DosDevice DeviceOfName(const char* name);

// The information word (function 4400h) that `device` starts with: every
// device's input not at its end, CON the console's input and output with
// its fast output, NUL the null device, the others plain character
// devices. REQUIRES: device != kNone.
std::uint16_t DeviceInfoWord(DosDevice device);

// Function 4400h's word for a disk file on `drive` (0 = A:): the drive, no
// device bit, and the bit of a file not written since it was opened.
constexpr std::uint16_t DiskFileInfoWord(std::uint8_t drive, bool written) {
  return static_cast<std::uint16_t>((drive & device_info::kDriveMask) |
                                    (written ? 0 : device_info::kNotWritten));
}

// Function 4401h: a character device's information word `*word` takes the
// low byte of `requested` (the raw bit among it) and keeps its high byte
// and its device bit. Returns 0, or 1 (invalid function) for a disk file or
// a request with a high byte, leaving `*word` as it was.
std::uint16_t SetDeviceWord(bool disk, std::uint16_t requested, std::uint16_t* word);

// Function 3Dh's check of its mode byte: the access in bits 0-2 (read, write,
// both), bit 3 reserved, the sharing mode in bits 4-6 (0 to 4), bit 7 the
// inheritance. Returns 0, or 12 (invalid access) for a mode DOS refuses.
std::uint16_t CheckOpenMode(std::uint8_t mode);

// Bits of a file's attribute byte (function 3Ch).
namespace attribute {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
// What a file cannot be created as: 3Ch refuses these with 5.
inline constexpr std::uint8_t kNotAFile = kVolumeLabel | kDirectory;
}  // namespace attribute

}  // namespace kelm
