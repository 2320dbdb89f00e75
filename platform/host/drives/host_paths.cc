// Drives and DOS paths on the host; see host_paths.h.
#include "platform/host/drives/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/settings/host_config.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {
namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (DosUpper(a[i]) != DosUpper(b[i])) return false;
  }
  return true;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = DosUpper(c);
  return text;
}

// Set once the kernel has answered that it has no openat2.
std::atomic<bool> no_openat2{false};

// The walk for kernels without openat2: one part at a time, never following
// a symbolic link.
int OpenWalking(int root_fd, const std::string& relative, int flags, unsigned mode) {
  int current = root_fd;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash - start);
    const bool last = slash == std::string::npos;
    const int next_flags =
        last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int fd;
    do {
      fd = openat(current, part.c_str(), next_flags, mode);
    } while (fd < 0 && errno == EINTR);
    const int saved = errno;
    if (current != root_fd) close(current);
    errno = saved;
    if (fd < 0 || last) return fd;
    current = fd;
    start = slash + 1;
  }
}

// An XDG base directory: `variable` when it holds an absolute path, else
// `under_home` below HOME; "" when neither gives a place.
std::string XdgHome(const char* variable, const char* under_home) {
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + under_home;
  return std::string();
}

}  // namespace

namespace {

// The home directory of the user's own entry in /etc/passwd ("" when there
// is none). Read directly rather than through getpwuid(): kelm is linked
// statically, and the C library's account look-up would then load the
// shared name-service modules of the very version it was built with. An
// account known only to a network directory has HOME set by its login.
std::string PasswordFileHome(uid_t uid) {
  FILE* file = std::fopen("/etc/passwd", "re");
  if (file == nullptr) return std::string();
  std::string home;
  char line[1024];
  while (home.empty() && std::fgets(line, sizeof line, file) != nullptr) {
    // name:password:uid:gid:comment:home:shell
    const char* fields[7] = {};
    int count = 0;
    for (char* p = line; count < 7; ++p) {
      fields[count++] = p;
      p = std::strpbrk(p, ":\n");
      if (p == nullptr || *p == '\n') {
        if (p != nullptr) *p = '\0';
        break;
      }
      *p = '\0';
    }
    char* end = nullptr;
    if (count < 6 || fields[2][0] == '\0') continue;
    const unsigned long id = std::strtoul(fields[2], &end, 10);
    if (*end == '\0' && id == uid && fields[5][0] == '/') home = fields[5];
  }
  std::fclose(file);
  return home;
}

}  // namespace

std::string DataHome() {
  std::string place = XdgHome("XDG_DATA_HOME", "/.local/share");
  if (!place.empty()) return place;
  const std::string home = PasswordFileHome(getuid());
  if (!home.empty()) return home + "/.local/share";
  return std::string();
}

std::string StateHome() { return XdgHome("XDG_STATE_HOME", "/.local/state"); }

int MakeDirectories(const std::string& path) {
  if (path.empty()) return ENOENT;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

DriveMap DriveMap::FromEnvironment(const std::string& data_home) {
  DriveMap map;
  // One pass over the environment for the 26 names KELM_DRIVE_A to _Z; the
  // first of a name counts, as with getenv.
  static constexpr char kPrefix[] = "KELM_DRIVE_";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  bool seen[26] = {};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    if (std::strncmp(text, kPrefix, kPrefixLength) != 0) continue;
    const char letter = text[kPrefixLength];
    if (letter < 'A' || letter > 'Z' || text[kPrefixLength + 1] != '=') continue;
    const auto drive = static_cast<std::uint8_t>(letter - 'A');
    if (seen[drive]) continue;
    seen[drive] = true;
    const char* value = text + kPrefixLength + 2;
    if (value[0] != '\0') {
      map.Set(drive, value);
      map.drives_[drive].origin = ConfigOrigin(std::string(text, kPrefixLength + 1));
    }
  }
  if (!map.Mapped(2) && !data_home.empty()) {
    map.Set(2, data_home + "/kelm/drive_c", /*create=*/true);
  }
  return map;
}

void DriveMap::Set(std::uint8_t drive, std::string directory, bool create) {
  if (drive >= 26) return;
  drives_[drive].directory = std::move(directory);
  drives_[drive].create = create;
  drives_[drive].origin.clear();
}

bool DriveMap::Mapped(std::uint8_t drive) const {
  return drive < 26 && !drives_[drive].directory.empty();
}

const std::string& DriveMap::Directory(std::uint8_t drive) const {
  return drives_[drive].directory;
}

