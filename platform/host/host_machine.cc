// The host machine; see host_machine.h.
#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/common/bios_keys.h"
#include "platform/host/host_paths.h"
#include "platform/host/printer/lpt1.h"
#include "platform/host/shown_value.h"
#include "platform/host/signals.h"

extern char** environ;

namespace kelm::host {
namespace {

constexpr const char kCommandInterpreter[] = "kelm-command";
constexpr const char kNetworkInterpreter[] = "kelm-command-net";

bool IsExecutableFile(const std::string& path, struct stat* info) {
  return stat(path.c_str(), info) == 0 && S_ISREG(info->st_mode) && (info->st_mode & 0111) != 0;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return IsExecutableFile(path, &info);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

HostSystemSettings SystemSettings(const HostOptions& options, const DriveMap& drives) {
  HostSystemSettings settings;
  settings.version = options.version;
  settings.arguments = options.arguments;
  settings.environment = environ;
  settings.drives = drives;
  return settings;
}

// KELM_DOS_VERSION into `*version` (unchanged when unset or empty); "" or
// the refusal.
std::string ReadDosVersion(DosVersion* version) {
  const char* value = std::getenv("KELM_DOS_VERSION");
  if (value == nullptr || value[0] == '\0' || ParseDosVersion(value, version)) {
    return std::string();
  }
  return "KELM_DOS_VERSION=\"" + ShownValue(value) +
         "\" is not a DOS version: write MAJOR.MINOR, for example 5.00 or 3.30";
}

}  // namespace

std::string ReadHostOptions(int argc, char** argv, HostOptions* options) {
  *options = HostOptions();
  for (int i = 1; i < argc; ++i) options->arguments.push_back(argv[i]);
  return ReadDosVersion(&options->version);
}

std::string ReadFormatOption(int argc, char** argv, int* taken, char* choice) {
  *taken = 0;
  *choice = '\0';
  if (argc < 2) return std::string();
  const std::string_view first(argv[1]);
  std::string_view value;
  if (first == "--format") {
    if (argc < 3) return "--format needs a value: write --format N, N one of 1 to 6";
    value = argv[2];
    *taken = 2;
  } else if (first.starts_with("--format=")) {
    value = first.substr(9);
    *taken = 1;
  } else {
    return std::string();
  }
  if (value.size() != 1 || value[0] < '1' || value[0] > '6') {
    return "--format \"" + ShownValue(value) +
           "\" is not a format: write --format N, N one of 1 to 6 (the menu's numbers)";
  }
  *choice = value[0];
  return std::string();
}

std::vector<std::string> RefusedSettings() {
  std::vector<std::string> refused;
  DosVersion version;
  if (std::string refusal = ReadDosVersion(&version); !refusal.empty()) {
    refused.push_back(std::move(refusal));
  }
  if (std::string refusal = CheckLpt1Setting(std::getenv("KELM_LPT1")); !refusal.empty()) {
    refused.push_back(std::move(refusal));
  }
  return refused;
}

std::string ExecutablePath(const char* argv0) {
  // The absolute path the program was started by, when it names the program
  // file itself rather than a link to it: one look at that entry costs the
  // start less than asking /proc.
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  struct stat entry {};
  if (started != nullptr && started[0] == '/' && lstat(started, &entry) == 0 &&
      S_ISREG(entry.st_mode)) {
    return started;
  }
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

bool NeedsNetworkInterpreter(const char* lpt1) {
  std::string refusal;
  const std::optional<Lpt1Destination> destination = ParseLpt1Setting(lpt1, &refusal);
  return destination && destination->IsJob();
}

std::string NetworkInterpreter(const std::string& executable, const std::string& libexec_from_bin) {
  const std::string bin = DirectoryOf(executable);
  for (const std::string& directory : {bin, bin + "/" + libexec_from_bin}) {
    std::string candidate = directory + "/" + kNetworkInterpreter;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

// Why the network interpreter is never looked for beside the interpreter's
// own file when kelm runs it. kelm-command hands a run to another program,
// and must not take that program from a folder that a DOS program, a batch
// file or whoever shares the drive's folder can write into. The
// interpreter that kelm runs is C:\COMMAND.COM (or COMSPEC), a file in a
// drive: kelm links its own kelm-command there, and then the link leads to
// the installed file, but the user may put a copy or a hard link there, and
// a program may run one found anywhere on a drive. The interpreter's own
// path (/proc/self/exe, or the path it was started by) is then in the
// drive, and "beside it" or "../libexec/kelm from it" are folders reached
// through the drive.
//
// kelm itself is the program the user started, so its own file is where
// kelm is installed: kelm finds kelm-command-net from it and puts the path
// into its own host environment (kNetworkInterpreterEntry) before anything
// runs. Every host child gets the host environment of its parent whole
// (HostSystem::RunChild), never the DOS environment block; the block is all
// that a DOS program or batch file can change (SET), and files are all a
// drive holds, so nothing in a drive can add, change or drop the entry
// between kelm and its interpreter. An interpreter that finds the entry
// takes it as it is, an empty one meaning that kelm has none; it never goes
// looking next to its own file then.
//
// Without the entry the interpreter was started neither by kelm nor by an
// interpreter below kelm (each hands its own choice on the same way) but by
// the user, by its host path. It trusts its own file then only as an
// installed or built kelm-command, named so: a copy named COMMAND.COM
// started by its host path has no installation to speak for.
std::string TrustedNetworkInterpreter(const char* handed_down, const std::string& own_executable,
                                      const std::string& libexec_from_bin) {
  if (handed_down != nullptr) {
    // kelm looked at it; one gone since fails to start, as a missing one.
    return handed_down[0] == '/' ? std::string(handed_down) : std::string();
  }
  if (BaseName(own_executable) != kCommandInterpreter) return std::string();
  return NetworkInterpreter(own_executable, libexec_from_bin);
}

std::string ProvideCommandInterpreter(const DriveMap& drives, const std::string& executable,
                                      const std::string& install_bindir) {
  DosPathParse path;
  if (ParseDosPath("C:\\COMMAND.COM", 2, "", &path) != dos::kOk) return std::string();
  ResolvedPath resolved;
  if (Resolve(drives, path, HostOp::kCreate, &resolved)) return std::string();  // no drive C:
  const int root = resolved.root_fd;
  std::string target;
  struct stat own {};
  for (const std::string& directory : {DirectoryOf(executable), install_bindir}) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + kCommandInterpreter;
    if (IsExecutableFile(candidate, &own)) {
      target = candidate;
      break;
    }
  }
  std::string warning;
  if (resolved.exists) {
    // A COMMAND.COM that is there stays, unless it is a link that kelm made
    // (one to a file named kelm-command) and that leads nowhere or to
    // another kelm-command than this kelm's: a build tree since removed, or
    // one that an installed kelm would otherwise go on running. One that
    // leads to this kelm's stays, whatever it is: its link is not read.
    struct stat now;
    const bool leads_somewhere = fstatat(root, resolved.relative.c_str(), &now, 0) == 0;
    const bool leads_to_own =
        leads_somewhere && !target.empty() && own.st_dev == now.st_dev && own.st_ino == now.st_ino;
    if (leads_to_own) {
      close(root);
      return std::string();
    }
    char link[4096];
    const ssize_t length = readlinkat(root, resolved.relative.c_str(), link, sizeof link - 1);
    const std::string old = length > 0 ? std::string(link, static_cast<std::size_t>(length)) : "";
    const bool kelms_link = length > 0 && BaseName(old) == kCommandInterpreter;
    if (!kelms_link || (leads_somewhere && target.empty())) {
      close(root);
      return std::string();
    }
    if (target.empty()) {
      warning = std::string("C:\\COMMAND.COM leads to ") + old +
                ", which is gone, and there is no " + kCommandInterpreter + " beside " +
                executable + " to link instead";
    } else {
      // A new link beside it, then renamed over it: never a moment without.
      const std::string fresh = "." + resolved.leaf + "." + std::to_string(getpid());
      if (symlinkat(target.c_str(), root, fresh.c_str()) != 0 ||
          renameat(root, fresh.c_str(), root, resolved.relative.c_str()) != 0) {
        warning = "cannot renew C:\\COMMAND.COM in " + drives.Directory(2) + " as a link to " +
                  target + ": " + std::strerror(errno);
        (void)unlinkat(root, fresh.c_str(), 0);
      }
    }
    close(root);
    return warning;
  }
  if (target.empty()) {
    warning = std::string("no ") + kCommandInterpreter + " beside " + executable +
              " to provide C:\\COMMAND.COM";
  } else if (symlinkat(target.c_str(), root, resolved.leaf.c_str()) != 0 && errno != EEXIST) {
    warning = "cannot link " + target + " as C:\\COMMAND.COM in " + drives.Directory(2) + ": " +
              std::strerror(errno);
  }
  close(root);
  return warning;
}

HostMachine::StandardDescriptors::StandardDescriptors() {
  // One look at all three: poll marks a closed descriptor POLLNVAL.
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(standard, 3, 0) < 0) {
    for (pollfd& entry : standard) {
      if (fcntl(entry.fd, F_GETFD) < 0 && errno == EBADF) entry.revents = POLLNVAL;
    }
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

HostMachine::HostMachine(const HostOptions& options)
    : events_(*this),
      display_(HostDisplay::Options{}, events_),
      system_(SystemSettings(options, DriveMap::FromEnvironment()), events_, &files_),
      files_(HostFilesSettings::FromEnvironment(), events_),
      machine_{files_, display_, display_, system_} {
  InstallSignalHandlers(display_, system_);
  // Typed ahead: on the keyboard that the program reads when standard input
  // is the console, else ahead of standard input's own bytes, which are not
  // read for them.
  if (options.type_ahead.empty()) return;
  if (display_.IsTerminalFd(STDIN_FILENO)) {
    std::vector<KeyCode> keys;
    for (const char c : options.type_ahead) keys.push_back(UsKeyboardKey(static_cast<Byte>(c)));
    display_.TypeAhead(keys);
  } else {
    files_.TypeAhead(options.type_ahead);
  }
}

void HostMachine::Events::ServiceSignals() { ServicePendingSignals(); }
void HostMachine::Events::ServiceEndRequest() { ServicePendingEnd(); }

// What the files hold back for a redirected standard output is written
// before the system or the keyboard waits, a child starts or the process
// ends.
void HostMachine::Events::FlushOutput() { machine_.files_.FlushPending(); }

void HostMachine::Events::GiveBackInput() { machine_.files_.GiveBackInput(); }

// A setup file written before the child was held for it until now.
void HostMachine::Events::AfterChild() { machine_.files_.ReleaseHeldFiles(); }

void HostMachine::Events::EndPrinterJobs() { machine_.files_.AbandonPrinterJobs(); }

PrinterStop HostMachine::Events::PrinterWaitStop() { return host::PrinterWaitStop(); }

void HostMachine::Events::NoteHostReason(const std::string& reason) {
  machine_.system_.NoteHostReason(reason);
}

void HostMachine::Events::RaiseCriticalError(const CriticalError& fault) {
  machine_.system_.RaiseCriticalError(fault);
}

bool HostMachine::Events::IsConsole(int fd) { return machine_.display_.IsTerminalFd(fd); }
KeyCode HostMachine::Events::ReadKey() { return machine_.display_.ReadKey(false); }
void HostMachine::Events::Teletype(Byte character) { machine_.display_.Teletype(character); }
std::uint8_t HostMachine::Events::CursorColumn() { return machine_.display_.GetCursor().column; }
void HostMachine::Events::FlushKeys() { machine_.display_.FlushKeys(); }
void HostMachine::Events::SuspendForChild() { machine_.display_.SuspendForChild(); }
void HostMachine::Events::ResumeAfterChild() { machine_.display_.ResumeAfterChild(); }
void HostMachine::Events::Shutdown() { machine_.display_.Shutdown(); }
void HostMachine::Events::ShowScreen() { machine_.display_.ShowForWait(); }
bool HostMachine::Events::WaitForInput(int fd, bool break_is_input) {
  return machine_.display_.WaitForInput(fd, break_is_input);
}

}  // namespace kelm::host
