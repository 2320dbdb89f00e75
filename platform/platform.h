// The DOS and PC BIOS operations that kelm's services stand on, as four small
// interfaces: files and drives, the video BIOS and text memory, the BIOS
// keyboard, and the system (version, memory, environment, vectors, console,
// child programs, termination). Three backends implement them: the simulated
// PC (platform/sim) for tests, the Linux host (platform/host), and a real DOS
// machine (platform/dos) for the program built as a .COM.
//
// This header is freestanding: it is compiled into the services, which must
// also build for a real DOS machine. No heap, no exceptions, no library beyond
// <cstdint> and <cstddef>.
//
// Conventions for every operation:
// - Rows and columns are 0-based here, as the BIOS counts them.
// - A failing DOS request returns its DOS error code in DosResult::error and
//   also makes that code the answer of Files::ExtendedError(), unless the
//   contract names a different extended error (sharing violations).
// - A disk or device fault (the DOS critical-error condition) enters the
//   program's critical-error handler when the program's entry for vector 24h
//   is installed (see System::HandlerEntry). The handler normally ends the
//   program and does not return: the request is abandoned. If it returns,
//   the request fails with error 83 (fail on INT 24h), as when a DOS handler
//   answers "fail". With any other vector 24h the request fails with error
//   83 at once; no operator is ever asked to abort or retry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

using Byte = std::uint8_t;
// A real-mode far pointer: the segment in the high word, the offset in the low.
using FarPtr = std::uint32_t;

constexpr FarPtr MakeFarPtr(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<FarPtr>(segment) << 16) | offset;
}

// DOS error codes, as the system returns them (not the program's own error
// numbers, which services/error_catalogue.h holds).
namespace dos {
inline constexpr std::uint16_t kOk = 0;
inline constexpr std::uint16_t kInvalidFunction = 1;
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kArenaTrashed = 7;  // memory control blocks destroyed
inline constexpr std::uint16_t kNotEnoughMemory = 8;
inline constexpr std::uint16_t kInvalidBlock = 9;
inline constexpr std::uint16_t kBadEnvironment = 10;
inline constexpr std::uint16_t kBadFormat = 11;
inline constexpr std::uint16_t kInvalidAccess = 12;
inline constexpr std::uint16_t kInvalidDrive = 15;
// 19 to 31: the critical-error conditions, the driver's fault code plus 19
// (CriticalErrorNumber).
inline constexpr std::uint16_t kWriteProtect = 19;
inline constexpr std::uint16_t kUnknownUnit = 20;
inline constexpr std::uint16_t kNotReady = 21;
inline constexpr std::uint16_t kUnknownCommand = 22;
inline constexpr std::uint16_t kDataError = 23;
inline constexpr std::uint16_t kBadRequestLength = 24;
inline constexpr std::uint16_t kSeekError = 25;
inline constexpr std::uint16_t kUnknownMedium = 26;
inline constexpr std::uint16_t kSectorNotFound = 27;
inline constexpr std::uint16_t kOutOfPaper = 28;
inline constexpr std::uint16_t kWriteFault = 29;
inline constexpr std::uint16_t kReadFault = 30;
inline constexpr std::uint16_t kGeneralFailure = 31;
inline constexpr std::uint16_t kSharingViolation = 32;
inline constexpr std::uint16_t kLockViolation = 33;
inline constexpr std::uint16_t kCannotMake = 82;  // no directory entry can be made
inline constexpr std::uint16_t kFailOnInt24 = 83;
}  // namespace dos

// The answer to one DOS request.
struct [[nodiscard]] DosResult {
  std::uint16_t error = dos::kOk;  // 0 on success, else the DOS error code
  // On success: the request's result (a handle, a byte count, a file
  // position, an information word). On a refused memory resize (error 8):
  // the largest number of paragraphs the block could have.
  std::uint32_t value = 0;

  constexpr bool ok() const { return error == dos::kOk; }
};

// What the system reports to the critical-error handler (interrupt 24h).
struct CriticalError {
  bool disk = false;  // a disk fault; otherwise a character-device fault
  bool writing = false;
  std::uint8_t drive = 0;  // for a disk fault: 0 = A:, 2 = C:
  // The driver's fault code: 0 write-protected, 1 unknown unit, 2 not ready,
  // 7 unknown medium, 9 printer out of paper, 0Ah write fault, 0Bh read
  // fault, 0Ch general failure (others as DOS defines them).
  std::uint8_t code = 0;
};

