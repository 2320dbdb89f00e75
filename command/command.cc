// The command interpreter: reads its command tail, runs one command for "/C"
// or a prompt loop otherwise, and carries out COPY and EXIT through the
// platform's file requests. Every text it shows is in the tables at the top.
// Its critical-error handler only notes the fault and returns, which is the
// "fail" answer: the request fails with DOS error 83 and the message names
// the fault (not ready, out of paper), followed by the system's own account
// of a device fault when it has one (the printer's destination and the
// reason). A copy to a device that failed so is offered again, from the
// start of the file, when standard input is the console: "Retry or Abort".
#include "command/command.h"

#include <cstddef>
#include <cstdint>

namespace kelm {
namespace {

// ---------------------------------------------------------------------------
// Texts.

enum class Text : std::uint8_t {
  kOneCopied,
  kNoneCopied,
  kBadCommand,
  kFileNotFound,
  kUnableToRead,
  kUnableToWrite,
  kReasonSeparator,
  kOntoItself,
  kParameterMissing,
  kTooManyParameters,
  kInvalidSwitch,
  kDiskFull,
  kUnknownError,
  kNewLine,
  kPromptEnd,
  kBreak,
  kCancelLine,
  kRubOut,
  kBell,
  kRetryOrAbort,
  kRetry,
  kAbort,
  kCount,
};

constexpr const char* kTexts[] = {
    "        1 file(s) copied\r\n",           // kOneCopied
    "        0 file(s) copied\r\n",           // kNoneCopied
    "Bad command or file name\r\n",           // kBadCommand
    "File not found - ",                      // kFileNotFound, then the name
    "Unable to read ",                        // kUnableToRead, then the name
    "Unable to write to ",                    // kUnableToWrite, then the name
    " - ",                                    // kReasonSeparator, then the reason
    "File cannot be copied onto itself\r\n",  // kOntoItself
    "Required parameter missing\r\n",         // kParameterMissing
    "Too many parameters - ",                 // kTooManyParameters, then the word
    "Invalid switch - ",                      // kInvalidSwitch, then the switch
    "Insufficient disk space",                // kDiskFull: a reason
    "Error ",                                 // kUnknownError, then the number
    "\r\n",                                   // kNewLine
    ">",                                      // kPromptEnd
    "^C\r\n",                                 // kBreak
    "\\\r\n",                                 // kCancelLine: Esc at the prompt
    "\b \b",                                  // kRubOut: Backspace at the prompt
    "\a",                                     // kBell
    "Retry or Abort (R/A)? ",                 // kRetryOrAbort: after a device fault
    "R\r\n",                                  // kRetry: the answer, echoed
    "A\r\n",                                  // kAbort
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<std::size_t>(Text::kCount));

// The DOS extended errors of the critical-error conditions: the driver's
// fault code plus 19 (write-protected 19, not ready 21, out of paper 28,
// write fault 29). platform.h names only some of them.
constexpr std::uint16_t kFirstFaultError = dos::kWriteProtect;
constexpr std::uint16_t kUnknownUnitError = 20;
constexpr std::uint16_t kUnknownCommandError = 22;
constexpr std::uint16_t kDataError = 23;
constexpr std::uint16_t kBadRequestLengthError = 24;
constexpr std::uint16_t kSeekError = 25;
constexpr std::uint16_t kUnknownMediumError = 26;
constexpr std::uint16_t kSectorNotFoundError = 27;
constexpr std::uint16_t kOutOfPaperError = 28;
constexpr std::uint16_t kReadFaultError = 30;

struct Reason {
  std::uint16_t error;
  const char* text;
};

constexpr Reason kReasons[] = {
    {dos::kFileNotFound, "File not found"},
    {dos::kPathNotFound, "Path not found"},
    {dos::kTooManyOpenFiles, "Too many open files"},
    {dos::kAccessDenied, "Access denied"},
    {dos::kInvalidHandle, "Invalid handle"},
    {dos::kInvalidAccess, "Invalid access code"},
    {dos::kInvalidDrive, "Invalid drive"},
    {dos::kWriteProtect, "Write protect error"},
    {kUnknownUnitError, "Invalid unit"},
    {dos::kNotReady, "Device not ready"},
    {kUnknownCommandError, "Invalid device request"},
    {kDataError, "Data error"},
    {kBadRequestLengthError, "Invalid device request parameters"},
    {kSeekError, "Seek error"},
    {kUnknownMediumError, "Invalid media type"},
    {kSectorNotFoundError, "Sector not found"},
    {kOutOfPaperError, "Out of paper"},
    {dos::kWriteFault, "Write fault"},
    {kReadFaultError, "Read fault"},
    {dos::kGeneralFailure, "General failure"},
    {dos::kSharingViolation, "Sharing violation"},
    {dos::kLockViolation, "Lock violation"},
    {dos::kCannotMake, "Cannot make directory entry"},
    {dos::kFailOnInt24, "Device fault"},
};

// The names that COPY opens as devices, compared without case and without a
// trailing colon.
constexpr const char* kDeviceNames[] = {"LPT1", "PRN", "NUL", "CON"};

// The longest command line: a command tail holds at most 127 bytes.
constexpr std::size_t kLineMax = 127;
// COPY moves the bytes in blocks of this size.
constexpr std::uint16_t kCopyBlock = 512;
// The longest account of a device fault that is shown (DeviceFaultText).
constexpr std::size_t kFaultTextMax = 256;

// How one pass of COPY ended.
enum class CopyEnd : std::uint8_t {
  kCopied,       // every byte arrived
  kFailed,       // reported; trying again would not help
  kDeviceFault,  // reported; the device failed, so another pass may succeed
};

// ---------------------------------------------------------------------------
// Small text helpers (no C library in the DOS build).

constexpr char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

constexpr std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// True when text[0, length) equals the zero-terminated `word`, ignoring case.
constexpr bool EqualNoCase(const char* text, std::size_t length, const char* word) {
  std::size_t i = 0;
  for (; i < length; ++i) {
    if (word[i] == '\0' || Upper(text[i]) != Upper(word[i])) return false;
  }
  return word[i] == '\0';
}

constexpr bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// A piece of a command line.
struct Word {
  const char* begin = nullptr;
  std::size_t length = 0;
  bool is_switch = false;  // begins with '/'

