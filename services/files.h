// Output files: the open-file table, the path rules that make a full path,
// opening and creating, the 512-byte output buffer and its write-out, and
// closing. Every operation answers with the program's error number (0 when
// it succeeded); the services turn a non-zero answer into the fatal report.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "services/text.h"

namespace kelm {

using FileNumber = int;

// The longest full path, "C:\" included.
inline constexpr std::size_t kMaxFullPath = 129;

// Builds the full path of `path` into `full` (upper case, "." and ".."
// resolved, names folded to 8.3), or tells that `path` names a device (then
// `full` holds the device's system name: "CON" for KYBD:, SCRN: and CONS:,
// else the four letters, "LPT1" say). Returns 0, 52 for an empty path, 64
// for a refused path, 68 when the current directory cannot be had.
std::uint8_t BuildFullPath(Files& files, const Text& path, char (&full)[kMaxFullPath + 1],
                           bool* device);

class FileTable {
 public:
  static constexpr int kRecords = 10;
  static constexpr std::size_t kBufferSize = 512;

  explicit FileTable(Machine& machine) : machine_(machine) {}
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // The DOS version decides whether the extended error may be asked for.
  void SetDosMajor(std::uint8_t major) { dos_major_ = major; }

  // The lowest number, counting from 1, that no open file uses.
  FileNumber NextFree() const;
  bool IsOpen(FileNumber number) const { return Find(number) != nullptr; }
  int open_count() const;

  // Opens `path` for output under `number`: the full path is built, the
  // number and the path checked against the open files, the file opened (or
  // created, closed and opened again) for writing, and a record made. A
  // character device is switched to raw mode. Returns 0 or the error number.
  std::uint8_t Open(const Text& path, FileNumber number);
  // Adds bytes to the file's buffer, writing it out when it is full.
  std::uint8_t Print(FileNumber number, const Text& text);
  // The line end after a PrintLine: CR LF, and for a device the write-out.
  std::uint8_t EndLine(FileNumber number);
  // Writes out and closes; a number that is not open does nothing.
  std::uint8_t Close(FileNumber number);
  // Closes every open file, each as Close does, until one fails; returns
  // that failure (the failing file already dropped) or 0.
  std::uint8_t CloseAll();
  // For the critical-error handler: the file whose close was under way is
  // closed and dropped from the table, since its request was abandoned.
  void AbandonClosing();

 private:
  // One record of the table: an open file, or a free record (not used).
  struct Record {
    bool used = false;
    FileNumber number = 0;
    std::uint16_t handle = 0;
    char path[kMaxFullPath + 1] = {};
    bool device = false;
    bool discard_old = false;  // the old contents are still to be cut
    bool end_refused = false;  // a move to the end was refused once
    // buffer[0, count) holds bytes not yet written.
    std::size_t count = 0;
    int column = 0;
    Byte buffer[kBufferSize] = {};
  };

  Record* Find(FileNumber number);
  const Record* Find(FileNumber number) const;
  std::uint8_t PutByte(Record& file, Byte b);
  std::uint8_t WriteOut(Record& file);
  std::uint8_t RefusedWrite(const Record& file);
  std::uint8_t AccessDenied();
  void Drop(Record& file);
  // Opens the file at `path` for writing. Given `missing`, a file that is
  // not there sets it and is no error; without it (just after the create)
  // that is error 53 and a missing directory error 67.
  std::uint8_t OpenExisting(const char* path, std::uint16_t* handle, bool* missing);
  // Opens the file at `path` for writing, creating it when it is not there.
  std::uint8_t OpenOrCreate(const char* path, std::uint16_t* handle);
  // A device path is only opened, never created: a name the system has no
  // device for, or one that leads to a disk file, is refused with 68, so
  // that "COM2:" never makes a disk file of that name.
  std::uint8_t OpenDevice(const char* name, std::uint16_t* handle);

  Machine& machine_;
  std::uint8_t dos_major_ = 5;
  Record* closing_ = nullptr;
  Record files_[kRecords];
};

}  // namespace kelm