// The DOS error of the fault with the driver's code `code`: what the
// extended error is while the critical-error handler runs.
constexpr std::uint16_t CriticalErrorNumber(std::uint8_t code) {
  return static_cast<std::uint16_t>(dos::kWriteProtect + code);
}

namespace fault {
inline constexpr std::uint8_t kWriteProtected = 0x00;
inline constexpr std::uint8_t kUnknownUnit = 0x01;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kUnknownMedium = 0x07;
inline constexpr std::uint8_t kOutOfPaper = 0x09;
inline constexpr std::uint8_t kWriteFault = 0x0A;
inline constexpr std::uint8_t kReadFault = 0x0B;
inline constexpr std::uint8_t kGeneralFailure = 0x0C;
}  // namespace fault

// The program's own handlers, entered by the stand-in while the program's
// entries (System::HandlerEntry) are in the vectors. The trap handlers and
// EndRequest never return; CriticalErrorTrap may return (see above).
class ProgramHandlers {
 public:
  // Vector 24h: a disk or device fault during a request of the program.
  virtual void CriticalErrorTrap(const CriticalError& fault) = 0;
  // Vector 00h: a divide error at `where`.
  virtual void DivideErrorTrap(FarPtr where) = 0;
  // Vector 04h: an overflow trap at `where`.
  virtual void OverflowTrap(FarPtr where) = 0;
  // The host asks the program to end now, files closed and the machine given
  // back (a termination signal, the terminal hung up). `signal` is the host's
  // signal number; the exit status is 128 + signal.
  virtual void EndRequest(int signal) = 0;

 protected:
  ~ProgramHandlers() = default;
};

// ---------------------------------------------------------------------------
// Files and drives (DOS functions 0Dh, 19h, 3Ch-42h, 44h, 47h, 59h).

namespace open_mode {
inline constexpr std::uint8_t kRead = 0x00;
inline constexpr std::uint8_t kWrite = 0x01;
inline constexpr std::uint8_t kReadWrite = 0x02;
}  // namespace open_mode

enum class SeekFrom : std::uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// Bits of the device information word (function 4400h).
namespace device_info {
inline constexpr std::uint16_t kConsoleInput = 0x0001;   // character device only
inline constexpr std::uint16_t kConsoleOutput = 0x0002;  // character device only
inline constexpr std::uint16_t kNullDevice = 0x0004;
inline constexpr std::uint16_t kFastConsole = 0x0010;  // CON: output through INT 29h
inline constexpr std::uint16_t kRaw = 0x0020;          // binary mode: bytes pass unchanged
inline constexpr std::uint16_t kNotAtEnd = 0x0040;     // character device: input not at its end
inline constexpr std::uint16_t kNotWritten = 0x0040;   // disk file: not written since opened
inline constexpr std::uint16_t kCharacterDevice = 0x0080;
inline constexpr std::uint16_t kDriveMask = 0x003F;  // disk file: the drive, 0 = A:
}  // namespace device_info

// Handles 0, 1 and 2 are standard input, output and error when a program
// starts; a process has at most 20 handles.
inline constexpr std::uint16_t kStdIn = 0;
inline constexpr std::uint16_t kStdOut = 1;
inline constexpr std::uint16_t kStdErr = 2;
inline constexpr int kMaxHandles = 20;

// The longest DOS path, drive and root included, plus its terminating zero.
inline constexpr std::size_t kMaxPath = 128;

