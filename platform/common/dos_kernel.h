// The stand-in's DOS kernel: the part of DOS that both backends share, over
// the drivers that each backend has. As DOS itself is built, the kernel owns
// the handles (each process's table of 20, over one system table of open
// files that inherited and duplicated handles share), the devices by name,
// the refusals and their order, the CON device with its cooked and raw
// reads, the current drive and directories, and the DOS half of
// load-and-execute (its checks in DOS's order, the child's handles and
// memory blocks). A driver only does its device's work:
//
// - a drive driver takes whole-file requests as a redirected drive does
//   (find, open, create, read, write, seek, close, the program file);
// - a character device driver takes the bytes of PRN (LPT1) and of any
//   device a backend puts behind a standard handle (a host's pipe);
// - the console's keyboard and teletype (ConsoleKeys) are what CON reads
//   and writes, unless a backend puts a device of its own in CON's place;
// - the child runner starts the child program and waits for its end.
//
// NUL and the ports with nothing attached (AUX, COM1 to COM4, LPT2, LPT3)
// are the kernel's own: NUL takes every byte and gives none; a byte read
// from or written to a port is a device fault "not ready".
//
// The order of the refusals (every one of them the kernel's unless a driver
// is named):
//   Open:   12 a bad mode; 4 no free handle; 3 the path; a device by name
//           (its directories must exist: the drive driver's Find); 3 no
//           such drive; the drive's Find (3, a fault); 2 no such file; 5 a
//           directory, or a read-only file opened for writing; the drive's
//           Open (5 with extended error 32 when another process holds the
//           file, a fault).
//   Create: 4; 5 the attributes of a directory or a label (for any path
//           but a device's); 3 the path; a device; 3 no such drive; Find;
//           5 a directory or a read-only file; the drive's Create (5 with
//           extended error 82 when no directory entry can be made, 5/32, a
//           fault).
//   Exec:   1 or 10 (CheckExecRequest); 3 the path; 2 a device; 3 no such
//           drive; Find; 2 no such file; 5 a directory; the drive's
//           FindProgram (5 a file that is no program, a fault); 7 or 8 the
//           child's memory; the runner's failure.
//
// Freestanding: no heap, nothing beyond <cstddef> and <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/console_read.h"
#include "platform/common/dos_path.h"
#include "platform/common/machine_errors.h"
#include "platform/platform.h"

namespace kelm {

class MemoryArena;

// The handles DOS opens for every program besides 0, 1 and 2 (standard
// input, output and error): 3 AUX and 4 PRN, so that a program's own first
// opening is handle 5.
inline constexpr std::uint16_t kAuxHandle = 3;
inline constexpr std::uint16_t kPrnHandle = 4;
inline constexpr std::uint16_t kFirstOwnHandle = 5;

// A driver's answer to one request: done, with its value (a driver file,
// a byte count, a position), refused with a DOS error, or a disk or device
// fault for the critical-error handler.
struct [[nodiscard]] DriverAnswer {
  std::uint16_t error = dos::kOk;
  // The extended error of a refusal when it is not `error` (a sharing
  // violation: 32; no directory entry: 82); 0: the same.
  std::uint16_t extended = dos::kOk;
  bool critical = false;
  CriticalError fault;
  std::uint32_t value = 0;

