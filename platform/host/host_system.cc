// DOS system requests on the host; see host_system.h.
#include "platform/host/host_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/common/dos_path.h"
#include "platform/common/fcb_parse.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_files.h"
#include "platform/host/process/program_name.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {
namespace {

// The DOS block of the host's environment; `left_out` is set to the name of
// an entry the block had no room for: COMSPEC if it is one, else the first.
std::vector<Byte> EnvironmentBlockOf(const char* const* environment, std::string* left_out) {
  static Byte block[kMaxEnvironmentBytes];
  const char* first_left_out = nullptr;
  const std::size_t size = BuildEnvironmentBlock(environment, block, &first_left_out);
  left_out->clear();
  if (first_left_out == nullptr) return std::vector<Byte>(block, block + size);
  const char* named = first_left_out;
  bool comspec_kept = false;
  for (std::size_t i = 0; i < size && block[i] != 0;) {
    const char* entry = reinterpret_cast<const char*>(block + i);
    if (std::strncmp(entry, "COMSPEC=", 8) == 0) comspec_kept = true;
    i += std::strlen(entry) + 1;
  }
  for (const char* const* entry = environment; !comspec_kept && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "COMSPEC=", 8) == 0) {
      named = *entry;
      break;
    }
  }
  left_out->assign(named, std::strchr(named, '='));
  return std::vector<Byte>(block, block + size);
}

std::vector<Byte> CommandTailOf(const std::vector<std::string>& arguments) {
  std::vector<const char*> list;
  for (const std::string& argument : arguments) list.push_back(argument.c_str());
  list.push_back(nullptr);
  Byte tail[kCommandTailBytes];
  const std::size_t size = BuildCommandTail(list.data(), tail);
  return std::vector<Byte>(tail, tail + size);
}

// The text of a tail given to load-and-execute, for the child's argument:
// up to the count (which ChildCommandTail has bounded) or a zero byte, which
// no host argument can hold.
std::string TailText(const Byte* tail) {
  std::string text(reinterpret_cast<const char*>(tail + 1), tail[0]);
  const std::size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// What a child being started needs. It shares this process's memory until
// it runs its program (CLONE_VM | CLONE_VFORK, as posix_spawn does), so it
// reads these and reports a start that failed here.
struct ChildLaunch {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t parent = 0;
  int error = 0;  // the errno of a start that failed
};

// The child's side of RunChild, up to its program: async-signal-safe calls
// only. It starts with every signal blocked (this process's handlers must
// never run in it), gets default handling for each signal, and is set to
// have SIGTERM when this process ends, however it ends (SIGKILL, a crash, a
// signal it does not handle): the child then ends its waits and gives its
// job up as for any end request, and no job of a run that ended is printed
// after it. This process may already have ended before that was set (the
// signal would then never come): its pid is no longer the parent's, and the
// child does not start at all.
int StartChild(void* data) {
  ChildLaunch* start = static_cast<ChildLaunch*>(data);
  struct sigaction defaults;
  std::memset(&defaults, 0, sizeof defaults);
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) (void)sigaction(signal, &defaults, nullptr);
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    start->error = errno;
    _exit(127);
  }
  if (getppid() != start->parent) _exit(127);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  execve(start->path, start->argv, start->envp);
  start->error = errno;
  _exit(127);
}

// The stack the child runs StartChild on (until its program replaces it).
alignas(64) char g_child_stack[64 * 1024];

}  // namespace

HostSystem::HostSystem(HostSystemSettings settings, MachineServices& events, HostDrivers* drivers,
                       Files* files)
    : settings_(std::move(settings)),
      events_(events),
      drivers_(drivers),
      files_(files),
      environment_(EnvironmentBlockOf(settings_.environment, &left_out_)),
      command_tail_(CommandTailOf(settings_.arguments)),
      core_(events_, settings_.version, false, ParagraphsOf(environment_.size()), 0) {
  stdout_is_console_ = events_.IsConsole(1);
  stdin_is_console_ = events_.IsConsole(0);
}

DosVersion HostSystem::Version() { return core_.Version(); }

DosResult HostSystem::ResizeProgramMemory(std::uint16_t paragraphs) {
  return core_.ResizeProgramMemory(paragraphs);
}