class Files {
 public:
  // 3Ch: creates the file (truncating an existing one) with `attributes`
  // (0 = none) and opens it for reading and writing; a device name opens
  // the device. value = the handle. Errors, in this order: 4 no free
  // handle; 5 the attributes of a directory or a volume label (for any path
  // but a device's); 3 path not found; 5 access denied (a read-only file, a
  // directory; extended error 82 when no directory entry can be made), or a
  // critical error.
  virtual DosResult Create(const char* path, std::uint8_t attributes) = 0;
  // 3Dh: opens an existing file or device with `mode` (open_mode, sharing
  // bits 4-6 zero for the default sharing). value = the handle.
  // Errors: 12 a bad mode, then 4 no free handle, both before the path is
  // looked at; 2 file not found, 3 path not found, 5 access
  // denied (a read-only file opened for writing, a directory; extended error
  // 32 when another process holds the file), or a critical error.
  virtual DosResult Open(const char* path, std::uint8_t mode) = 0;
  // 3Eh. Errors: 6 not an open handle, or a critical error.
  virtual DosResult Close(std::uint16_t handle) = 0;
  // 3Fh: value = the bytes read, 0 at the end of the file or input.
  virtual DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) = 0;
  // 40h: value = the bytes written; fewer than `count` when the disk is full
  // (also 0, which is not an error). A write of 0 bytes cuts the file at the
  // current position. Errors: 5 access denied, 6 bad handle, or a critical
  // error (write-protected, not ready, write fault, out of paper).
  virtual DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) = 0;
  // 42h: value = the new position from the start. Errors: 1, 6.
  virtual DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) = 0;
  // 4400h: value = the device information word (device_info bits).
  virtual DosResult GetDeviceInfo(std::uint16_t handle) = 0;
  // 4401h: sets the low byte of a character device's information word (the
  // raw bit). Errors: 1 for a disk file, 6 for a bad handle.
  virtual DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) = 0;
  // 19h: the current drive, 0 = A:.
  virtual std::uint8_t CurrentDrive() = 0;
  // 47h: the current directory of `drive` (0 = the current drive, 1 = A:) as
  // a path without drive and leading backslash ("" at the root), with its
  // terminating zero, into `path`. Errors: 15 invalid drive.
  virtual DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) = 0;
  // 59h: the extended error of the last failed request.
  virtual std::uint16_t ExtendedError() = 0;
  // 0Dh: writes out every buffer of every drive. Cannot fail; a fault during
  // it enters the critical-error handler like any other.
  virtual void ResetDrives() = 0;
  // 60h (DOS 3 and later): the canonical name of `path` into `name`, with
  // its terminating zero: the one name that every spelling of one file has
  // ("C:\DIR\FILE.EXT"; a device "C:/LPT1"; a file on a drive that the
  // system redirects, as the host's are, may have the redirector's own
  // form). Two paths with one canonical name are one file. Errors: 2, 3 a
  // path refused or a drive that is not there; 1 where the system has no
  // such function (DOS 2).
  virtual DosResult TrueName(const char* path, char (&name)[kMaxPath]) {
    (void)path;
    name[0] = '\0';
    DosResult result;
    result.error = dos::kInvalidFunction;
    return result;
  }
  // The system's own account of the last character-device fault (a printer
  // that could not be reached or written), for the program's message: one
  // line naming the device's destination and the reason, with no line end.
  // Copies at most `size` - 1 bytes of it and a terminating zero into `out`
  // (nothing when `size` is 0) and returns the length copied; "" and 0 when
  // the system has no account to give, which a DOS machine never has.
  // Cleared when a device is next opened successfully.
  virtual std::size_t DeviceFaultText(char* out, std::size_t size) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  // Tells that account, when there is one, on standard error: it is the
  // system's, not part of the program's dialogue on standard output. By
  // default a line of its own through handle 2; a host whose own messages
  // have a form of their own (the Linux host's "kelm-command: ...") writes it
  // so. At most 256 bytes of it.
  virtual void TellDeviceFault() {
    char text[256];
    const std::size_t n = DeviceFaultText(text, sizeof text);
    if (n == 0) return;
    static constexpr Byte kLineEnd[] = {13, 10};
    (void)Write(kStdErr, reinterpret_cast<const Byte*>(text), static_cast<std::uint16_t>(n));
    (void)Write(kStdErr, kLineEnd, sizeof kLineEnd);
  }

 protected:
  ~Files() = default;
};

// ---------------------------------------------------------------------------
// The video BIOS (interrupt 10h) and the display's text memory.

struct VideoState {
  std::uint8_t mode = 3;  // 3 colour text, 7 monochrome text
  std::uint8_t page = 0;  // the active page
  std::uint8_t rows = 25;
  std::uint8_t columns = 80;
};

// The cursor shape: the first and last scan line of the cell. A start line
// with bit 5 set (kCursorHidden) hides the cursor.
inline constexpr std::uint8_t kCursorHidden = 0x20;

struct CursorState {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  std::uint8_t start_line = 6;
  std::uint8_t end_line = 7;
};

struct TextCell {
  Byte character = ' ';
  Byte attribute = 7;

  constexpr bool operator==(const TextCell&) const = default;
};

