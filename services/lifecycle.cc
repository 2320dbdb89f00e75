// The program's lifecycle: the start, the hand-off of a command line to the
// command interpreter, and the ends.
#include "services/lifecycle.h"

#include "services/error_catalogue.h"
#include "services/fault_report.h"

namespace kelm {
namespace {

constexpr std::uint8_t kVectors[3] = {kDivideVector, kOverflowVector, kCriticalErrorVector};
constexpr std::size_t kMaxCommand = 124;
constexpr char kComspecEntry[] = "COMSPEC=";
constexpr char kDefaultInterpreter[] = "\\COMMAND.COM";

// The paragraphs that the program's block keeps: on a machine that loaded
// the program's image (a .COM on DOS, whose one segment holds code, data
// and stack), that image; elsewhere the layout's figure.
std::uint16_t Kept(System& system, std::uint16_t layout) {
  const std::uint16_t image = system.ImageParagraphs();
  return image != 0 ? image : layout;
}

}  // namespace

void Lifecycle::ResizeFailed(std::uint16_t dos_error) {
  report_.Fatal(dos_error == dos::kArenaTrashed ? Unnumbered::kDosMemoryArenaError
                                                : Unnumbered::kFarHeapCorrupt);
}

void Lifecycle::TakeOverVectors() {
  for (int i = 0; i < 3; ++i) {
    saved_.vectors[i] = machine_.system.GetVector(kVectors[i]);
    machine_.system.SetVector(kVectors[i], machine_.system.HandlerEntry(kVectors[i]));
  }
}

void Lifecycle::GiveBackVectors() {
  for (int i = 0; i < 3; ++i) machine_.system.SetVector(kVectors[i], saved_.vectors[i]);
}

void Lifecycle::GiveBack() {
  screen_.GiveBack();
  if (break_taken_) machine_.system.SetBreakCheck(saved_.break_check);
  if (vectors_taken_) GiveBackVectors();
}

void Lifecycle::Start() {
  // 1. The system's version; DOS 1 ends at once, silently.
  version_ = machine_.system.Version();
  if (version_.major < 2) {
    machine_.system.TerminateDos1();
    __builtin_unreachable();
  }
  files_.SetDosMajor(version_.major);

  // 2. The program's image and its one data area; the rest of the
  // allocation goes back to the system.
  program_paragraphs_ = Kept(machine_.system, kCodeParagraphs + kDataParagraphs);
  const DosResult image = machine_.system.ResizeProgramMemory(program_paragraphs_);
  if (!image.ok()) {
    if (image.error == dos::kNotEnoughMemory) report_.Fatal(Unnumbered::kStartupOutOfMemory);
    ResizeFailed(image.error);
  }

  // 3. The environment, from the program segment prefix.
  environment_ = machine_.system.GetEnvironment();

  // 4.
  if (version_.major == 2 && version_.minor < 10) report_.Fatal(Unnumbered::kRequiresDos210);

  // 5. The handlers for the arithmetic traps and the critical error.
  machine_.system.SetProgramHandlers(&report_);
  TakeOverVectors();
  vectors_taken_ = true;

  // 6. The display as found.
  screen_.TakeOver();
  saved_.display = screen_.found_state();
  saved_.cursor = screen_.found_cursor();

  // 7. The data area has room above the stack by its fixed layout. The DOS
  // build, whose stack lies at the end of the image that DOS loaded, checks
  // the block for it first of all, before any of the program can run
  // (platform/dos/start.S), and reports "Out of memory" there.

  // 8. The largest block: FFFFh paragraphs must be refused, then the size
  // the system reports is asked for.
  const DosResult all = machine_.system.ResizeProgramMemory(0xFFFF);
  if (all.ok()) report_.Fatal(Unnumbered::kDosMemoryArenaError);
  if (all.error != dos::kNotEnoughMemory) ResizeFailed(all.error);
  const std::uint16_t largest = static_cast<std::uint16_t>(all.value);
  const DosResult grown = machine_.system.ResizeProgramMemory(largest);
  if (!grown.ok()) {
    if (grown.error == dos::kNotEnoughMemory) report_.Fatal(Unnumbered::kDosMemoryArenaError);
    ResizeFailed(grown.error);
  }
  program_paragraphs_ = largest;

  // 9. The redirection marks.
  const DosResult out = machine_.files.GetDeviceInfo(kStdOut);
  const DosResult in = machine_.files.GetDeviceInfo(kStdIn);
  output_redirected_ = !(out.ok() && (out.value & device_info::kCharacterDevice) != 0 &&
                         (out.value & device_info::kConsoleOutput) != 0);
  input_redirected_ = !(in.ok() && (in.value & device_info::kCharacterDevice) != 0 &&
                        (in.value & device_info::kConsoleInput) != 0);
  screen_.SetStandardOutputMode(output_redirected_,
                                out.ok() && (out.value & device_info::kCharacterDevice) == 0);
  editor_.SetRedirection(input_redirected_, output_redirected_);

  // 10. Ctrl-Break checking off for the run.
  saved_.break_check = machine_.system.GetBreakCheck();
  machine_.system.SetBreakCheck(false);
  break_taken_ = true;

  // 11. The text storage lives in fixed-capacity texts: nothing to set up.
  // 12., running the program, is the facade's (Services::Start).
}

namespace {

// The command tail for `command`: count, "/C " and the command, CR; the
// count 0 and CR for an empty command.
void BuildInterpreterTail(const Text& command, Byte (&tail)[129]) {
  std::size_t n = 1;
  if (!command.empty()) {
    tail[n++] = '/';
    tail[n++] = 'C';
    tail[n++] = ' ';
    for (std::size_t i = 0; i < command.size(); ++i) tail[n++] = command[i];
  }
  tail[0] = static_cast<Byte>(n - 1);
  tail[n] = '\r';
}

}  // namespace

// The interpreter: the first entry that begins with exactly "COMSPEC=",
// else the default. The block is read in place, however long it is.
void Lifecycle::FindInterpreter(char (&path)[256]) const {
  const std::size_t size = environment_.size;
  std::size_t at = 0;
  while (at < size && EnvironmentByte(at) != 0) {
    std::size_t length = 0;
    while (at + length < size && EnvironmentByte(at + length) != 0) ++length;
    bool match = length >= 8;
    for (std::size_t i = 0; match && i < 8; ++i)
      match = EnvironmentByte(at + i) == static_cast<Byte>(kComspecEntry[i]);
    if (match) {
      std::size_t n = length - 8;
      if (n >= sizeof path) n = sizeof path - 1;
      for (std::size_t i = 0; i < n; ++i) path[i] = static_cast<char>(EnvironmentByte(at + 8 + i));
      path[n] = '\0';
      return;
    }
    at += length + 1;
  }
  for (std::size_t i = 0; i < sizeof kDefaultInterpreter; ++i) path[i] = kDefaultInterpreter[i];
}

// A byte of the environment: from the block the system handed over, or,
// where it hands over none (DOS itself), read in place in its segment.
Byte Lifecycle::EnvironmentByte(std::size_t offset) const {
  if (environment_.data != nullptr) return environment_.data[offset];
  return machine_.system.EnvironmentByte(static_cast<std::uint16_t>(offset));
}

// The machine given back for the child: memory down to the data in use,
// the Ctrl-Break setting, the vectors.
void Lifecycle::GiveMachineToChild() {
  const std::uint16_t in_use = Kept(machine_.system, kCodeParagraphs + kDataInUseParagraphs);
  saved_.released_paragraphs =
      program_paragraphs_ > in_use ? static_cast<std::uint16_t>(program_paragraphs_ - in_use) : 0;
  const DosResult shrunk = machine_.system.ResizeProgramMemory(
      static_cast<std::uint16_t>(program_paragraphs_ - saved_.released_paragraphs));
  if (!shrunk.ok()) ResizeFailed(shrunk.error);
  program_paragraphs_ =
      static_cast<std::uint16_t>(program_paragraphs_ - saved_.released_paragraphs);
  machine_.system.SetBreakCheck(saved_.break_check);
  GiveBackVectors();
}

// The machine taken over again after the child, whatever its result: the
// screen, the vectors, the Ctrl-Break setting as the child left it, then
// the memory.
void Lifecycle::TakeMachineFromChild() {
  screen_.TakeBackFromChild();
  TakeOverVectors();
  saved_.break_check = machine_.system.GetBreakCheck();
  machine_.system.SetBreakCheck(false);
  RegainReleasedMemory();
}

// The paragraphs released for the child, or as many as DOS offers.
void Lifecycle::RegainReleasedMemory() {
  const std::uint16_t wanted =
      static_cast<std::uint16_t>(program_paragraphs_ + saved_.released_paragraphs);
  const DosResult regained = machine_.system.ResizeProgramMemory(wanted);
  if (regained.ok()) {
    program_paragraphs_ = wanted;
  } else if (regained.error == dos::kNotEnoughMemory) {
    const std::uint16_t offered = static_cast<std::uint16_t>(regained.value);
    const DosResult fallback = machine_.system.ResizeProgramMemory(offered);
    if (!fallback.ok()) {
      if (fallback.error == dos::kNotEnoughMemory) report_.Fatal(error::kOutOfMemory);
      ResizeFailed(fallback.error);
    }
    program_paragraphs_ = offered;
  } else {
    ResizeFailed(regained.error);
  }
  saved_.released_paragraphs = 0;
}

std::uint8_t Lifecycle::RunCommand(const Text& command) {
  if (command.size() > kMaxCommand) report_.Fatal(error::kIllegalFunctionCall);
  Byte tail[129] = {};
  BuildInterpreterTail(command, tail);
  char path[256] = {};
  FindInterpreter(path);

  GiveMachineToChild();
  // The cursor, in its normal shape, for the child.
  screen_.ShowNormalCursor();
  // The two file control blocks, each parse going on where the last one
  // stopped.
  Byte fcb1[kFcbSize] = {};
  Byte fcb2[kFcbSize] = {};
  const Byte* cursor = command.empty() ? &tail[0] : &tail[4];
  const Byte first = machine_.system.ParseFilename(&cursor, 0x01, fcb1);
  const Byte second = machine_.system.ParseFilename(&cursor, first, fcb1);
  (void)machine_.system.ParseFilename(&cursor, second, fcb2);

  ExecParameters parameters;
  parameters.environment = 0;
  parameters.command_tail = tail;
  parameters.fcb1 = fcb1;
  parameters.fcb2 = fcb2;
  const DosResult result = machine_.system.Exec(path, parameters);
  TakeMachineFromChild();

  if (!result.ok()) {
    report_.Fatal(result.error == dos::kNotEnoughMemory ? error::kOutOfMemory
                                                        : error::kIllegalFunctionCall);
  }
  return static_cast<std::uint8_t>(machine_.system.ChildReturnCode() & 0xFF);
}

void Lifecycle::Exit(std::uint8_t status) {
  machine_.system.Terminate(status);
  __builtin_unreachable();
}

void Lifecycle::End(std::uint8_t status) {
  report_.RaiseIfFailed(files_.CloseAll());
  GiveBack();
  Exit(status);
}

void Lifecycle::EndWithoutReport(std::uint8_t status) {
  // A close that fails drops its file, so each attempt closes more.
  for (int attempts = 0; attempts < FileTable::kRecords && files_.CloseAll() != 0; ++attempts) {
  }
  GiveBack();
  Exit(status);
}

}  // namespace kelm