std::uint16_t HostSystem::ProgramMemory() { return core_.ProgramMemory(); }

FreeMemory HostSystem::ProgramFreeMemory() {
  // No image is loaded: the whole block as it is now counts.
  const std::uint16_t size = core_.FreeBytes(0);
  if (size == 0) return FreeMemory{};
  // Made once, at the most a request takes, and never cleared: only what
  // a copy fills is touched.
  if (!free_memory_) free_memory_.reset(new Byte[kLargestBuffer]);
  return FreeMemory{free_memory_.get(), size};
}

Environment HostSystem::GetEnvironment() {
  return Environment{environment_.data(), static_cast<std::uint16_t>(environment_.size())};
}

const Byte* HostSystem::CommandTail() { return command_tail_.data(); }

bool HostSystem::GetBreakCheck() { return core_.BreakCheck(); }
void HostSystem::SetBreakCheck(bool on) { core_.SetBreakCheck(on); }

FarPtr HostSystem::GetVector(std::uint8_t vector) { return core_.GetVector(vector); }
void HostSystem::SetVector(std::uint8_t vector, FarPtr handler) {
  core_.SetVector(vector, handler);
}

FarPtr HostSystem::HandlerEntry(std::uint8_t vector) { return core_.HandlerEntry(vector); }

void HostSystem::SetProgramHandlers(ProgramHandlers* handlers) {
  core_.SetProgramHandlers(handlers);
}

void HostSystem::RaiseCriticalError(const CriticalError& fault) {
  (void)core_.RaiseCriticalError(fault);
}

void HostSystem::ServiceSignals() {
  if (signal_service_) signal_service_();
}

void HostSystem::FlushOutput() { events_.FlushOutput(); }

void HostSystem::GiveBackInput() {
  if (drivers_ != nullptr) drivers_->streams().GiveBackInput();
}

void HostSystem::EndForSignal(int signal) {
  if (ProgramHandlers* handlers = core_.CurrentHandlers()) handlers->EndRequest(signal);
  Terminate(static_cast<std::uint8_t>(128 + signal));
}

void HostSystem::ConsoleOutput(Byte character) {
  // Function 06h writes to standard output, handle 1; its failures go
  // unreported. Redirected, the byte joins what the standard streams hold
  // back: a line typed into a file's worth of input is echoed in large
  // writes, not one write a byte.
  if (files_ != nullptr) {
    (void)files_->Write(kStdOut, &character, 1);
    return;
  }
  FlushOutput();
  if (stdout_is_console_) {
    events_.Teletype(character);
    return;
  }
  while (write(STDOUT_FILENO, &character, 1) < 0 && errno == EINTR) {
  }
}

void HostSystem::FlushKeyboard() { events_.FlushKeys(); }