class Video {
 public:
  // 0Fh and the BIOS data area: mode, active page and size as they are now.
  virtual VideoState GetState() = 0;
  // 00h: sets the mode, which clears the screen.
  virtual void SetMode(std::uint8_t mode) = 0;
  // 05h.
  virtual void SetActivePage(std::uint8_t page) = 0;
  // 03h: the cursor of the active page.
  virtual CursorState GetCursor() = 0;
  // 02h. REQUIRES: row < rows, column < columns.
  virtual void SetCursorPosition(std::uint8_t row, std::uint8_t column) = 0;
  // 01h.
  virtual void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) = 0;
  // Text memory of the active page. REQUIRES: row < rows, column < columns.
  virtual TextCell ReadCell(std::uint8_t row, std::uint8_t column) = 0;
  virtual void WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) = 0;
  // 06h over the full width: rows `top` to `bottom` move up by `lines` (0
  // blanks the window), the rows left free are blanked with `attribute`.
  virtual void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                        std::uint8_t attribute) = 0;

 protected:
  ~Video() = default;
};

// ---------------------------------------------------------------------------
// The BIOS keyboard (interrupt 16h) and the BIOS data area.

// A key as the BIOS delivers it: scan code in the high byte, character code
// in the low byte. Ctrl-Break is 0x0000.
using KeyCode = std::uint16_t;
inline constexpr KeyCode kCtrlBreakKey = 0x0000;

class Keyboard {
 public:
  // 00h, or 10h when `extended`: waits for a key and takes it from the buffer.
  virtual KeyCode ReadKey(bool extended) = 0;
  // 01h, or 11h: true and the key, left in the buffer, when one is waiting.
  virtual bool PeekKey(bool extended, KeyCode* key) = 0;
  // A byte of the BIOS data area or ROM: 0040:0096 (bit 4: enhanced
  // keyboard) and FFFF:000E (the machine model) are the ones that matter.
  virtual Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) = 0;

 protected:
  ~Keyboard() = default;
};

// ---------------------------------------------------------------------------
// The system: version, memory, environment, Ctrl-Break checking, vectors,
// console, child programs and the end of the process.

struct DosVersion {
  std::uint8_t major = 5;
  std::uint8_t minor = 0;
};

// The program's environment block: "NAME=value" entries, each ended by a
// zero byte, the block ended by one more zero byte. Where the block lies
// outside the program's own memory (on DOS, in a segment of its own, up to
// 32 KB), `data` is nullptr and the block is read a byte at a time with
// System::EnvironmentByte.
struct Environment {
  const Byte* data = nullptr;
  std::uint16_t size = 0;  // bytes, both final zeros included
};

// A buffer in the program's own memory (System::ProgramFreeMemory).
struct FreeMemory {
  Byte* data = nullptr;
  std::uint16_t size = 0;
};
inline constexpr std::uint16_t kSectorSize = 512;
inline constexpr std::uint16_t kLargestBuffer = 0xFE00;

// Whole sectors of the `bytes` free from `data`, at most kLargestBuffer.
constexpr FreeMemory SectorsOf(Byte* data, std::uint32_t bytes) {
  if (bytes > kLargestBuffer) bytes = kLargestBuffer;
  bytes -= bytes % kSectorSize;
  return bytes == 0 ? FreeMemory{} : FreeMemory{data, static_cast<std::uint16_t>(bytes)};
}

// The parameter block of load-and-execute (4B00h). The environment 0 gives
// the child a copy of the program's own.
struct ExecParameters {
  std::uint16_t environment = 0;
  const Byte* command_tail = nullptr;  // count byte, up to 127 bytes, CR
  const Byte* fcb1 = nullptr;          // 16 bytes
  const Byte* fcb2 = nullptr;          // 16 bytes
};

inline constexpr std::size_t kFcbSize = 16;

// The vectors that the program takes over.
inline constexpr std::uint8_t kDivideVector = 0x00;
inline constexpr std::uint8_t kOverflowVector = 0x04;
inline constexpr std::uint8_t kCriticalErrorVector = 0x24;