  bool empty() const { return length == 0; }
};

// Splits a command line into words: runs of characters between blanks or
// tabs; a '/' starts a switch word, also directly after a name.
class Scanner {
 public:
  Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}

  void SkipSeparators() {
    while (p_ != end_ && IsSeparator(*p_)) ++p_;
  }
  bool AtEnd() {
    SkipSeparators();
    return p_ == end_;
  }
  // What is left after the separators, up to the end.
  const char* Rest() {
    SkipSeparators();
    return p_;
  }
  const char* end() const { return end_; }

  // The next word; an empty word at the end of the line.
  Word Next() {
    SkipSeparators();
    Word word;
    word.begin = p_;
    if (p_ != end_ && *p_ == '/') {
      word.is_switch = true;
      ++p_;
    }
    while (p_ != end_ && !IsSeparator(*p_) && *p_ != '/') ++p_;
    word.length = static_cast<std::size_t>(p_ - word.begin);
    return word;
  }

 private:
  const char* p_;  // the next character to look at; p_ <= end_
  const char* end_;
};

// Copies a word into a zero-terminated path. The word is part of a line of
// at most kLineMax bytes, so it always fits.
void ToPath(const Word& word, char (&path)[kMaxPath]) {
  std::size_t n = word.length < kMaxPath - 1 ? word.length : kMaxPath - 1;
  for (std::size_t i = 0; i < n; ++i) path[i] = word.begin[i];
  path[n] = '\0';
}

bool IsDeviceName(const char* name) {
  std::size_t n = Length(name);
  if (n > 0 && name[n - 1] == ':') --n;
  for (const char* device : kDeviceNames) {
    if (EqualNoCase(name, n, device)) return true;
  }
  return false;
}

// The interpreter's handlers. Only vector 24h is taken over: a fault is
// noted for the message and the handler returns, so that the request fails
// with 83. The arithmetic traps are never installed; an end request from the
// host ends the interpreter at once.
class FaultNote final : public ProgramHandlers {
 public:
  explicit FaultNote(System& system) : system_(system) {}