int DriveMap::OpenRoot(std::uint8_t drive) const {
  if (!Mapped(drive)) return -1;
  const Drive& entry = drives_[drive];
  if (entry.create) (void)MakeDirectories(entry.directory);
  int fd;
  do {
    fd = open(entry.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string DriveMap::Describe(std::uint8_t drive) const {
  const std::string letter(1, static_cast<char>('A' + drive));
  const std::string variable = "KELM_DRIVE_" + letter;
  if (!Mapped(drive)) return variable + " unset";
  const Drive& entry = drives_[drive];
  const std::string directory = ShownValue(entry.directory);
  if (entry.create) return "drive " + letter + ": " + directory + " (" + variable + " unset)";
  if (!entry.origin.empty()) return variable + "=" + directory + " (from " + entry.origin + ")";
  return variable + "=" + directory;
}

int OpenBeneath(int root_fd, const std::string& relative, int flags, unsigned mode) {
  const std::string path = relative.empty() ? std::string(".") : relative;
  const unsigned create_mode = (flags & O_CREAT) != 0 ? mode : 0;
  if (!no_openat2.load(std::memory_order_relaxed)) {
    open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    how.mode = create_mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    while (true) {
      const long fd = syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR) continue;
      if (errno != ENOSYS) return -1;
      no_openat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  if (relative.empty()) {
    int fd;
    do {
      fd = openat(root_fd, ".", flags | O_CLOEXEC, create_mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  return OpenWalking(root_fd, relative, flags, create_mode);
}

namespace {

std::string Join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

// Finds the entry of `directory` (beneath the root) whose name is `part` in
// any case: the exact spelling if present, else the first in byte order.
// Returns 0 and sets *found (empty when there is none), or an errno.
int FindEntry(int root_fd, const std::string& directory, const std::string& part,
              std::string* found, mode_t* mode) {
  found->clear();
  *mode = 0;
  // The exact spelling wins whenever it is there, so one look-up settles
  // the common case (names kelm made, in upper case) without reading the
  // directory.
  if (part != "." && part != "..") {
    const int parent =
        directory.empty() ? root_fd : OpenBeneath(root_fd, directory, O_PATH | O_DIRECTORY);
    struct stat info;
    const bool exact =
        parent >= 0 && fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (parent >= 0 && parent != root_fd) close(parent);
    if (exact) {
      *found = part;
      *mode = info.st_mode;
      return 0;
    }
  }
  const int fd = OpenBeneath(root_fd, directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int saved = errno;
    close(fd);
    return saved;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name == part) {
      *found = name;
      break;
    }
    if (SameIgnoringCase(name, part) && (found->empty() || name < *found)) *found = name;
  }
  closedir(listing);
  return 0;
}

}  // namespace

std::optional<DosFailure> Resolve(const DriveMap& drives, const DosPathParse& path, HostOp op,
                                  ResolvedPath* out) {
  *out = ResolvedPath();
  HostErrorContext context;
  context.op = op;
  context.drive = path.drive;
  if (!drives.Mapped(path.drive)) {
    context.where = HostWhere::kUnmappedDrive;
    DosFailure failure = MapHostError(0, context);
    failure.reason = drives.Describe(path.drive);
    return failure;
  }
  const int root = drives.OpenRoot(path.drive);
  if (root < 0) {
    const int host_errno = errno;
    context.where = HostWhere::kDriveRoot;
    DosFailure failure = MapHostError(host_errno, context);
    failure.reason = drives.Describe(path.drive) + ": " + std::strerror(host_errno);
    return failure;
  }
  // A folder on the way that the host refused to read (no permission, say):
  // the host's to explain, naming the drive's setting for its own folder.
  auto fail = [&](int host_errno, HostWhere where, const std::string& folder) {
    close(root);
    context.where = where;
    DosFailure failure = MapHostError(host_errno, context);
    failure.reason = (folder.empty() ? drives.Describe(path.drive)
                                     : drives.Directory(path.drive) + "/" + folder) +
                     ": " + std::strerror(host_errno);
    return failure;
  };
  std::string relative;
  std::string found;
  for (std::size_t i = 0; i < path.count; ++i) {
    const bool leaf = i + 1 == path.count;
    const std::string part = path.names[i].text;
    mode_t mode = 0;
    const int error = FindEntry(root, relative, part, &found, &mode);
    if (error != 0) return fail(error, HostWhere::kDirectory, relative);
    if (found.empty()) {
      if (!leaf) {
        // A directory on the way that is not there: DOS's own answer.
        close(root);
        return DosFailure{dos::kPathNotFound, dos::kPathNotFound, false, false, {}};
      }
      out->leaf = UpperCase(part);
    } else {
      out->leaf = found;
      out->exists = leaf;
      if (leaf) out->leaf_mode = mode;
    }
    relative = Join(relative, out->leaf);
  }
  if (path.count == 0) out->exists = true;  // the root directory itself
  out->root_fd = root;
  out->relative = relative;
  out->host_path = relative.empty() ? drives.Directory(path.drive)
                                    : drives.Directory(path.drive) + "/" + relative;
  return std::nullopt;
}

}  // namespace kelm::host
