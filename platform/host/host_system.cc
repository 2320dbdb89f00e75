// DOS system requests on the host; see host_system.h.
#include "platform/host/host_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/common/fcb_parse.h"
#include "platform/host/host_errors.h"

namespace kelm::host {
namespace {

constexpr Byte kCr = 13;
constexpr std::size_t kMaxTailText = 127;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::uint16_t Paragraphs(std::size_t bytes) {
  return static_cast<std::uint16_t>((bytes + 15) / 16);
}

// The vectors as the system holds them before the program changes any: the
// system's own handlers, at addresses of its own.
constexpr FarPtr SystemVector(std::uint8_t vector) {
  return MakeFarPtr(0x0070, static_cast<std::uint16_t>(0x0100 + 4 * vector));
}

}  // namespace

bool ParseDosVersion(const char* text, DosVersion* version) {
  if (text == nullptr) return false;
  const char* p = text;
  int major = 0;
  int digits = 0;
  while (IsDigit(*p) && digits < 3) {
    major = major * 10 + (*p++ - '0');
    ++digits;
  }
  if (digits == 0 || digits > 2 || *p++ != '.') return false;
  int minor = 0;
  digits = 0;
  while (IsDigit(*p) && digits < 3) {
    minor = minor * 10 + (*p++ - '0');
    ++digits;
  }
  if (digits == 0 || digits > 2 || *p != '\0') return false;
  if (digits == 1) minor *= 10;  // "3.3" reads as 3.30
  version->major = static_cast<std::uint8_t>(major);
  version->minor = static_cast<std::uint8_t>(minor);
  return true;
}

std::vector<Byte> BuildEnvironmentBlock(const char* const* environment) {
  std::vector<Byte> block;
  if (environment != nullptr) {
    for (const char* const* entry = environment; *entry != nullptr; ++entry) {
      const char* text = *entry;
      const char* equals = std::strchr(text, '=');
      if (equals == nullptr || equals == text) continue;
      const std::size_t length = std::strlen(text);
      // The entry, its zero, and the block's final zero must fit.
      if (block.size() + length + 2 > kMaxEnvironmentBytes) continue;
      block.insert(block.end(), text, text + length);
      block.push_back(0);
    }
  }
  if (block.empty()) block.push_back(0);  // an empty block: two zero bytes
  block.push_back(0);
  return block;
}

std::vector<Byte> BuildCommandTail(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text.push_back(' ');
    text += argument;
  }
  if (text.size() > kMaxTailText) text.resize(kMaxTailText);
  std::vector<Byte> tail(text.size() + 2);
  tail[0] = static_cast<Byte>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) tail[i + 1] = static_cast<Byte>(text[i]);
  tail[text.size() + 1] = kCr;
  return tail;
}

HostSystem::HostSystem(HostSystemSettings settings, ConsoleLink& console)
    : settings_(std::move(settings)),
      console_(console),
      environment_(BuildEnvironmentBlock(settings_.environment)),
      command_tail_(BuildCommandTail(settings_.arguments)),
      arena_(Paragraphs(environment_.size()), 0) {
  stdout_is_console_ = console_.IsConsole(1);
  stdin_is_console_ = console_.IsConsole(0);
  for (int vector = 0; vector < 256; ++vector) {
    vectors_[vector] = SystemVector(static_cast<std::uint8_t>(vector));
  }
}

DosVersion HostSystem::Version() { return settings_.version; }

DosResult HostSystem::ResizeProgramMemory(std::uint16_t paragraphs) {
  return arena_.ResizeProgram(paragraphs);
}

std::uint16_t HostSystem::ProgramMemory() { return arena_.ProgramParagraphs(); }

Environment HostSystem::GetEnvironment() {
  return Environment{environment_.data(), static_cast<std::uint16_t>(environment_.size())};
}

const Byte* HostSystem::CommandTail() { return command_tail_.data(); }

bool HostSystem::GetBreakCheck() { return break_check_; }
void HostSystem::SetBreakCheck(bool on) { break_check_ = on; }

FarPtr HostSystem::GetVector(std::uint8_t vector) { return vectors_[vector]; }
void HostSystem::SetVector(std::uint8_t vector, FarPtr handler) { vectors_[vector] = handler; }

FarPtr HostSystem::EntryOf(std::uint8_t vector) const {
  // In the program's code, just above its program segment prefix.
  return MakeFarPtr(static_cast<std::uint16_t>(arena_.ProgramSegment() + 0x10),
                    static_cast<std::uint16_t>(0x0010 + 8 * vector));
}

FarPtr HostSystem::HandlerEntry(std::uint8_t vector) { return EntryOf(vector); }

void HostSystem::SetProgramHandlers(ProgramHandlers* handlers) { handlers_ = handlers; }

ProgramHandlers* HostSystem::TrapHandlers(std::uint8_t vector) const {
  if (handlers_ == nullptr) return nullptr;
  return vectors_[vector] == EntryOf(vector) ? handlers_ : nullptr;
}