  void CriticalErrorTrap(const CriticalError& fault) override {
    fault_ = fault;
    noted_ = true;
  }
  void DivideErrorTrap(FarPtr) override { system_.Terminate(255); }
  void OverflowTrap(FarPtr) override { system_.Terminate(255); }
  void EndRequest(int signal) override {
    system_.Terminate(static_cast<std::uint8_t>(128 + signal));
  }

  // True and the fault when one was noted since the last call.
  bool Take(CriticalError* fault) {
    bool noted = noted_;
    if (noted) *fault = fault_;
    noted_ = false;
    return noted;
  }

 private:
  System& system_;
  CriticalError fault_;
  bool noted_ = false;
};

// What a command line asks of the interpreter after it has run.
struct Outcome {
  int status = 0;
  bool exit = false;  // EXIT: end the interpreter
};

// How reading a line of input ended.
enum class LineEnd : std::uint8_t {
  kLine,        // CR or LF
  kCancelled,   // Ctrl-C or Ctrl-Break at the console: the line is discarded
  kEndOfInput,  // no more input (or Ctrl-Z in redirected input)
};

class Interpreter {
 public:
  explicit Interpreter(Machine& machine)
      : machine_(machine), files_(machine.files), faults_(machine.system) {}

  // Runs the command tail with the interpreter's critical-error handler in
  // vector 24h, and gives the vector back before it returns.
  int Run() {
    System& system = machine_.system;
    FarPtr saved = system.GetVector(kCriticalErrorVector);
    system.SetProgramHandlers(&faults_);
    system.SetVector(kCriticalErrorVector, system.HandlerEntry(kCriticalErrorVector));
    int status = RunTail();
    system.SetVector(kCriticalErrorVector, saved);
    return status;
  }

 private:
  int RunTail() {
    const Byte* tail = machine_.system.CommandTail();
    std::size_t count = tail[0] <= kLineMax ? tail[0] : kLineMax;
    std::size_t n = 0;
    while (n < count && tail[1 + n] != '\r') {
      line_[n] = static_cast<char>(tail[1 + n]);
      ++n;
    }
    Scanner scanner(line_, line_ + n);
    // Switches before /C (a size for the environment and the like) change
    // nothing here; /C takes the rest of the tail as its one command.
    while (!scanner.AtEnd()) {
      const char* at = scanner.Rest();
      if (at[0] != '/') break;
      if (at + 1 != scanner.end() && Upper(at[1]) == 'C') {
        return Execute(at + 2, scanner.end()).status;
      }
      (void)scanner.Next();
    }
    return Interactive();
  }

  // -- Output to standard output (handle 1), wherever it leads.

  void Say(const char* text, std::size_t length) {
    while (length > 0) {
      std::uint16_t piece = length > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(length);
      DosResult written = files_.Write(kStdOut, reinterpret_cast<const Byte*>(text), piece);
      if (!written.ok() || written.value == 0) return;  // nowhere left to report to
      text += written.value;
      length -= written.value;
    }
  }
  void Say(const char* text) { Say(text, Length(text)); }
  void Say(Text text) { Say(kTexts[static_cast<std::size_t>(text)]); }
  void SayNumber(unsigned value) {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char text[10];
    for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    Say(text, n);
  }
  // " - reason" and the line end.
  void SayReason(std::uint16_t error) {
    Say(Text::kReasonSeparator);
    const char* text = nullptr;
    for (const Reason& reason : kReasons) {
      if (reason.error == error) text = reason.text;
    }
    if (text != nullptr) {
      Say(text);
    } else {
      Say(Text::kUnknownError);
      SayNumber(error);
    }
    Say(Text::kNewLine);
  }

  // The reason for a failed request, taken at once, before another request
  // replaces it. A failed critical error says only 83: the fault noted by the
  // handler, or else the extended error, names what went wrong.
  std::uint16_t Cause(const DosResult& result) {
    std::uint16_t extended = files_.ExtendedError();
    CriticalError fault;
    bool faulted = faults_.Take(&fault);
    if (result.error != dos::kFailOnInt24) return result.error;
    if (faulted) return static_cast<std::uint16_t>(kFirstFaultError + fault.code);
    if (extended != dos::kOk && extended != dos::kFailOnInt24) return extended;
    return result.error;
  }

  // -- Commands.

