// The host machine; see host_machine.h.
#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/host_paths.h"
#include "platform/host/signals.h"

extern char** environ;

namespace kelm::host {
namespace {

constexpr const char kCommandInterpreter[] = "kelm-command";

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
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

}  // namespace

std::string ReadHostOptions(int argc, char** argv, HostOptions* options) {
  *options = HostOptions();
  for (int i = 1; i < argc; ++i) options->arguments.push_back(argv[i]);
  const char* version = std::getenv("KELM_DOS_VERSION");
  if (version != nullptr && !ParseDosVersion(version, &options->version)) {
    return std::string("KELM_DOS_VERSION=\"") + version +
           "\" is not a DOS version: write MAJOR.MINOR, for example 5.00 or 3.30";
  }
  return std::string();
}

std::string ProvideCommandInterpreter(const DriveMap& drives, const std::string& executable,
                                      const std::string& install_bindir) {
  DosPath path;
  if (ParseDosPath("C:\\COMMAND.COM", 2, &path) != 0) return std::string();
  ResolvedPath resolved;
  if (Resolve(drives, path, HostOp::kCreate, &resolved)) return std::string();  // no drive C:
  const int root = resolved.root_fd;
  if (resolved.exists) {
    close(root);
    return std::string();
  }
  std::string target;
  for (const std::string& directory : {DirectoryOf(executable), install_bindir}) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + kCommandInterpreter;
    if (IsExecutableFile(candidate)) {
      target = candidate;
      break;
    }
  }
  std::string warning;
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
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

HostMachine::HostMachine(const HostOptions& options)
    : display_(),
      console_(display_),
      system_(SystemSettings(options, DriveMap::FromEnvironment()), console_),
      files_(HostFilesSettings::FromEnvironment(), console_, system_),
      machine_{files_, display_, display_, system_} {
  files_.SetSignalService(ServicePendingSignals);
  // What the files hold back for a redirected standard output is written
  // before the system or the keyboard waits, a child starts or the process
  // ends.
  system_.SetOutputFlush([this] { files_.FlushPending(); });
  display_.SetBeforeWait([this] { files_.FlushPending(); });
  InstallSignalHandlers(display_, system_);
  files_.SetPrinterStop(PrinterWaitStop());
}

}  // namespace kelm::host