class System {
 public:
  // 30h.
  virtual DosVersion Version() = 0;
  // 4Ah on the program's own memory block: resizes it to `paragraphs`.
  // Errors: 7 memory control blocks destroyed, 8 not enough memory (value =
  // the largest size the block could have), 9 invalid block.
  virtual DosResult ResizeProgramMemory(std::uint16_t paragraphs) = 0;
  // The size of the program's block in paragraphs, as the system loaded it.
  virtual std::uint16_t ProgramMemory() = 0;
  // The paragraphs from the start of the program's block to the end of its
  // image and stack, which the block must keep while a child runs; 0 on a
  // machine that loads no image of the program (the stand-ins), where the
  // program's own layout of code and data counts.
  virtual std::uint16_t ImageParagraphs() { return 0; }
  // The memory of the program's block past its image and stack, within
  // the program's one segment, that the program may use as a buffer of its
  // own (COPY moves its bytes through it): on DOS from the end of the image
  // to the end of the block or of the segment, whichever comes first; on
  // the stand-ins, which load no image, a buffer of that size that the
  // backend keeps, as much as the model's block holds past ImageParagraphs().
  // Whole sectors of kSectorSize, at most kLargestBuffer (a request counts
  // at most FFFFh bytes); empty when not one sector is free. Valid until
  // the program's block is resized; the program then asks again.
  virtual FreeMemory ProgramFreeMemory() { return FreeMemory{}; }
  // The real-mode address, segment and offset, of `place` in the program's
  // own code (a return address taken in the program), as the machine that
  // loaded the program's image has it there: on DOS the program's code
  // segment and the offset in it, which depend on where DOS loaded the
  // program. 0 on a machine that loads no image (the stand-ins).
  virtual FarPtr CodeAddress(const void* place) {
    (void)place;
    return 0;
  }
  // From the program segment prefix.
  virtual Environment GetEnvironment() = 0;
  // The byte at `offset` (below the size) of a block that GetEnvironment
  // gave without `data`. A machine that gives `data` need not override it.
  virtual Byte EnvironmentByte(std::uint16_t offset) {
    (void)offset;
    return 0;
  }
  // The program's own command tail, from its program segment prefix: the
  // count byte, up to 127 bytes, CR.
  virtual const Byte* CommandTail() = 0;
  // 33h subfunctions 0 and 1.
  virtual bool GetBreakCheck() = 0;
  virtual void SetBreakCheck(bool on) = 0;
  // 35h and 25h.
  virtual FarPtr GetVector(std::uint8_t vector) = 0;
  virtual void SetVector(std::uint8_t vector, FarPtr handler) = 0;
  // The address of the program's own entry for `vector` (00h, 04h or 24h):
  // while a vector holds it, the stand-in enters `handlers` for that trap.
  virtual FarPtr HandlerEntry(std::uint8_t vector) = 0;
  virtual void SetProgramHandlers(ProgramHandlers* handlers) = 0;
  // 06h with a byte other than FFh: writes it to standard output, wherever
  // that leads (on the console: at the cursor as the BIOS teletype does,
  // bell, backspace, CR and LF included).
  virtual void ConsoleOutput(Byte character) = 0;
  // 0Ch with 00h: discards every key waiting in the keyboard buffer.
  virtual void FlushKeyboard() = 0;
  // 0Ch with 07h: discards the waiting keys, then waits for one key from
  // standard input with no echo and no Ctrl-C check; returns its character.
  virtual Byte FlushAndReadKey() = 0;
  // A short pause that does not spin the processor.
  virtual void Delay(std::uint16_t milliseconds) = 0;
  // 29h: parses a file name from `*text` into the file control block `fcb`
  // with `options` (bit 0: skip leading separators; bits 1-3: keep the
  // block's drive, name, extension when the text has none). Advances `*text`
  // past what it took. Returns 00h (no wildcards), 01h (wildcards) or FFh
  // (an invalid drive).
  virtual Byte ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) = 0;
  // 4B00h: loads and runs the program at the DOS path `path` and waits for
  // it. Refusals, in this order: 1 a tail that is missing, counts more than
  // 127 or lacks its CR; 10 bad environment; 3 path not found, 2 file not
  // found (a device name included), 5 access denied (a directory, a file
  // that is no program); 8 not enough memory for the copy of the
  // environment and a 64 KB program block; 11 bad format. Each leaves the
  // extended error.
  virtual DosResult Exec(const char* path, const ExecParameters& parameters) = 0;
  // 4Dh: the return code of the last child (low byte), 0 when none has run.
  virtual std::uint16_t ChildReturnCode() = 0;
  // 4Ch: ends the process with `status`.
  [[noreturn]] virtual void Terminate(std::uint8_t status) = 0;
  // Interrupt 20h, the DOS 1 end: status 0.
  [[noreturn]] virtual void TerminateDos1() = 0;

 protected:
  ~System() = default;
};

// One machine: what a program is given when it starts.
struct Machine {
  Files& files;
  Video& video;
  Keyboard& keyboard;
  System& system;
};

}  // namespace kelm