  Outcome Execute(const char* begin, const char* end) {
    Scanner scanner(begin, end);
    Word command = scanner.Next();
    Outcome outcome;
    if (command.empty()) return outcome;  // a blank line
    if (EqualNoCase(command.begin, command.length, "COPY")) {
      outcome.status = Copy(scanner);
    } else if (EqualNoCase(command.begin, command.length, "EXIT")) {
      outcome.exit = true;
    } else {
      Say(Text::kBadCommand);
      outcome.status = 1;
    }
    return outcome;
  }

  // COPY [/A|/B|/V] source destination. The bytes always pass unchanged.
  int Copy(Scanner& scanner) {
    Word names[2];
    std::size_t count = 0;
    for (Word word = scanner.Next(); !word.empty(); word = scanner.Next()) {
      if (word.is_switch) {
        if (word.length == 2 && (Upper(word.begin[1]) == 'A' || Upper(word.begin[1]) == 'B' ||
                                 Upper(word.begin[1]) == 'V')) {
          continue;
        }
        Say(Text::kInvalidSwitch);
        Say(word.begin, word.length);
        Say(Text::kNewLine);
        return 1;
      }
      if (count == 2) {
        Say(Text::kTooManyParameters);
        Say(word.begin, word.length);
        Say(Text::kNewLine);
        return 1;
      }
      names[count++] = word;
    }
    if (count < 2) {
      Say(Text::kParameterMissing);
      return 1;
    }
    char source[kMaxPath];
    char destination[kMaxPath];
    ToPath(names[0], source);
    ToPath(names[1], destination);
    if (CopyFile(source, destination)) {
      Say(Text::kOneCopied);
      return 0;
    }
    Say(Text::kNoneCopied);
    return 1;
  }

  // Copies `source` to `destination`, reporting any failure. True when every
  // byte arrived. A device that fails is offered again (the whole file, as
  // one new job) while the operator at the console answers Retry.
  bool CopyFile(const char* source, const char* destination) {
    DosResult opened = files_.Open(source, open_mode::kRead);
    if (!opened.ok()) {
      std::uint16_t cause = Cause(opened);
      if (cause == dos::kFileNotFound || cause == dos::kPathNotFound) {
        Say(Text::kFileNotFound);
        Say(source);
        Say(Text::kNewLine);
      } else {
        Say(Text::kUnableToRead);
        Say(source);
        SayReason(cause);
      }
      return false;
    }
    auto in = static_cast<std::uint16_t>(opened.value);

    bool device = IsDeviceName(destination);
    if (!device && SameFile(source, destination)) {
      (void)files_.Close(in);
      Say(Text::kOntoItself);
      return false;
    }
    CopyEnd end = CopyOnce(in, source, destination, device);
    while (end == CopyEnd::kDeviceFault && StdinIsConsole() && AskRetry()) {
      if (!files_.Seek(in, 0, SeekFrom::kStart).ok()) {
        end = CopyEnd::kFailed;
        break;
      }
      end = CopyOnce(in, source, destination, device);
    }
    (void)files_.Close(in);
    return end == CopyEnd::kCopied;
  }

  // One pass: opens the destination, moves the bytes, closes it.
  CopyEnd CopyOnce(std::uint16_t in, const char* source, const char* destination, bool device) {
    DosResult made = device ? OpenDevice(destination) : files_.Create(destination, 0);
    if (!made.ok()) {
      FailedWrite(destination, Cause(made), device);
      return device ? CopyEnd::kDeviceFault : CopyEnd::kFailed;
    }
    auto out = static_cast<std::uint16_t>(made.value);
    if (device) {
      // Raw mode, so that the device changes no byte (Ctrl-Z included).
      DosResult info = files_.GetDeviceInfo(out);
      if (info.ok() && (info.value & device_info::kCharacterDevice) != 0) {
        auto raw = static_cast<std::uint16_t>((info.value & 0x00FF) | device_info::kRaw);
        (void)files_.SetDeviceInfo(out, raw);
      }
    }

    CopyEnd end = Pump(in, out, source, destination, device);
    DosResult closed = files_.Close(out);
    if (end == CopyEnd::kCopied && !closed.ok()) {
      // The device's end of the job (a printer that did not take it all).
      FailedWrite(destination, Cause(closed), device);
      end = device ? CopyEnd::kDeviceFault : CopyEnd::kFailed;
    }
    return end;
  }