  constexpr bool ok() const { return error == dos::kOk && !critical; }
};

constexpr DriverAnswer Done(std::uint32_t value = 0) {
  DriverAnswer answer;
  answer.value = value;
  return answer;
}
constexpr DriverAnswer Refused(std::uint16_t error, std::uint16_t extended = dos::kOk) {
  DriverAnswer answer;
  answer.error = error;
  answer.extended = extended;
  return answer;
}
constexpr DriverAnswer Faulted(const CriticalError& fault) {
  DriverAnswer answer;
  answer.critical = true;
  answer.fault = fault;
  return answer;
}
// Another process holds the file: access denied, extended error 32.
constexpr DriverAnswer SharingViolation() {
  return Refused(dos::kAccessDenied, dos::kSharingViolation);
}
// A fault of drive `drive` (0 = A:) with the driver's code `code`.
constexpr DriverAnswer DiskFault(std::uint8_t drive, bool writing, std::uint8_t code) {
  CriticalError fault;
  fault.disk = true;
  fault.writing = writing;
  fault.drive = drive;
  fault.code = code;
  return Faulted(fault);
}
// A fault of a character device with the driver's code `code`.
constexpr DriverAnswer DeviceFault(bool writing, std::uint8_t code) {
  CriticalError fault;
  fault.writing = writing;
  fault.code = code;
  return Faulted(fault);
}

// An open file or device as its driver knows it: the number that its
// opening gave, handed back with every later request.
using DriverFile = std::uint32_t;

// What every driver of an open file does.
class FileDriver {
 public:
  // value = the bytes read, 0 at the end.
  virtual DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) = 0;
  // value = the bytes written, fewer when the disk is full. For a disk file
  // a count of 0 sets its length to the position, at once; a device is not
  // asked to write nothing.
  virtual DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) = 0;
  // value = the new position from the start. Only disk files are asked.
  virtual DriverAnswer Seek(DriverFile file, std::int32_t offset, SeekFrom from) {
    (void)file;
    (void)offset;
    (void)from;
    return Done(0);
  }
  // The last handle of the open file has gone: the driver lets it go
  // whatever it answers.
  virtual DriverAnswer Close(DriverFile file) = 0;
  // Function 0Dh: writes out what the driver keeps of the file.
  virtual void Flush(DriverFile file) { (void)file; }

 protected:
  ~FileDriver() = default;
};

// A character device: PRN, or what a backend puts behind a handle or in
// CON's place.
class CharDevice : public FileDriver {
 public:
  // An opening by name with `access` (open_mode): value = the driver file.
  // A printer that cannot be reached may refuse it with a fault.
  virtual DriverAnswer Open(std::uint8_t access) = 0;
  // The device's own account of its last fault (Files::DeviceFaultText),
  // and its forgetting, when a device has been opened.
  virtual std::size_t FaultText(char* out, std::size_t size) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  virtual void ForgetFault() {}

 protected:
  ~CharDevice() = default;
};

// What a drive has at the end of a path.
struct DriveEntry {
  bool exists = false;
  bool directory = false;
  bool read_only = false;
};

// The program file that load-and-execute found: which drive, and the
// driver's own number for it (valid until the runner has run it).
struct ProgramFile {
  std::uint8_t drive = 0;
  std::uint32_t id = 0;
};

// What a look-up is for: an opening that only reads the file, an opening
// that may write it, or a creation. Only a creation writes the directory
// (a fault of the look-up then says so); an opening reads it, whatever its
// access. Load-and-execute looks for its program file, which it only reads
// (FindProgram follows).
enum class FindFor : std::uint8_t { kReading, kWriting, kCreating, kRunning };

// A drive, file by file, as a redirected drive is asked. Every path is the
// kernel's parse (from the root of its drive, every name folded 8.3).
class DriveDriver : public FileDriver {
 public:
  // Whether drive `drive` (0 = A:) is there.
  virtual bool Present(std::uint8_t drive) = 0;
  // Whether the drive of a path request is there, as Present; a driver may
  // note why not, quoting the path as the program wrote it.
  virtual bool PresentFor(const DosPathParse& path) { return Present(path.drive); }
  // Looks the path up without opening anything: its directories must all
  // exist (else 3, or a fault); `*entry` is what its last name is. For a
  // device's path only the directories count.
  virtual DriverAnswer Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) = 0;
  // Opens the file that Find found: value = the driver file. May refuse
  // with a sharing violation, or fault.
  virtual DriverAnswer Open(const DosPathParse& path, std::uint8_t access) = 0;
  // Makes the file, or cuts the one there to nothing, with `attributes`
  // (its read-only bit), open for reading and writing: value = the driver
  // file.
  virtual DriverAnswer Create(const DosPathParse& path, std::uint8_t attributes) = 0;
  // The program file at `path` (Find found a file there), for the runner:
  // 5 when it is no program the machine can run.
  virtual DriverAnswer FindProgram(const DosPathParse& path, ProgramFile* program) {
    program->drive = path.drive;
    program->id = 0;
    return Done();
  }
  // The canonical name of the file at `path` (function 60h): `name` comes
  // holding the kernel's, the drive letter and the folded path; a drive
  // whose files can have other names too (links, one folder as two drives)
  // puts one that every name of an existing file shares in its place.
  virtual DriverAnswer TrueName(const DosPathParse& path, char (&name)[kMaxPath]) {
    (void)path;
    (void)name;
    return Done();
  }

 protected:
  ~DriveDriver() = default;
};

