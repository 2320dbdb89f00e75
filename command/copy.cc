// COPY and the interpreter's fault note; see copy.h.
#include "command/copy.h"

namespace kelm::command {
namespace {

constexpr Byte kCtrlC = 3;  // the break key's code, as a console read hands it out
constexpr Byte kLf = 10;
constexpr Byte kCr = 13;
constexpr Byte kCtrlZ = 26;  // the end of a text

// `name` without a colon at its end: "LPT1:" and "LPT1" are one device, and
// the system takes only the bare name.
void BareName(const char* name, char (&bare)[kMaxPath]) {
  std::size_t n = 0;
  for (; name[n] != '\0' && n < kMaxPath - 1; ++n) bare[n] = name[n];
  if (n > 0 && bare[n - 1] == ':') --n;
  bare[n] = '\0';
}

}  // namespace

bool StdinIsConsole(Files& files) {
  DosResult info = files.GetDeviceInfo(kStdIn);
  return info.ok() && (info.value & device_info::kCharacterDevice) != 0 &&
         (info.value & device_info::kConsoleInput) != 0;
}

// The reason for a failed request, taken at once, before another request
// replaces it. A failed critical error says only 83: the fault noted by the
// handler, or else the extended error, names what went wrong.
std::uint16_t CopyCommand::Cause(const DosResult& result) {
  std::uint16_t extended = files_.ExtendedError();
  CriticalError fault;
  bool faulted = faults_.Take(&fault);
  if (result.error != dos::kFailOnInt24) return result.error;
  if (faulted) return CriticalErrorNumber(fault.code);
  if (extended != dos::kOk && extended != dos::kFailOnInt24) return extended;
  return result.error;
}

// COPY [/A|/B|/V] source destination. The bytes always pass unchanged.
int CopyCommand::Run(Scanner& scanner) {
  Word names[2];
  std::size_t count = 0;
  for (Word word = scanner.Next(); !word.empty(); word = scanner.Next()) {
    if (word.is_switch) {
      if (word.length == 2 && (DosUpper(word.begin[1]) == 'A' || DosUpper(word.begin[1]) == 'B' ||
                               DosUpper(word.begin[1]) == 'V')) {
        continue;
      }
      out_.Say(Text::kInvalidSwitch);
      out_.Say(word.begin, word.length);
      out_.Say(Text::kNewLine);
      return 1;
    }
    if (count == 2) {
      out_.Say(Text::kTooManyParameters);
      out_.Say(word.begin, word.length);
      out_.Say(Text::kNewLine);
      return 1;
    }
    names[count++] = word;
  }
  if (count < 2) {
    out_.Say(Text::kParameterMissing);
    return 1;
  }
  char source[kMaxPath];
  char destination[kMaxPath];
  ToPath(names[0], source);
  ToPath(names[1], destination);
  broken_ = false;
  if (CopyFile(source, destination)) {
    out_.Say(Text::kOneCopied);
    return 0;
  }
  // After the break the console shows ^C alone, as at the prompt.
  if (!broken_) out_.Say(Text::kNoneCopied);
  return 1;
}

// Copies `source` to `destination`, reporting any failure. True when every
// byte arrived. A device that fails is offered again (the whole file, as
// one new job) while the operator at the console answers Retry.
bool CopyCommand::CopyFile(const char* source, const char* destination) {
  DosResult opened = files_.Open(source, open_mode::kRead);
  if (!opened.ok()) {
    std::uint16_t cause = Cause(opened);
    if (cause == dos::kFileNotFound || cause == dos::kPathNotFound) {
      out_.Say(Text::kFileNotFound);
      out_.Say(source);
      out_.Say(Text::kNewLine);
    } else {
      out_.Say(Text::kUnableToRead);
      out_.Say(source);
      out_.SayReason(cause);
    }
    return false;
  }
  auto in = static_cast<std::uint16_t>(opened.value);

  bool device = IsDevice(destination);
  if (!device && SameFile(source, destination)) {
    (void)files_.Close(in);
    out_.Say(Text::kOntoItself);
    return false;
  }
  DosResult info = files_.GetDeviceInfo(in);
  text_source_ = info.ok() && (info.value & device_info::kCharacterDevice) != 0;
  text_after_command_ =
      text_source_ && (info.value & device_info::kConsoleInput) != 0 && !StdinIsConsole(files_);
  text_sent_ = false;
  // The largest number of whole sectors that is a power of two: every
  // request then starts where the one before ended on a boundary of that
  // size, which a host's page cache takes faster than one that ends inside
  // a page (50 MB to a file: about 25 ms in requests of 32 KB, 29 ms in
  // requests of FE00h bytes).
  const FreeMemory free = machine_.system.ProgramFreeMemory();
  buffer_ = free.size > kBlock ? free.data : block_;
  buffer_size_ = kBlock;
  while (buffer_ != block_ && buffer_size_ <= free.size / 2) {
    buffer_size_ = static_cast<std::uint16_t>(buffer_size_ * 2);
  }
  if (text_source_) {
    const Take taken = TakeText(in, source);
    if (taken == Take::kBreak || taken == Take::kFailed) {
      (void)files_.Close(in);
      return false;
    }
    text_more_ = taken == Take::kFull;
  }
  End end = CopyOnce(in, source, destination, device);
  while (end == End::kDeviceFault && StdinIsConsole(files_) && AskRetry()) {
    // A text is sent again from what was taken, a file from its start.
    if (text_source_ ? text_sent_ : !files_.Seek(in, 0, SeekFrom::kStart).ok()) {
      end = End::kFailed;
      break;
    }
    end = CopyOnce(in, source, destination, device);
  }
  (void)files_.Close(in);
  return end == End::kCopied;
}

// One pass: opens the destination, moves the bytes, closes it.
CopyCommand::End CopyCommand::CopyOnce(std::uint16_t in, const char* source,
                                       const char* destination, bool device) {
  DosResult made = device ? OpenDevice(destination) : files_.Create(destination, 0);
  if (!made.ok()) {
    FailedWrite(destination, Cause(made), device);
    return device ? End::kDeviceFault : End::kFailed;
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

  End end = Pump(in, out, source, destination, device);
  DosResult closed = files_.Close(out);
  if (end == End::kCopied && !closed.ok()) {
    // The device's end of the job (a printer that did not take it all).
    FailedWrite(destination, Cause(closed), device);
    end = device ? End::kDeviceFault : End::kFailed;
  }
  return end;
}

// Asks the operator at the console whether to try the device again.
bool CopyCommand::AskRetry() {
  out_.Say(Text::kRetryOrAbort);
  for (;;) {
    KeyCode key = machine_.keyboard.ReadKey(false);
    auto c = static_cast<char>(DosUpper(static_cast<char>(key & 0xFF)));
    if (c == 'R') {
      out_.Say(Text::kRetry);
      return true;
    }
    if (c == 'A' || key == kCtrlBreakKey || c == 3) {
      out_.Say(Text::kAbort);
      return false;
    }
  }
}

// Whether `name` is a character device, asked as a DOS program asks: it is
// opened for reading by its bare name and its information word says. A name
// that does not open is no device (a device always opens); a fault met on
// the way is the creation's to report.
bool CopyCommand::IsDevice(const char* name) {
  char bare[kMaxPath];
  BareName(name, bare);
  const DosResult opened = files_.Open(bare, open_mode::kRead);
  if (!opened.ok()) {
    CriticalError fault;
    (void)faults_.Take(&fault);
    return false;
  }
  const auto handle = static_cast<std::uint16_t>(opened.value);
  const DosResult info = files_.GetDeviceInfo(handle);
  (void)files_.Close(handle);
  return info.ok() && (info.value & device_info::kCharacterDevice) != 0;
}

// Opens a device for writing by its bare name; the name as typed stays for
// the messages.
DosResult CopyCommand::OpenDevice(const char* name) {
  char bare[kMaxPath];
  BareName(name, bare);
  return files_.Open(bare, open_mode::kWrite);
}

// Takes the text of the device source `in` into block_: one byte a read,
// so that nothing after its end is taken from an input that goes on (the
// next commands of redirected input).
CopyCommand::Take CopyCommand::TakeText(std::uint16_t in, const char* source) {
  text_length_ = 0;
  while (text_length_ < kBlock) {
    Byte b = 0;
    DosResult got = files_.Read(in, &b, 1);
    if (!got.ok()) {
      std::uint16_t cause = Cause(got);
      out_.Say(Text::kUnableToRead);
      out_.Say(source);
      out_.SayReason(cause);
      return Take::kFailed;
    }
    if (got.value == 0) return Take::kEnd;
    if (text_after_command_) {
      // The second half of the COPY line's own CR LF is no byte of the text.
      const bool owed = input_after_cr_ && b == kLf && text_length_ == 0 && !text_sent_;
      input_after_cr_ = b == kCr;
      if (owed) continue;
    }
    if (b == kCtrlC) {
      broken_ = true;
      return Take::kBreak;
    }
    if (b == kCtrlZ) {
      // At the console the line that Ctrl-Z ended is handed out whole: the
      // rest of it, up to the Enter, goes with it.
      if (StdinIsConsole(files_)) {
        while (files_.Read(in, &b, 1).value == 1 && b != kLf) {
        }
      }
      return Take::kEnd;
    }
    block_[text_length_++] = b;
  }
  return Take::kFull;
}

// The read-write loop of COPY.
CopyCommand::End CopyCommand::Pump(std::uint16_t in, std::uint16_t out, const char* source,
                                   const char* destination, bool device) {
  while (text_source_) {
    if (const End end = Put(out, block_, text_length_, destination, device); end != End::kCopied) {
      return end;
    }
    if (!text_more_) return End::kCopied;
    text_sent_ = true;
    const Take taken = TakeText(in, source);
    if (taken == Take::kBreak || taken == Take::kFailed) return End::kFailed;
    text_more_ = taken == Take::kFull;
  }
  for (;;) {
    DosResult got = files_.Read(in, buffer_, buffer_size_);
    if (!got.ok()) {
      std::uint16_t cause = Cause(got);
      out_.Say(Text::kUnableToRead);
      out_.Say(source);
      out_.SayReason(cause);
      return End::kFailed;
    }
    if (got.value == 0) return End::kCopied;
    const auto count = static_cast<std::uint16_t>(got.value);
    if (const End end = Put(out, buffer_, count, destination, device); end != End::kCopied) {
      return end;
    }
  }
}

// One write of `count` bytes to the destination: kCopied when all were
// taken, else the end that the failure makes, told.
CopyCommand::End CopyCommand::Put(std::uint16_t out, const Byte* bytes, std::uint16_t count,
                                  const char* destination, bool device) {
  DosResult put = files_.Write(out, bytes, count);
  if (!put.ok()) {
    FailedWrite(destination, Cause(put), device);
    return device ? End::kDeviceFault : End::kFailed;
  }
  if (put.value >= count) return End::kCopied;
  // A short count is no error code: a full disk, or a device that took no
  // more.
  if (device) {
    FailedWrite(destination, dos::kWriteFault, device);
    return End::kDeviceFault;
  }
  out_.Say(Text::kUnableToWrite);
  out_.Say(destination);
  out_.Say(Text::kReasonSeparator);
  out_.Say(Text::kDiskFull);
  out_.Say(Text::kNewLine);
  return End::kFailed;
}

// "Unable to write to NAME - reason", and for a device the system's own
// account of the fault, told on standard error when it gives one.
void CopyCommand::FailedWrite(const char* destination, std::uint16_t cause, bool device) {
  out_.Say(Text::kUnableToWrite);
  out_.Say(destination);
  out_.SayReason(cause);
  if (device) files_.TellDeviceFault();
}

// The full upper-case form of a disk path ("D:\DIR\NAME"), relative paths
// taken from the current directory of their drive, so that two spellings of
// one file compare equal. Leaves "." and ".." as they are.
void CopyCommand::Qualify(const char* name, char (&full)[2 * kMaxPath]) {
  std::size_t n = 0;
  std::uint8_t drive = files_.CurrentDrive();
  if (name[0] != '\0' && name[1] == ':') {
    drive = static_cast<std::uint8_t>(DosUpper(name[0]) - 'A');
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
  for (std::size_t i = 0; i < n; ++i) full[i] = DosUpper(full[i]);
}

// Whether `a` and `b` are one file, asked as DOS's own COPY asks: by their
// canonical names (function 60h), which the system gives every name of one
// file alike (another spelling, "." and "..", a name folded to 8.3, and on
// a redirected drive such as the host's a link or another drive on the
// same folder). Where the system has no such function (DOS 2 refuses it,
// or answers without a name) the names' full forms are compared.
bool CopyCommand::SameFile(const char* a, const char* b) {
  char true_a[kMaxPath];
  char true_b[kMaxPath];
  true_a[0] = '\0';
  const DosResult named_a = files_.TrueName(a, true_a);
  if (named_a.ok() && true_a[0] != '\0') {
    const DosResult named_b = files_.TrueName(b, true_b);
    return named_b.ok() && EqualNoCase(true_a, Length(true_a), true_b);
  }
  char full_a[2 * kMaxPath];
  char full_b[2 * kMaxPath];
  Qualify(a, full_a);
  Qualify(b, full_b);
  return EqualNoCase(full_a, Length(full_a), full_b);
}

}  // namespace kelm::command