  // Asks the operator at the console whether to try the device again.
  bool AskRetry() {
    Say(Text::kRetryOrAbort);
    for (;;) {
      KeyCode key = machine_.keyboard.ReadKey(false);
      auto c = static_cast<char>(Upper(static_cast<char>(key & 0xFF)));
      if (c == 'R') {
        Say(Text::kRetry);
        return true;
      }
      if (c == 'A' || key == kCtrlBreakKey || c == 3) {
        Say(Text::kAbort);
        return false;
      }
    }
  }

  // Opens a device for writing by its bare name: "LPT1:" and "LPT1" are one
  // device, and the name as typed stays for the messages.
  DosResult OpenDevice(const char* name) {
    char bare[kMaxPath];
    std::size_t n = 0;
    for (; name[n] != '\0' && n < kMaxPath - 1; ++n) bare[n] = name[n];
    if (n > 0 && bare[n - 1] == ':') --n;
    bare[n] = '\0';
    return files_.Open(bare, open_mode::kWrite);
  }

  // The read-write loop of COPY.
  CopyEnd Pump(std::uint16_t in, std::uint16_t out, const char* source, const char* destination,
               bool device) {
    for (;;) {
      DosResult got = files_.Read(in, block_, kCopyBlock);
      if (!got.ok()) {
        std::uint16_t cause = Cause(got);
        Say(Text::kUnableToRead);
        Say(source);
        SayReason(cause);
        return CopyEnd::kFailed;
      }
      if (got.value == 0) return CopyEnd::kCopied;
      auto count = static_cast<std::uint16_t>(got.value);
      DosResult put = files_.Write(out, block_, count);
      if (!put.ok()) {
        FailedWrite(destination, Cause(put), device);
        return device ? CopyEnd::kDeviceFault : CopyEnd::kFailed;
      }
      if (put.value < count) {
        // A short count is no error code: a full disk, or a device that
        // took no more.
        if (device) {
          FailedWrite(destination, dos::kWriteFault, device);
          return CopyEnd::kDeviceFault;
        }
        Say(Text::kUnableToWrite);
        Say(destination);
        Say(Text::kReasonSeparator);
        Say(Text::kDiskFull);
        Say(Text::kNewLine);
        return CopyEnd::kFailed;
      }
    }
  }

  // "Unable to write to NAME - reason", and for a device the system's own
  // account of the fault on a line of its own when it gives one.
  void FailedWrite(const char* destination, std::uint16_t cause, bool device) {
    Say(Text::kUnableToWrite);
    Say(destination);
    SayReason(cause);
    if (!device) return;
    char text[kFaultTextMax];
    std::size_t n = files_.DeviceFaultText(text, sizeof text);
    if (n == 0) return;
    Say(text, n);
    Say(Text::kNewLine);
  }

  // The full upper-case form of a disk path ("D:\DIR\NAME"), relative paths
  // taken from the current directory of their drive, so that two spellings of
  // one file compare equal. Leaves "." and ".." as they are.
  void Qualify(const char* name, char (&full)[2 * kMaxPath]) {
    std::size_t n = 0;
    std::uint8_t drive = files_.CurrentDrive();
    if (name[0] != '\0' && name[1] == ':') {
      drive = static_cast<std::uint8_t>(Upper(name[0]) - 'A');
      name += 2;
    }
    full[n++] = static_cast<char>('A' + drive);
    full[n++] = ':';
    if (name[0] != '\\') {
      full[n++] = '\\';
      char directory[64];
      if (files_.CurrentDirectory(static_cast<std::uint8_t>(drive + 1), directory).ok() &&
          directory[0] != '\0') {
        for (std::size_t i = 0; i < 63 && directory[i] != '\0'; ++i) full[n++] = directory[i];
        full[n++] = '\\';
      }
    }
    for (; *name != '\0' && n < sizeof(full) - 1; ++name) full[n++] = *name;
    full[n] = '\0';
    for (std::size_t i = 0; i < n; ++i) full[i] = Upper(full[i]);
  }

  bool SameFile(const char* a, const char* b) {
    char full_a[2 * kMaxPath];
    char full_b[2 * kMaxPath];
    Qualify(a, full_a);
    Qualify(b, full_b);
    return EqualNoCase(full_a, Length(full_a), full_b);
  }