// The child blocks and request that the runner is given.
struct ChildStart {
  ProgramFile program;
  const ExecParameters* parameters = nullptr;
  std::uint16_t environment_segment = 0;
  std::uint16_t program_segment = 0;
};

// Where load-and-execute takes the child's memory from: the machine's
// chain of blocks; the environment block of the process that asks (its
// segment, which the request may name, and its size, which the child's
// copy takes); the least the child's program block may hold.
struct ExecMemory {
  MemoryArena* arena = nullptr;
  std::uint16_t environment_segment = 0;
  std::uint16_t environment_paragraphs = 0;
  std::uint16_t least_paragraphs = 0;
};

// Starts the child program and waits for its end: value = its return code
// (the status it ended with, 0 to 255). A child that cannot be started is
// a refusal.
class ChildRunner {
 public:
  virtual DriverAnswer Run(const ChildStart& start) = 0;

 protected:
  ~ChildRunner() = default;
};

// What a handle leads to, for a backend's own look (its inheritance, its
// tests).
struct OpenHandle {
  enum class Kind : std::uint8_t { kConsole, kNul, kPort, kDevice, kFile };
  Kind kind = Kind::kNul;
  FileDriver* driver = nullptr;  // kDevice and kFile
  DriverFile file = 0;
  std::uint8_t access = open_mode::kReadWrite;
  bool inherit = true;
  // A disk file (Kind::kFile, or a device that a backend puts behind a
  // standard handle as a file: a redirected standard input).
  bool disk = false;
  std::uint8_t drive = 2;  // of a disk file
  bool written = false;    // a disk file written since it was opened
  std::uint16_t info = 0;  // a device's information word, raw bit included
};

class DosKernel final : public Files {
 public:
  // The most open files of all processes together, and the most processes
  // (the program and the children it runs in turn).
  static constexpr std::size_t kMaxOpenFiles = 64;
  static constexpr std::size_t kMaxProcesses = 8;

  // `errors`: the machine's extended error and its way into the program's
  // critical-error handler. `drives`: every drive letter. `printer`: PRN
  // and LPT1. `console`: the keyboard and teletype that CON reads and
  // writes (nullptr: none, until SetConsoleDevice names a device instead).
  DosKernel(MachineErrors& errors, DriveDriver& drives, CharDevice& printer, ConsoleKeys* console);
  ~DosKernel() = default;
  DosKernel(const DosKernel&) = delete;
  DosKernel& operator=(const DosKernel&) = delete;

  // --- Set-up by the backend, before the program runs.
  // CON is `device` instead of the keyboard and teletype (a machine with no
  // console of its own, whose CON is its standard streams). An opening of
  // CON by name is then the device's, whether or not there is a console; a
  // standard handle attached to the console (AttachStandardConsole) stays
  // the keyboard and teletype when there are any (a machine whose standard
  // error alone is at the console).
  void SetConsoleDevice(CharDevice* device) { console_device_ = device; }
  // Handle `handle` of the current process leads to `to` (what it led to
  // before is closed first). The standard console is one open CON, shared
  // by every handle attached to it (AttachStandardConsole), as DOS opens
  // it once for handles 0, 1 and 2: its raw bit holds for all of them.
  void Attach(std::uint16_t handle, const OpenHandle& to);
  void AttachStandardConsole(std::uint16_t handle);
  // Handles 3 and 4 as DOS opens them: AUX (a port) and PRN (the printer,
  // given `printer_file` from the backend's own opening, which may start
  // its work at the first write).
  void AttachStandardDevices(DriverFile printer_file);
  void SetCurrentDrive(std::uint8_t drive) { current_drive_ = drive; }
  // The current directory of `drive` (0 = A:), as function 47h gives it
  // ("SUB\DIR", "" for the root). REQUIRES: it fits in 64 bytes.
  void SetCurrentDirectory(std::uint8_t drive, const char* directory);