void HostSystem::RaiseCriticalError(const CriticalError& fault) {
  if (ProgramHandlers* handlers = TrapHandlers(kCriticalErrorVector)) {
    handlers->CriticalErrorTrap(fault);
  }
}

void HostSystem::ServiceSignals() {
  if (signal_service_) signal_service_();
}

void HostSystem::FlushOutput() {
  if (output_flush_) output_flush_();
}

void HostSystem::EndForSignal(int signal) {
  if (handlers_ != nullptr) handlers_->EndRequest(signal);
  Terminate(static_cast<std::uint8_t>(128 + signal));
}

void HostSystem::ConsoleOutput(Byte character) {
  FlushOutput();
  if (stdout_is_console_) {
    console_.Teletype(character);
    return;
  }
  while (write(STDOUT_FILENO, &character, 1) < 0 && errno == EINTR) {
  }
}

void HostSystem::FlushKeyboard() { console_.FlushKeys(); }

Byte HostSystem::FlushAndReadKey() {
  FlushOutput();
  console_.FlushKeys();
  if (stdin_is_console_) return static_cast<Byte>(console_.ReadKey() & 0xFF);
  ServiceSignals();  // a signal that came before the wait is acted on now
  Byte byte = 0;
  while (true) {
    (void)console_.WaitForInput(STDIN_FILENO, false);
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) {
      ServiceSignals();
      continue;
    }
    return 0;  // the end of the input (or a failed read): no key will come
  }
}

void HostSystem::Delay(std::uint16_t milliseconds) {
  FlushOutput();
  console_.ShowScreen();
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Byte HostSystem::ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) {
  std::uint32_t valid_drives = 0;
  for (std::uint8_t drive = 0; drive < 26; ++drive) {
    if (settings_.drives.Mapped(drive)) valid_drives |= 1u << drive;
  }
  return kelm::ParseFilename(text, options, fcb, valid_drives);
}

