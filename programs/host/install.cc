// Install-time work of the host programs; see install.h.
#include "programs/host/install.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/common/dos_path.h"
#include "platform/host/host_errors.h"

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

}  // namespace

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

bool NeedsNetworkInterpreter(const Lpt1Setting& lpt1) {
  return lpt1.destination() && lpt1.destination()->IsJob();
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

}  // namespace kelm::host