  // --- Looks, for the backends.
  // What `handle` of the current process leads to, or nullptr.
  const OpenHandle* Handle(std::uint16_t handle) const;
  // Whether some handle of any process leads to the open file `file` of
  // `driver`.
  bool Opened(const FileDriver* driver, DriverFile file) const;

  // --- Load-and-execute: the DOS half (see the top), with the child's
  // memory from `memory`. The child inherits the handles not opened with
  // the no-inherit bit, and its own handles are closed when it ends.
  DosResult Exec(const char* path, const ExecParameters& parameters, const ExecMemory& memory,
                 ChildRunner& runner);
  // Function 4Dh: the return code of the last child the current process
  // ran, given once, as DOS gives it: the next 4Dh gives 0.
  std::uint16_t ChildReturnCode();
  // The same without taking it, for a backend's own record.
  std::uint16_t PeekChildReturnCode() const;

  // --- Files.
  DosResult Create(const char* path, std::uint8_t attributes) override;
  DosResult Open(const char* path, std::uint8_t mode) override;
  DosResult Close(std::uint16_t handle) override;
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override;
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override;
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override;
  DosResult GetDeviceInfo(std::uint16_t handle) override;
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override;
  std::uint8_t CurrentDrive() override { return current_drive_; }
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override;
  std::uint16_t ExtendedError() override { return errors_.extended_error.Last(); }
  void ResetDrives() override;
  DosResult TrueName(const char* path, char (&name)[kMaxPath]) override;
  std::size_t DeviceFaultText(char* out, std::size_t size) override;

 private:
  // An entry of the system's table of open files.
  struct OpenFile {
    OpenHandle handle;
    std::uint8_t users = 0;  // the handles that lead to it; 0: free
  };
  // A process's handles: indexes into files_, or kNoFile.
  static constexpr std::uint8_t kNoFile = 0xFF;
  struct Process {
    std::uint8_t handles[kMaxHandles];
    std::uint16_t child_return_code = 0;
  };

  DosResult Answer(const DriverAnswer& answer);
  DosResult Fail(std::uint16_t error, std::uint16_t extended = dos::kOk);
  // The lowest free handle of the current process and a free entry of the
  // open files, or -1 when either has run out.
  int FreeHandle() const;
  int FreeFile() const;
  // Puts `to` in a free entry and the current process's lowest free handle.
  // REQUIRES: both are free (FreeHandle, FreeFile).
  DosResult AttachNew(const OpenHandle& to);
  OpenFile* Lookup(std::uint16_t handle);
  // Lets the handle go; the last one of its open file closes it.
  DriverAnswer Release(std::uint8_t* slot);
  std::uint16_t Parse(const char* path, DosPathParse* parse) const;
  // Opens the device that `parse` names (its directories already found).
  DosResult OpenDevice(DosDevice device, std::uint8_t access, bool inherit);
  // The check of the directories before a device's name on a disk.
  DriverAnswer FindDeviceDirectories(const DosPathParse& parse);
  // Looks up the drive and the path for a request that reads or writes a
  // file: its answer, and the entry.
  DriverAnswer FindFile(const DosPathParse& parse, FindFor purpose, DriveEntry* entry);
  Process& Current() { return processes_[process_count_ - 1]; }
  const Process& Current() const { return processes_[process_count_ - 1]; }
  DriverAnswer ConsoleRead(OpenFile& file, Byte* buffer, std::uint16_t count);
  DriverAnswer ConsoleWrite(OpenFile& file, const Byte* buffer, std::uint16_t count);

  MachineErrors& errors_;
  DriveDriver& drives_;
  CharDevice& printer_;
  ConsoleKeys* console_;
  CharDevice* console_device_ = nullptr;
  // The line of a cooked CON read not yet handed out: one for the console.
  ConsoleReader console_reader_;
  OpenFile files_[kMaxOpenFiles];
  Process processes_[kMaxProcesses];
  std::size_t process_count_ = 1;
  // The standard console's entry in files_, or kNoFile.
  std::uint8_t standard_console_ = kNoFile;
  std::uint8_t current_drive_ = 2;
  char current_directory_[26][64] = {};
};

}  // namespace kelm
