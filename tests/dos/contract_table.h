// Cases of the Files contract as data, and the runner that makes their
// requests and writes what came back into a transcript. The same table runs
// on the simulated PC and the Linux host (FilesContractTest.TheSharedTable,
// tests/contract_table_test.cc) and as CONTRACT.COM in DOSBox
// (tests/dos/contract.sh) and on MS-DOS 4.00 (tests/dos/msdos_contract.sh);
// the transcripts must be the same bytes.
//
// Freestanding (no heap, no library beyond <cstdint>), so that it compiles
// for the DOS build. Each case starts from the machine the contract
// promises (files_contract.h): drive C: current, its root the current
// directory, handles 3 and 4 AUX and PRN, none above 4 open. A case first
// makes the files and folders it needs (by the backend's own means on the
// stand-ins, by plain requests on DOS) and leaves every handle it opened
// closed, so that on DOS, where the cases share one C:, none sees another.
//
// A case that DOSBox cannot show as DOS would says why; it runs on the
// stand-ins and on any DOS but DOSBox, its result lines marked "~", and in
// DOSBox its heading alone is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm::contract_table {

// What a case has in place before its steps.
struct Setup {
  // kConsole: CON opened by name is the console, with `bytes` typed at its
  // keyboard (CR as Enter). kStandardConsole: so are handles 0, 1 and 2, as
  // at a program's start with nothing redirected. On DOS both are so
  // already, and no key is typed. kCurrentDirectory: `path` (from the root
  // of C:, without drive and leading backslash) is C:'s current directory;
  // a runner that runs every case on one machine makes the root current
  // again after the case.
  enum class Kind : std::uint8_t {
    kEnd,
    kDirectory,
    kFile,
    kReadOnlyFile,
    kConsole,
    kStandardConsole,
    kCurrentDirectory
  };
  Kind kind;
  const char* path;
  const char* bytes;  // kFile, kReadOnlyFile; the keys of kConsole, kStandardConsole
};

// One request. `handle` is a handle number, or kGot + n: the handle that
// the n-th successful create or open of the case gave.
struct Step {
  enum class Op : std::uint8_t {
    kEnd,
    kCreate,      // path, number = attributes
    kOpen,        // path, number = mode
    kClose,       // handle
    kWrite,       // handle, bytes (number = count when bytes is nullptr)
    kRead,        // handle, number = count
    kSeek,        // handle, offset, number = SeekFrom
    kDeviceInfo,  // handle
    kSetRaw,      // handle, number = 1 raw, 0 cooked: the word read, its raw bit changed
    kColumn,      // the column of the console's cursor
    kDirectory,   // number = the drive (0 the current one): its current directory
    kSameName,    // path, bytes = another path: whether their canonical names agree
  };
  Op op;
  const char* path;
  std::uint16_t handle;
  std::uint16_t number;
  const char* bytes;
  std::int32_t offset;
};

inline constexpr std::uint16_t kGot = 0x100;
inline constexpr std::size_t kMostGot = 20;  // handles a case keeps track of

struct Case {
  const char* name;
  const char* dosbox_departure;  // nullptr: DOSBox shows it as DOS does
  const Setup* setup;
  const Step* steps;
};

namespace steps {
using Op = Step::Op;
constexpr Step Create(const char* path, std::uint16_t attributes = 0) {
  return {Op::kCreate, path, 0, attributes, nullptr, 0};
}
constexpr Step Open(const char* path, std::uint16_t mode) {
  return {Op::kOpen, path, 0, mode, nullptr, 0};
}
constexpr Step Close(std::uint16_t handle) { return {Op::kClose, nullptr, handle, 0, nullptr, 0}; }
constexpr Step Write(std::uint16_t handle, const char* bytes) {
  return {Op::kWrite, nullptr, handle, 0, bytes, 0};
}
constexpr Step Read(std::uint16_t handle, std::uint16_t count) {
  return {Op::kRead, nullptr, handle, count, nullptr, 0};
}
constexpr Step Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  return {Op::kSeek, nullptr, handle, static_cast<std::uint16_t>(from), nullptr, offset};
}
constexpr Step DeviceInfo(std::uint16_t handle) {
  return {Op::kDeviceInfo, nullptr, handle, 0, nullptr, 0};
}
constexpr Step SetRaw(std::uint16_t handle, bool raw) {
  return {Op::kSetRaw, nullptr, handle, raw ? std::uint16_t{1} : std::uint16_t{0}, nullptr, 0};
}
constexpr Step Column() { return {Op::kColumn, nullptr, 0, 0, nullptr, 0}; }
constexpr Step CurrentDirectory(std::uint16_t drive) {
  return {Op::kDirectory, nullptr, 0, drive, nullptr, 0};
}
// (The canonical names themselves are each system's own: a redirected
// drive such as the host's names a file by what it is.)
constexpr Step SameName(const char* path, const char* other) {
  return {Op::kSameName, path, 0, 0, other, 0};
}
constexpr Step End() { return {Op::kEnd, nullptr, 0, 0, nullptr, 0}; }
}  // namespace steps