  // -- The interactive loop.

  bool StdinIsConsole() {
    DosResult info = files_.GetDeviceInfo(kStdIn);
    return info.ok() && (info.value & device_info::kCharacterDevice) != 0 &&
           (info.value & device_info::kConsoleInput) != 0;
  }

  void ShowPrompt() {
    std::uint8_t drive = files_.CurrentDrive();
    char text[2 + 1 + 64];
    std::size_t n = 0;
    text[n++] = static_cast<char>('A' + drive);
    text[n++] = ':';
    text[n++] = '\\';
    char directory[64];
    if (files_.CurrentDirectory(0, directory).ok()) {
      for (std::size_t i = 0; i < 63 && directory[i] != '\0'; ++i) text[n++] = directory[i];
    }
    Say(text, n);
    Say(Text::kPromptEnd);
  }

  // Reads a line from the console keyboard, echoing it with the editing
  // that a DOS prompt offers: Backspace, Esc (start the line again), Ctrl-C
  // or Ctrl-Break (give up the line).
  LineEnd ReadConsoleLine(std::size_t* length) {
    std::size_t n = 0;
    for (;;) {
      KeyCode key = machine_.keyboard.ReadKey(false);
      auto c = static_cast<char>(key & 0xFF);
      if (key == kCtrlBreakKey || c == 3) {
        Say(Text::kBreak);
        return LineEnd::kCancelled;
      }
      if (c == '\r') {
        Say(Text::kNewLine);
        *length = n;
        return LineEnd::kLine;
      }
      if (c == '\b') {
        if (n > 0) {
          --n;
          Say(Text::kRubOut);
        }
      } else if (c == 27) {
        Say(Text::kCancelLine);
        n = 0;
      } else if (c == '\t' || static_cast<unsigned char>(c) >= 32) {
        if (n < kLineMax) {
          line_[n++] = c;
          Say(&c, 1);
        } else {
          Say(Text::kBell);
        }
      }
      // Other control keys and keys without a character (arrows, function
      // keys) do nothing here.
    }
  }

  // Reads a line from redirected standard input: CR, LF or CR LF ends it; a
  // line longer than a command line keeps its first kLineMax bytes. The line
  // is echoed after the prompt so that the output reads as a session.
  LineEnd ReadRedirectedLine(std::size_t* length) {
    std::size_t n = 0;
    LineEnd end = LineEnd::kLine;
    for (;;) {
      Byte b = 0;
      DosResult got = files_.Read(kStdIn, &b, 1);
      if (!got.ok() || got.value == 0 || b == 26) {
        end = LineEnd::kEndOfInput;
        break;
      }
      bool after_cr = last_was_cr_;
      last_was_cr_ = b == '\r';
      if (b == '\n' && after_cr) continue;  // the second half of CR LF
      if (b == '\r' || b == '\n') break;
      if (n < kLineMax) line_[n++] = static_cast<char>(b);
    }
    Say(line_, n);
    if (end == LineEnd::kLine || n > 0) Say(Text::kNewLine);
    *length = n;
    return end;
  }

  int Interactive() {
    bool console = StdinIsConsole();
    int status = 0;
    for (;;) {
      ShowPrompt();
      std::size_t n = 0;
      LineEnd end = console ? ReadConsoleLine(&n) : ReadRedirectedLine(&n);
      if (end == LineEnd::kCancelled) continue;
      if (end == LineEnd::kEndOfInput && n == 0) {
        Say(Text::kNewLine);
        return status;
      }
      Outcome outcome = Execute(line_, line_ + n);
      if (outcome.exit) return 0;
      status = outcome.status;
      if (end == LineEnd::kEndOfInput) return status;
      // A blank line between a command's output and the next prompt.
      Scanner scanner(line_, line_ + n);
      if (!scanner.AtEnd()) Say(Text::kNewLine);
    }
  }

  Machine& machine_;
  Files& files_;
  FaultNote faults_;
  char line_[kLineMax + 1] = {};  // the command line being read or run
  Byte block_[kCopyBlock] = {};   // COPY's buffer
  bool last_was_cr_ = false;      // the last byte of redirected input was CR
};

}  // namespace

int CommandMain(Machine& machine) {
  Interpreter interpreter(machine);
  return interpreter.Run();
}

}  // namespace kelm