DosResult HostSystem::Exec(const char* path, const ExecParameters& parameters) {
  DosResult result;
  // The program as the message names it: by its setting when COMSPEC names it.
  std::string named = path;
  for (std::size_t i = 0; i < environment_.size() && environment_[i] != 0;) {
    const char* entry = reinterpret_cast<const char*>(environment_.data() + i);
    if (std::strncmp(entry, "COMSPEC=", 8) == 0 && std::strcmp(entry + 8, path) == 0) {
      named = entry;
      break;
    }
    i += std::strlen(entry) + 1;
  }
  std::string host_path;  // once the program's host file is known
  auto fail = [&](const DosFailure& failure, const std::string& reason) {
    NoteHostReason(named + ": " + reason);
    if (failure.critical) RaiseCriticalError(failure.fault);
    result.error = failure.error;
    return result;
  };
  auto fail_errno = [&](int host_errno, HostWhere where, std::uint8_t drive) {
    HostErrorContext context;
    context.op = HostOp::kExec;
    context.where = where;
    context.drive = drive;
    return fail(MapHostError(host_errno, context),
                (host_path.empty() ? settings_.drives.Describe(drive) : host_path) + ": " +
                    std::strerror(host_errno));
  };

  // The child's environment: a copy of the program's own.
  if (parameters.environment != 0 && parameters.environment != arena_.EnvironmentSegment()) {
    result.error = dos::kBadEnvironment;
    return result;
  }
  // The child's blocks, as DOS makes them before it loads the program: a
  // copy of the environment and the largest free block for the program.
  // They are given back when the child has ended (or failed to start).
  const DosResult environment_block = arena_.Allocate(Paragraphs(environment_.size()));
  if (!environment_block.ok()) {
    result.error = environment_block.error;
    return result;
  }
  const DosResult program_block = arena_.AllocateLargest(kChildProgramParagraphs);
  if (!program_block.ok()) {
    (void)arena_.Free(static_cast<std::uint16_t>(environment_block.value));
    result.error = program_block.error;
    return result;
  }
  struct ChildBlocks {
    MemoryArena& arena;
    std::uint16_t environment;
    std::uint16_t program;
    ~ChildBlocks() {
      (void)arena.Free(program);
      (void)arena.Free(environment);
    }
  } child_blocks{arena_, static_cast<std::uint16_t>(environment_block.value),
                 static_cast<std::uint16_t>(program_block.value)};

  DosPath dos_path;
  if (const std::uint16_t error = ParseDosPath(path, 2, &dos_path); error != 0) {
    NoteHostReason(named + ": not a DOS path");
    result.error = error;
    return result;
  }
  if (dos_path.device != DeviceName::kNone) {
    return fail(MapHostError(EACCES, HostErrorContext{HostOp::kExec}), "names a device");
  }
  ResolvedPath resolved;
  if (std::optional<DosFailure> failure =
          Resolve(settings_.drives, dos_path, HostOp::kExec, &resolved)) {
    return fail(*failure, !failure->reason.empty()
                              ? failure->reason
                              : "no such folder on " + settings_.drives.Describe(dos_path.drive));
  }
  host_path = resolved.host_path;
  const std::uint8_t drive = dos_path.drive;
  if (!resolved.exists) {
    close(resolved.root_fd);
    return fail_errno(ENOENT, HostWhere::kLeaf, drive);
  }
  // The directories lie inside the drive; the program file itself may be a
  // link to a host program anywhere (as kelm links its command interpreter).
  const std::size_t slash = resolved.relative.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : resolved.relative.substr(0, slash);
  const int directory_fd = OpenBeneath(resolved.root_fd, directory, O_PATH | O_DIRECTORY);
  const int saved = errno;
  close(resolved.root_fd);
  if (directory_fd < 0) return fail_errno(saved, HostWhere::kDirectory, drive);
  struct stat info;
  const int status = fstatat(directory_fd, resolved.leaf.c_str(), &info, 0);
  const int stat_errno = errno;
  close(directory_fd);
  if (status != 0) return fail_errno(stat_errno, HostWhere::kLeaf, drive);
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) {
    HostErrorContext context;
    context.op = HostOp::kExec;
    context.drive = drive;
    return fail(MapHostError(EACCES, context), host_path + ": not an executable file");
  }

  // argv: the program, then the tail's text as one argument when there is one.
  std::string tail_text;
  if (parameters.command_tail != nullptr) {
    const std::size_t count =
        parameters.command_tail[0] > kMaxTailText ? kMaxTailText : parameters.command_tail[0];
    tail_text.assign(reinterpret_cast<const char*>(parameters.command_tail + 1), count);
    const std::size_t end = tail_text.find('\0');
    if (end != std::string::npos) tail_text.resize(end);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(resolved.host_path.c_str()));
  if (!tail_text.empty()) argv.push_back(tail_text.data());
  argv.push_back(nullptr);
  // The child's host environment is this process's own, whole: the host
  // settings (KELM_DRIVE_*, KELM_LPT1, the data homes) reach it even where
  // the DOS block, limited to 32 KB, dropped them. The child builds its DOS
  // block from it by the same rule, so that block is the copy of this one
  // that DOS would give.
  std::vector<char*> envp;
  if (settings_.environment != nullptr) {
    for (const char* const* entry = settings_.environment; *entry != nullptr; ++entry) {
      envp.push_back(const_cast<char*>(*entry));
    }
  }
  envp.push_back(nullptr);

  // The child gets default signal handling and an empty mask, whatever this
  // process ignores or blocks. Every signal is named: the child then sets
  // each once, where it would otherwise first ask for each one not named
  // (twice the calls, made while this process waits for the child's exec).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The child writes to the same standard output, after what came before.
  FlushOutput();
  // While the child runs the terminal is its own, and a Ctrl-C or Ctrl-\ at
  // the terminal is the child's alone (as system() does).
  console_.SuspendForChild();
  in_child_ = 1;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int;
  struct sigaction old_quit;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t child = -1;
  const int spawn_error = posix_spawn(&child, resolved.host_path.c_str(), nullptr, &attributes,
                                      argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  int wait_status = 0;
  if (spawn_error == 0) {
    child_pid_ = child;
    // An end signal that came before the child could be told of it.
    if (const int signal = end_signal_; signal != 0) kill(child, signal);
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  in_child_ = 0;
  child_pid_ = 0;
  console_.ResumeAfterChild();
  if (after_child_) after_child_();

  if (spawn_error != 0) return fail_errno(spawn_error, HostWhere::kLeaf, drive);
  if (WIFEXITED(wait_status)) {
    child_return_code_ = static_cast<std::uint16_t>(WEXITSTATUS(wait_status) & 0xFF);
  } else if (WIFSIGNALED(wait_status)) {
    child_return_code_ = static_cast<std::uint16_t>((128 + WTERMSIG(wait_status)) & 0xFF);
  }
  return result;
}

std::uint16_t HostSystem::ChildReturnCode() { return child_return_code_; }

void HostSystem::NoteEndSignal(int signal) {
  end_signal_ = signal;
  if (in_child_ != 0 && child_pid_ > 0) kill(static_cast<pid_t>(child_pid_), signal);
}

void HostSystem::Terminate(std::uint8_t status) {
  // Asked to end by a signal (while a child ran, say) and ending before the
  // request was acted on: the status says so.
  if (const int signal = end_signal_; signal != 0 && status < 128) {
    status = static_cast<std::uint8_t>(128 + signal);
  }
  FlushOutput();
  console_.Shutdown();
  std::fflush(nullptr);
  if (status != 0 && !host_reason_.empty()) {
    const std::string line =
        std::string(program_invocation_short_name) + ": " + host_reason_ + "\n";
    while (write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
  }
  std::exit(status);
}

void HostSystem::TerminateDos1() { Terminate(0); }

}  // namespace kelm::host