Byte HostSystem::FlushAndReadKey() {
  FlushOutput();
  events_.FlushKeys();
  // A redirected standard input gives its next byte as it is, read from
  // the descriptor once what was read ahead is given back, not through
  // the kernel's handle 0, whose reads adapt the host's line ends.
  if (stdin_is_console_) return DosSystemCore::ConsoleKeyCharacter(events_);
  GiveBackInput();
  ServiceSignals();  // a signal that came before the wait is acted on now
  Byte byte = 0;
  while (true) {
    (void)events_.WaitForInput(STDIN_FILENO, false);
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
  events_.ShowScreen();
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

int HostSystem::RunChild(const std::string& host_path, const std::string& tail_text,
                         const std::string& folders, std::uint16_t* status) {
  // argv: the program, then the tail's text as one argument when there is one.
  std::string argument = tail_text;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host_path.c_str()));
  if (!argument.empty()) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The child's host environment is this process's own, whole: the host
  // settings (KELM_DRIVE_*, KELM_LPT1, the data homes) reach it even where
  // the DOS block, limited to 32 KB, dropped them. The child builds its DOS
  // block from it by the same rule, so that block is the copy of this one
  // that DOS would give.
  // Only the drives' folders are this process's own: the child finds its
  // drives in the folders that this process has (HostDrive::FolderIdentities).
  std::vector<char*> envp;
  const std::string folders_prefix = std::string(kDriveFoldersEntry) + "=";
  if (settings_.environment != nullptr) {
    for (const char* const* entry = settings_.environment; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, folders_prefix.c_str(), folders_prefix.size()) == 0) continue;
      envp.push_back(const_cast<char*>(*entry));
    }
  }
  std::string folders_entry = folders_prefix + folders;
  envp.push_back(folders_entry.data());
  envp.push_back(nullptr);

  // The child writes to the same standard output, after what came before,
  // and reads standard input from where this program stopped.
  FlushOutput();
  GiveBackInput();
  // While the child runs the terminal is its own, and a Ctrl-C or Ctrl-\ at
  // the terminal is the child's alone (as system() does).
  events_.SuspendForChild();
  in_child_ = 1;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int;
  struct sigaction old_quit;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  // The child gets default signal handling and an empty mask, whatever this
  // process ignores or blocks, and ends with this process (StartChild).
  // Every signal stays blocked here until the child's pid is noted, so that
  // an end signal that comes meanwhile is passed on to it by its handler.
  sigset_t all;
  sigfillset(&all);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, &all, &mask);
  ChildLaunch start;
  start.path = host_path.c_str();
  start.argv = argv.data();
  start.envp = envp.data();
  start.parent = getpid();
  pid_t child = clone(StartChild, g_child_stack + sizeof g_child_stack,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int spawn_error = child < 0 ? errno : start.error;
  int wait_status = 0;
  if (child > 0 && spawn_error != 0) {
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  if (spawn_error == 0) {
    child_pid_ = child;
    // An end signal that came before the child could be told of it.
    if (const int signal = end_signal_; signal != 0) kill(child, signal);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (spawn_error == 0) {
    // Waited for without reaping first: until the child is reaped its pid
    // is not given to another process, so an end signal passed on meanwhile
    // never reaches a stranger.
    siginfo_t ended;
    while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    child_pid_ = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  in_child_ = 0;
  child_pid_ = 0;
  events_.ResumeAfterChild();
  events_.AfterChild();

  if (spawn_error != 0) return spawn_error;
  if (WIFEXITED(wait_status)) {
    *status = static_cast<std::uint16_t>(WEXITSTATUS(wait_status) & 0xFF);
  } else if (WIFSIGNALED(wait_status)) {
    *status = static_cast<std::uint16_t>((128 + WTERMSIG(wait_status)) & 0xFF);
  }
  return 0;
}

// The host's child runner: the program that the drive's look found, run as
// a host process (RunChild) until it ends.
class HostSystem::ChildProgram final : public ChildRunner {
 public:
  ChildProgram(HostSystem& system, HostDrive& drive, const std::string& named)
      : system_(system), drive_(drive), named_(named) {}

  DriverAnswer Run(const kelm::ChildStart& start) override {
    // The look is over: the child's own reasons are its own.
    system_.exec_named_.clear();
    const std::string host_path = drive_.ProgramPath(start.program);
    std::uint16_t status = 0;
    const int spawn_error = system_.RunChild(host_path, TailText(start.parameters->command_tail),
                                             drive_.FolderIdentities(), &status);
    if (spawn_error == 0) return Done(status);
    HostErrorContext context;
    context.op = HostOp::kExec;
    context.where = HostWhere::kLeaf;
    context.drive = start.program.drive;
    const DosFailure failure = MapHostError(spawn_error, context);
    system_.NoteHostReason(named_ + ": " + ShownValue(host_path) + ": " +
                           std::strerror(spawn_error));
    if (failure.critical) return Faulted(failure.fault);
    return Refused(failure.error, failure.extended == failure.error ? dos::kOk : failure.extended);
  }

 private:
  HostSystem& system_;
  HostDrive& drive_;
  const std::string& named_;
};

DosResult HostSystem::Exec(const char* path, const ExecParameters& parameters) {
  // The program as the messages name it: by its setting when COMSPEC names it.
  std::string named = ShownValue(path);
  for (std::size_t i = 0; i < environment_.size() && environment_[i] != 0;) {
    const char* entry = reinterpret_cast<const char*>(environment_.data() + i);
    if (std::strncmp(entry, "COMSPEC=", 8) == 0 && std::strcmp(entry + 8, path) == 0) {
      named = ShownValue(entry);
      break;
    }
    i += std::strlen(entry) + 1;
  }
  if (drivers_ == nullptr) return core_.Refuse(dos::kFileNotFound);
  DosKernel& kernel = drivers_->kernel();
  // Without its COMSPEC the program has fallen back to its default
  // interpreter; the end says why (unless the request itself was refused).
  const std::string ran_without_comspec = ran_without_comspec_;
  if (left_out_ == "COMSPEC") ran_without_comspec_ = path;

  // Whether the kernel refuses the path before it asks any drive: a path
  // that does not parse, or a device's name.
  DosPathParse parse;
  const std::uint8_t current = kernel.CurrentDrive();
  char directory[64] = "";
  if (!kernel.CurrentDirectory(static_cast<std::uint8_t>(PathDrive(path, current) + 1), directory)
           .ok()) {
    directory[0] = '\0';
  }
  const bool parsed = ParseDosPath(path, current, directory, &parse) == dos::kOk;
  const bool device = parsed && parse.device != DosDevice::kNone;

  HostDrive& drive = drivers_->drive();
  exec_named_ = named;
  ChildProgram child(*this, drive, named);
  const DosResult result =
      kernel.Exec(path, parameters, core_.ChildMemory(kChildLeastParagraphs), child);
  exec_named_.clear();
  if (!result.ok() && (!parsed || device)) {
    // Refused before any drive was looked at.
    if (result.error == dos::kFileNotFound && device) {
      NoteHostReason(named + ": names a device");
    } else if (result.error == dos::kPathNotFound || result.error == dos::kFileNotFound) {
      NoteHostReason(named + ": not a DOS path");
    } else {
      ran_without_comspec_ = ran_without_comspec;
    }
  }
  if (result.ok()) child_ran_ = true;
  return result;
}

std::uint16_t HostSystem::ChildReturnCode() {
  return drivers_ != nullptr ? drivers_->kernel().ChildReturnCode() : 0;
}

void HostSystem::NoteEndSignal(int signal) {
  end_signal_ = signal;
  if (in_child_ != 0 && child_pid_ > 0) kill(static_cast<pid_t>(child_pid_), signal);
}

void HostSystem::Terminate(std::uint8_t status) {
  // Asked to end by a signal (while a child ran, say) and failing before the
  // request was acted on: the status says so. A program that did its work
  // (status 0: the copy, or the child's, completed) says that instead: the
  // request came too late to stop anything.
  if (const int signal = end_signal_; signal != 0 && status != 0 && status < 128) {
    status = static_cast<std::uint8_t>(128 + signal);
  }
  FlushOutput();
  GiveBackInput();
  if (drivers_ != nullptr) drivers_->printer().AbandonJobs();
  events_.Shutdown();
  std::fflush(nullptr);
  if (const std::string line = ReasonLine(status); !line.empty()) {
    WriteStandardError(line);
  }
  if (status == 0 && child_ran_ && !success_note_.empty()) {
    const std::string line = std::string(ProgramName()) + ": " + success_note_ + "\n";
    WriteStandardError(line);
  }
  std::exit(status);
}

std::string HostSystem::ReasonLine(std::uint8_t status) const {
  std::string reason = status != 0 ? host_reason_ : std::string();
  // An entry left out of the DOS block is told when the run failed without
  // another reason, and always when it was COMSPEC and an interpreter ran
  // in its stead.
  if (!left_out_.empty() && (!ran_without_comspec_.empty() || (status != 0 && reason.empty()))) {
    std::string note = left_out_ +
                       ": left out of the DOS environment: with it the block would pass " +
                       std::to_string(kMaxEnvironmentBytes) + " bytes, as much as DOS keeps";
    if (!ran_without_comspec_.empty()) note += "; the interpreter was " + ran_without_comspec_;
    reason = reason.empty() ? note : note + "; " + reason;
  }
  if (reason.empty()) return reason;
  return std::string(ProgramName()) + ": " + reason + "\n";
}

void HostSystem::TerminateDos1() { Terminate(0); }

}  // namespace kelm::host