namespace cases {
using namespace steps;
constexpr Setup kNothing[] = {{Setup::Kind::kEnd, nullptr, nullptr}};

// Handles: a program's own start at 5, the lowest free one is given, and a
// closed or never opened handle is error 6.
constexpr Step kHandles[] = {
    Create("C:\\HANDLES.TXT"),
    Open("C:\\HANDLES.TXT", open_mode::kRead),
    Close(kGot + 0),
    Open("C:\\HANDLES.TXT", open_mode::kRead),
    Close(kGot + 1),
    Close(kGot + 1),
    Close(kGot + 2),
    Close(19),
    Close(200),
    Write(kGot + 2, "x"),
    End(),
};

// A handle that is not open is refused with 6 by every request on it.
constexpr Step kClosedHandles[] = {
    Read(7, 1), Write(7, "x"), Seek(7, 0, SeekFrom::kStart), DeviceInfo(7), Close(7), End(),
};

// A program has 20 handles: once its own 15 are open, the next opening is
// refused with 4; a closed one is given again.
constexpr Step kHandlesRunOut[] = {
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead), Open("NUL", open_mode::kRead),
    Create("C:\\FULL.TXT"),        Close(kGot + 7),
    Open("NUL", open_mode::kRead), End(),
};

// Reads, writes and moves on one file: the position each reports, a read
// that stops at the end, a write of nothing that cuts the file there, as
// the move to the end shows.
constexpr Step kReadWriteSeek[] = {
    Create("C:\\RW.TXT"),
    Write(kGot + 0, "hello world"),
    Seek(kGot + 0, 6, SeekFrom::kStart),
    Read(kGot + 0, 10),
    Read(kGot + 0, 10),
    Seek(kGot + 0, -5, SeekFrom::kEnd),
    Seek(kGot + 0, 2, SeekFrom::kCurrent),
    Seek(kGot + 0, 5, SeekFrom::kStart),
    Write(kGot + 0, ""),
    Seek(kGot + 0, 0, SeekFrom::kEnd),
    Close(kGot + 0),
    Open("C:\\RW.TXT", open_mode::kRead),
    Read(kGot + 1, 20),
    Close(kGot + 1),
    End(),
};

// The cut as a read through the same handle sees it.
constexpr Step kCutSeenByTheSameHandle[] = {
    Create("C:\\CUT.TXT"),
    Write(kGot + 0, "hello world"),
    Seek(kGot + 0, 5, SeekFrom::kStart),
    Write(kGot + 0, ""),
    Seek(kGot + 0, 0, SeekFrom::kStart),
    Read(kGot + 0, 20),
    Close(kGot + 0),
    End(),
};

// The access of an opening: a handle opened for reading refuses a write,
// one opened for writing refuses a read, both with 5.
constexpr Setup kDataFile[] = {{Setup::Kind::kFile, "C:\\ACCESS.TXT", "abc"},
                               {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kAccess[] = {
    Open("C:\\ACCESS.TXT", open_mode::kRead),
    Write(kGot + 0, "z"),
    Open("C:\\ACCESS.TXT", open_mode::kWrite),
    Read(kGot + 1, 1),
    Open("C:\\ACCESS.TXT", open_mode::kReadWrite),
    Read(kGot + 2, 3),
    Close(kGot + 0),
    Close(kGot + 1),
    Close(kGot + 2),
    End(),
};

// The refusals of open and create for what is not there: the file, then
// the path; a directory opened is refused with 5.
constexpr Setup kDirectorySetup[] = {{Setup::Kind::kDirectory, "C:\\SUB", nullptr},
                                     {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kRefusals[] = {
    Open("C:\\MISSING.TXT", open_mode::kRead),
    Open("C:\\NODIR\\A.TXT", open_mode::kRead),
    Create("C:\\NODIR\\A.TXT"),
    Open("C:\\SUB", open_mode::kRead),
    End(),
};

// A create over a directory is refused with 5.
constexpr Setup kDirectory2Setup[] = {{Setup::Kind::kDirectory, "C:\\SUB2", nullptr},
                                      {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kCreateOverADirectory[] = {
    Create("C:\\SUB2"),
    End(),
};

// A create with the attribute of a directory is refused with 5 once the
// path's names are taken, before the path is looked at: a missing folder
// included.
constexpr Step kDirectoryAttribute[] = {
    Create("C:\\NODIR\\A.TXT", 0x10),
    Create("C:\\ATTR.TXT", 0x10),
    End(),
};

// The same for a device's name; but a name that holds a character no name
// may hold is refused as not found (2) before that, whatever the
// attributes, the request or the folders before it.
constexpr Step kDirectoryAttributeDeviceAndName[] = {
    Create("NUL", 0x10),
    Create("C:\\A+B.TXT", 0x10),
    Create("C:\\A+B.TXT"),
    Open("C:\\A+B.TXT", open_mode::kRead),
    Create("C:\\NODIR\\A+B.TXT", 0x10),
    Create("C:\\NODIR\\A+B.TXT"),
    End(),
};

// Which refusal comes first: a bad access or sharing mode before the path
// and the file.
constexpr Setup kModeSetup[] = {{Setup::Kind::kFile, "C:\\MODE.TXT", "x"},
                                {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kModeBeforePath[] = {
    Open("C:\\NODIR\\A.TXT", 3),
    Open("C:\\MISSING.TXT", 0x07),
    Open("C:\\MODE.TXT", 0x08),
    Open("C:\\MODE.TXT", 0x50),
    End(),
};

// A read-only file refuses an opening for writing and a create over it.
constexpr Setup kReadOnlySetup[] = {{Setup::Kind::kReadOnlyFile, "C:\\LOCKED.TXT", "x"},
                                    {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kReadOnly[] = {
    Open("C:\\LOCKED.TXT", open_mode::kWrite),
    Open("C:\\LOCKED.TXT", open_mode::kReadWrite),
    Create("C:\\LOCKED.TXT"),
    Open("C:\\LOCKED.TXT", open_mode::kRead),
    Read(kGot + 0, 5),
    Close(kGot + 0),
    End(),
};

// Handles 3 and 4: AUX and PRN, as DOS opens them for a program.
constexpr Step kAuxAndPrn[] = {
    DeviceInfo(3),
    DeviceInfo(4),
    End(),
};

// Device words of a device opened by name and of a disk file, written or
// not.
constexpr Step kDeviceWords[] = {
    Open("NUL", open_mode::kWrite),
    DeviceInfo(kGot + 0),
    Write(kGot + 0, "gone"),
    Close(kGot + 0),
    Create("C:\\WORD.TXT"),
    DeviceInfo(kGot + 1),
    Write(kGot + 1, "x"),
    DeviceInfo(kGot + 1),
    Close(kGot + 1),
    End(),
};

// With every handle in use, no opening gets as far as its path: a create
// in a missing folder, over a folder or over a file, and an open
// of a missing file or path, are all refused with 4, as DOS takes the handle
// before it looks at the path.
constexpr Setup kFullTableSetup[] = {{Setup::Kind::kDirectory, "C:\\FULLDIR", nullptr},
                                     {Setup::Kind::kFile, "C:\\FULLOLD.TXT", "x"},
                                     {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kFullTableBeforeABadPath[] = {
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Create("C:\\NODIR\\A.TXT"),
    Create("C:\\FULLDIR"),
    Create("C:\\FULLOLD.TXT"),
    Create("C:\\NODIR\\NUL"),
    Create("C:\\LABEL", 0x08),
    Open("C:\\MISSING.TXT", open_mode::kRead),
    Open("C:\\NODIR\\A.TXT", open_mode::kRead),
    End(),
};

// The same for an open of a folder and of a drive that is not there.
constexpr Setup kFullTableFolderSetup[] = {{Setup::Kind::kDirectory, "C:\\FULLDIR2", nullptr},
                                           {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kFullTableBeforeAFolder[] = {
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),       Open("C:\\FULLDIR2", open_mode::kRead),
    Open("Q:\\A.TXT", open_mode::kRead), End(),
};

// The same over a file that is read-only.
constexpr Setup kFullTableReadOnlySetup[] = {{Setup::Kind::kReadOnlyFile, "C:\\FULLRO2.TXT", "x"},
                                             {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kFullTableBeforeAReadOnlyFile[] = {
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Open("NUL", open_mode::kRead),
    Create("C:\\FULLRO2.TXT"),
    Open("C:\\FULLRO2.TXT", open_mode::kWrite),
    End(),
};

// Writes to CON in cooked mode: a tab moves the cursor to the next column
// that is a multiple of 8 (blanks on the way), other bytes go to the
// teletype.
constexpr Setup kConsoleSetup[] = {{Setup::Kind::kConsole, nullptr, ""},
                                   {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kConsoleWrites[] = {
    Open("CON", open_mode::kWrite),
    Write(kGot + 0, "\r\tX"),
    Column(),
    Write(kGot + 0, "\rab\tX\t"),
    Column(),
    Write(kGot + 0, "\rabcdefgh\t"),
    Column(),
    Write(kGot + 0, "\r\n"),
    Close(kGot + 0),
    End(),
};

// In raw mode the bytes pass to the teletype unchanged: a tab is its glyph.
constexpr Step kRawConsoleWrites[] = {
    Open("CON", open_mode::kWrite),
    SetRaw(kGot + 0, true),
    Write(kGot + 0, "\r\tX"),
    Column(),
    SetRaw(kGot + 0, false),
    Write(kGot + 0, "\r\tX"),
    Column(),
    Write(kGot + 0, "\r\n"),
    Close(kGot + 0),
    End(),
};

// Handles 0, 1 and 2 are one CON, with one raw bit: set through handle 1,
// a read of handle 0 is raw (the keys as typed, no line), and cleared
// through handle 2 it is cooked again for all three.
constexpr Setup kStandardConsoleSetup[] = {{Setup::Kind::kStandardConsole, nullptr, "a\rbc\r"},
                                           {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kSharedConsole[] = {
    DeviceInfo(0),    SetRaw(1, true), DeviceInfo(1), DeviceInfo(0), DeviceInfo(2), Read(0, 3),
    SetRaw(2, false), DeviceInfo(1),   DeviceInfo(0), Read(0, 2),    Read(0, 1),    End(),
};

// A current directory other than the root: a path without a drive or a
// leading backslash starts there, "C:NAME" too, ".." climbs out of it, and
// a path from the root does not see its files.
constexpr Setup kCurrentDirectorySetup[] = {{Setup::Kind::kDirectory, "C:\\CWD", nullptr},
                                            {Setup::Kind::kDirectory, "C:\\CWD\\DEEP", nullptr},
                                            {Setup::Kind::kFile, "C:\\TOP.TXT", "top"},
                                            {Setup::Kind::kCurrentDirectory, "CWD", nullptr},
                                            {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kCurrentDirectorySteps[] = {
    CurrentDirectory(0),       CurrentDirectory(3),
    Create("REL.TXT"),         Write(kGot + 0, "rel"),
    Close(kGot + 0),           Open("C:\\CWD\\REL.TXT", 0x00),
    Read(kGot + 1, 8),         Close(kGot + 1),
    Open("..\\TOP.TXT", 0x00), Read(kGot + 2, 8),
    Close(kGot + 2),           Open("DEEP\\..\\REL.TXT", 0x00),
    Close(kGot + 3),           Open("C:REL.TXT", 0x00),
    Close(kGot + 4),           Open("\\REL.TXT", 0x00),
    Open("C:\\TOP.TXT", 0x00), Close(kGot + 5),
    Open("DEEP\\NUL", 0x01),   Close(kGot + 6),
    Open("NODIR\\NUL", 0x01),  End(),
};

// Canonical names (60h): every spelling of one file, from the root or the
// current directory, through "." and "..", in any case, has one; another
// file has its own.
constexpr Setup kCanonicalNamesSetup[] = {{Setup::Kind::kDirectory, "C:\\CWD", nullptr},
                                          {Setup::Kind::kFile, "C:\\ONE.TXT", "one"},
                                          {Setup::Kind::kFile, "C:\\TWO.TXT", "two"},
                                          {Setup::Kind::kCurrentDirectory, "CWD", nullptr},
                                          {Setup::Kind::kEnd, nullptr, nullptr}};
constexpr Step kCanonicalNames[] = {
    SameName("C:\\ONE.TXT", "c:\\one.txt"),
    SameName("C:\\ONE.TXT", "C:\\.\\ONE.TXT"),
    SameName("C:\\ONE.TXT", "C:\\CWD\\..\\ONE.TXT"),
    SameName("C:\\ONE.TXT", "..\\ONE.TXT"),
    SameName("C:\\ONE.TXT", "\\ONE.TXT"),
    SameName("C:\\ONE.TXT", "C:\\TWO.TXT"),
    SameName("C:\\ONE.TXT", "ONE.TXT"),
    End(),
};

constexpr Case kCases[] = {
    {"handles", nullptr, kNothing, kHandles},
    {"closed_handles", nullptr, kNothing, kClosedHandles},
    {"handles_run_out", nullptr, kNothing, kHandlesRunOut},
    {"read_write_seek", nullptr, kNothing, kReadWriteSeek},
    {"cut_seen_by_the_same_handle",
     "DOSBox cuts the file at a write of nothing only for the moves and the disk: a read "
     "through the same handle still finds the old bytes",
     kNothing, kCutSeenByTheSameHandle},
    {"access", nullptr, kDataFile, kAccess},
    {"refusals", nullptr, kDirectorySetup, kRefusals},
    {"create_over_a_directory",
     "DOSBox answers a create over a directory with 2, file not found, where DOS refuses "
     "it with 5",
     kDirectory2Setup, kCreateOverADirectory},
    {"directory_attribute", nullptr, kNothing, kDirectoryAttribute},
    {"directory_attribute_device_and_name",
     "DOSBox opens a device named with the attribute of a directory, and refuses a name "
     "with a character no name may hold with 5 when it has that attribute",
     kNothing, kDirectoryAttributeDeviceAndName},
    {"mode_before_path",
     "DOSBox looks for the file before it looks at the mode, takes the sharing bits as 0 "
     "and answers a reserved bit with 2",
     kModeSetup, kModeBeforePath},
    {"read_only",
     "DOSBox's mounted folders keep no read-only attribute (4301h leaves the file "
     "writable)",
     kReadOnlySetup, kReadOnly},
    {"aux_and_prn_handles",
     "DOSBox gives a program the console (80D3h) as handles 3 and 4, not AUX and PRN", kNothing,
     kAuxAndPrn},
    {"device_words",
     "DOSBox gives NUL and a file not written since it was opened no bit 6 (input not at "
     "its end, not written)",
     kNothing, kDeviceWords},
    {"full_table_before_a_bad_path", nullptr, kFullTableSetup, kFullTableBeforeABadPath},
    {"full_table_before_a_folder_or_a_drive",
     "DOSBox refuses an open of a directory with 5, and of a drive that is not there with 3, "
     "before it looks for a free handle",
     kFullTableFolderSetup, kFullTableBeforeAFolder},
    {"full_table_before_a_read_only_file",
     "DOSBox's mounted folders keep no read-only attribute (4301h leaves the file "
     "writable)",
     kFullTableReadOnlySetup, kFullTableBeforeAReadOnlyFile},
    {"console_writes", nullptr, kConsoleSetup, kConsoleWrites},
    {"raw_console_writes",
     "DOSBox keeps no raw bit for CON (4401h leaves its word D3h), so its writes stay cooked",
     kConsoleSetup, kRawConsoleWrites},
    {"shared_console",
     "DOSBox takes 4401h but keeps no raw bit for CON: its word reads back D3h, and its reads "
     "stay cooked",
     kStandardConsoleSetup, kSharedConsole},
    {"current_directory", nullptr, kCurrentDirectorySetup, kCurrentDirectorySteps},
    {"canonical_names", nullptr, kCanonicalNamesSetup, kCanonicalNames},
};
}  // namespace cases

inline constexpr const Case* kCases = cases::kCases;
inline constexpr std::size_t kCaseCount = sizeof cases::kCases / sizeof cases::kCases[0];

// The transcript: text in a fixed buffer; what does not fit is cut and
// marked.
class Transcript {
 public:
  void Text(const char* text) {
    while (*text != 0) Char(*text++);
  }
  void Char(char c) {
    if (size_ < sizeof data_ - 1) {
      data_[size_++] = c;
    } else {
      full_ = true;
    }
  }
  void Number(std::uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) Char(digits[--n]);
  }
  void Signed(std::int32_t value) {
    if (value < 0) {
      Char('-');
      Number(static_cast<std::uint32_t>(-value));
    } else {
      Number(static_cast<std::uint32_t>(value));
    }
  }
  void Hex(std::uint16_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      Char("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    Char('h');
  }
  // Bytes in quotes: printable ASCII as it is, others as \xHH.
  void Quoted(const Byte* bytes, std::size_t count) {
    Char('"');
    for (std::size_t i = 0; i < count; ++i) {
      const Byte b = bytes[i];
      if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
        Char(static_cast<char>(b));
      } else {
        Text("\\x");
        Char("0123456789ABCDEF"[b >> 4]);
        Char("0123456789ABCDEF"[b & 0xF]);
      }
    }
    Char('"');
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool full() const { return full_; }

 private:
  char data_[11264] = {};
  std::size_t size_ = 0;
  bool full_ = false;
};

// What a runner must do besides the requests: make a case's setup.
class Machine {
 public:
  virtual Files& files() = 0;
  virtual void MakeSetup(const Setup& setup) = 0;
  // The column of the console's cursor.
  virtual std::uint8_t ConsoleColumn() = 0;
  // True where DOSBox is the machine: the departing cases are not run.
  virtual bool IsDosBox() const = 0;

 protected:
  ~Machine() = default;
};

inline std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

inline void Outcome(Transcript& out, Files& files, const DosResult& result) {
  if (result.ok()) return;
  out.Text(" error ");
  out.Number(result.error);
  out.Text(", extended ");
  out.Number(files.ExtendedError());
}

// Runs one step and writes its line.
inline void RunStep(Transcript& out, Machine& machine, const Step& step,
                    std::uint16_t (&got)[kMostGot], std::size_t& got_count, const char* mark) {
  using Op = Step::Op;
  const std::size_t nth = step.handle >= kGot ? static_cast<std::size_t>(step.handle - kGot) : 0;
  const std::uint16_t handle =
      step.handle >= kGot ? (nth < got_count ? got[nth] : 0xFFFF) : step.handle;
  Files& files = machine.files();
  out.Text(mark);
  DosResult result;
  switch (step.op) {
    case Op::kCreate:
    case Op::kOpen: {
      const bool create = step.op == Op::kCreate;
      out.Text(create ? "Create(" : "Open(");
      out.Text(step.path);
      out.Text(", ");
      out.Hex(step.number, 2);
      out.Text(") ->");
      result = create ? files.Create(step.path, static_cast<std::uint8_t>(step.number))
                      : files.Open(step.path, static_cast<std::uint8_t>(step.number));
      if (result.ok()) {
        out.Text(" handle ");
        out.Number(result.value);
        if (got_count < kMostGot) got[got_count++] = static_cast<std::uint16_t>(result.value);
      }
      break;
    }
    case Op::kClose:
      out.Text("Close(");
      out.Number(handle);
      out.Text(") ->");
      result = files.Close(handle);
      if (result.ok()) out.Text(" ok");
      break;
    case Op::kWrite: {
      const std::size_t count = Length(step.bytes);
      out.Text("Write(");
      out.Number(handle);
      out.Text(", ");
      out.Quoted(reinterpret_cast<const Byte*>(step.bytes), count);
      out.Text(") ->");
      result = files.Write(handle, reinterpret_cast<const Byte*>(step.bytes),
                           static_cast<std::uint16_t>(count));
      if (result.ok()) {
        out.Char(' ');
        out.Number(result.value);
      }
      break;
    }
    case Op::kRead: {
      Byte buffer[64] = {};
      const std::uint16_t count = step.number < sizeof buffer ? step.number : sizeof buffer;
      out.Text("Read(");
      out.Number(handle);
      out.Text(", ");
      out.Number(count);
      out.Text(") ->");
      result = files.Read(handle, buffer, count);
      if (result.ok()) {
        out.Char(' ');
        out.Number(result.value);
        out.Char(' ');
        out.Quoted(buffer, result.value <= count ? result.value : count);
      }
      break;
    }
    case Op::kSeek:
      out.Text("Seek(");
      out.Number(handle);
      out.Text(", ");
      out.Signed(step.offset);
      out.Text(step.number == 0 ? ", start" : step.number == 1 ? ", current" : ", end");
      out.Text(") ->");
      result = files.Seek(handle, step.offset, static_cast<SeekFrom>(step.number));
      if (result.ok()) {
        out.Char(' ');
        out.Number(result.value);
      }
      break;
    case Op::kDeviceInfo:
      out.Text("DeviceInfo(");
      out.Number(handle);
      out.Text(") ->");
      result = files.GetDeviceInfo(handle);
      if (result.ok()) {
        // The low byte: the flags the contract defines. The high byte of
        // a device's word holds its driver's attribute bits, which each
        // DOS sets its own way (DOSBox 80h for every device, the
        // stand-ins 00h).
        out.Char(' ');
        out.Hex(static_cast<std::uint16_t>(result.value & 0xFF), 2);
      }
      break;
    case Op::kSetRaw: {
      out.Text("SetRaw(");
      out.Number(handle);
      out.Text(step.number != 0 ? ", on" : ", off");
      out.Text(") ->");
      result = files.GetDeviceInfo(handle);
      if (!result.ok()) break;
      const auto word = static_cast<std::uint16_t>(result.value & 0xFF);
      result = files.SetDeviceInfo(
          handle, step.number != 0 ? static_cast<std::uint16_t>(word | device_info::kRaw)
                                   : static_cast<std::uint16_t>(word & ~device_info::kRaw));
      if (result.ok()) out.Text(" ok");
      break;
    }
    case Op::kDirectory: {
      out.Text("CurrentDirectory(");
      out.Number(step.number);
      out.Text(") ->");
      char path[64] = {};
      result = files.CurrentDirectory(static_cast<std::uint8_t>(step.number), path);
      if (result.ok()) {
        out.Text(" \"");
        out.Text(path);
        out.Char('"');
      }
      break;
    }
    case Op::kSameName: {
      out.Text("SameName(");
      out.Text(step.path);
      out.Text(", ");
      out.Text(step.bytes);
      out.Text(") ->");
      char name[kMaxPath] = {};
      char other[kMaxPath] = {};
      result = files.TrueName(step.path, name);
      if (result.ok()) result = files.TrueName(step.bytes, other);
      std::size_t i = 0;
      while (name[i] != '\0' && name[i] == other[i]) ++i;
      if (result.ok()) out.Text(name[i] == other[i] ? " same" : " different");
      break;
    }
    case Op::kColumn:
      out.Text("Column ->");
      out.Char(' ');
      out.Number(machine.ConsoleColumn());
      break;
    case Op::kEnd:
      break;
  }
  Outcome(out, files, result);
  out.Char('\n');
}

// Writes a case's heading: its name and, for a case that DOSBox departs
// from, the reason. Whether the case runs here: such a case runs on the
// stand-ins only.
inline bool BeginCase(Transcript& out, const char* name, const char* dosbox_departure,
                      bool on_dosbox) {
  out.Text("case ");
  out.Text(name);
  if (dosbox_departure != nullptr) {
    out.Text(": on the stand-ins only: ");
    out.Text(dosbox_departure);
  }
  out.Char('\n');
  return dosbox_departure == nullptr || !on_dosbox;
}

// Runs case `index` on `machine`, which must be fresh for it (see the file
// comment).
inline void RunCase(Machine& machine, std::size_t index, Transcript& out) {
  const Case& c = kCases[index];
  const bool departs = c.dosbox_departure != nullptr;
  if (!BeginCase(out, c.name, c.dosbox_departure, machine.IsDosBox())) return;
  for (const Setup* s = c.setup; s->kind != Setup::Kind::kEnd; ++s) machine.MakeSetup(*s);
  std::uint16_t got[kMostGot] = {};
  std::size_t got_count = 0;
  for (const Step* step = c.steps; step->op != Step::Op::kEnd; ++step) {
    RunStep(out, machine, *step, got, got_count, departs ? "  ~ " : "  ");
  }
  // A handle that a refusal was expected of and a machine gave all the
  // same is let go, so that the next case starts with the same handles.
  for (std::size_t i = 0; i < got_count; ++i) static_cast<void>(machine.files().Close(got[i]));
}

// ---------------------------------------------------------------------------
// File name parsing (29h) into a file control block: each text with its
// options, the block filled beforehand with drive 5 and "KEEPNAMEEXT" so
// that what the options keep shows. Only C: is a drive on every machine
// that runs the table (DOSBox also has D: and Z:, so Q: is the invalid one).

struct ParseCase {
  const char* text;
  Byte options;  // bit 0 skip separators, 1 keep drive, 2 keep name, 3 keep extension
  // nullptr: DOSBox parses it as the stand-ins do (fcb_parse.h's rules).
  const char* dosbox_departure;
};

inline constexpr ParseCase kParseCases[] = {
    {"FOO.TXT", 0x00, nullptr},
    {"  c:foo.txt rest", 0x01, nullptr},
    {"  c:foo.txt rest", 0x00, nullptr},
    {",;= :x.y", 0x01, nullptr},
    {"c:*.BAS", 0x00, nullptr},
    {"ab?de.f*", 0x00, nullptr},
    {"q:x", 0x00, "DOSBox leaves the drive byte 0 for a drive that is not there"},
    {"LONGFILENAME.TEXT", 0x00,
     "DOSBox stops at the ninth character of a name rather than skipping the rest of it"},
    {"", 0x00, nullptr},
    {"", 0x0E, "DOSBox blanks the name when the text gives none, even with bit 2 (keep it)"},
    {"c:", 0x0E, "DOSBox blanks the name when the text gives none, even with bit 2 (keep it)"},
    {".ext", 0x0E, nullptr},
    {"name", 0x0E, nullptr},
    {"foo/bar", 0x00, nullptr},
    {"a+b.c", 0x00, nullptr},
    {"x.abcd", 0x00,
     "DOSBox stops at the fourth character of an extension rather than skipping the rest of "
     "it"},
    {"\\PATH\\F.X", 0x00, "DOSBox takes a backslash as part of the name, not as its end"},
};
inline constexpr std::size_t kParseCaseCount = sizeof kParseCases / sizeof kParseCases[0];

// Runs the parses; `dosbox`: the departing ones are named but not run.
inline void RunParseCases(System& system, Transcript& out, bool dosbox) {
  for (std::size_t i = 0; i < kParseCaseCount; ++i) {
    const ParseCase& c = kParseCases[i];
    if (c.dosbox_departure != nullptr) {
      out.Text("on the stand-ins only: ");
      out.Text(c.dosbox_departure);
      out.Char('\n');
      if (dosbox) continue;
      out.Text("  ~ ");
    }
    Byte fcb[kFcbSize] = {5, 'K', 'E', 'E', 'P', 'N', 'A', 'M', 'E', 'E', 'X', 'T'};
    const Byte* text = reinterpret_cast<const Byte*>(c.text);
    const Byte* start = text;
    const Byte result = system.ParseFilename(&text, c.options, fcb);
    out.Text("Parse(");
    out.Quoted(start, Length(c.text));
    out.Text(", ");
    out.Hex(c.options, 2);
    out.Text(") -> ");
    out.Hex(result, 2);
    out.Text(", taken ");
    out.Number(static_cast<std::uint32_t>(text - start));
    out.Text(", drive ");
    out.Number(fcb[0]);
    out.Char(' ');
    out.Quoted(fcb + 1, 11);
    out.Char('\n');
  }
}

}  // namespace kelm::contract_table
