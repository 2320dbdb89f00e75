// Holds of files and names against other processes; see name_hold.h.
#include "platform/host/name_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/dos_upper.h"

namespace kelm::host {
namespace {

// An address has room for 107 bytes: a longer name stands as its hash.
std::string AbstractName(const std::string& name) {
  constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;
  if (name.size() <= kRoom) return name;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof text, "kelm/hash/%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The abstract address of `name`, put in `address`; returns its length.
socklen_t AbstractAddress(const std::string& name, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A leading zero byte puts the name in the abstract namespace.
  const std::string stored = AbstractName(name);
  std::memcpy(address->sun_path + 1, stored.data(), stored.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + stored.size());
}

std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// The process other than this one that holds a lock on the file (device,
// inode), as /proc shows it: the fdinfo of one of its descriptors lists a
// lock of that device and inode; with `socket`, the link text of one of its
// descriptors is the socket of that inode ("socket:[INODE]"). Only the text
// that /proc keeps of each descriptor is read, never the file it leads to:
// a look at that file would reach its file system, which may not answer (a
// FUSE mount whose server hangs), and this look must never wait. 0 when
// none is found (the locks themselves name no process, and another user's
// processes cannot be looked into).
pid_t LockHolder(std::uint64_t device, std::uint64_t inode, bool socket) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  const pid_t self = getpid();
  // How /proc writes the one and the other: a lock as "PID MAJ:MIN:INODE "
  // with the device's numbers in two hexadecimal digits at least.
  const std::string socket_link = "socket:[" + std::to_string(inode) + "]";
  char lock_text[64];
  std::snprintf(lock_text, sizeof lock_text, " %02x:%02x:%llu ",
                static_cast<unsigned>(major(static_cast<dev_t>(device))),
                static_cast<unsigned>(minor(static_cast<dev_t>(device))),
                static_cast<unsigned long long>(inode));
  pid_t holder = 0;
  while (holder == 0) {
    const dirent* process = readdir(processes);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    DIR* descriptors = opendir((base + "/fd").c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = readdir(descriptors)) {
      if (descriptor->d_name[0] == '.') continue;
      char link[PATH_MAX];
      const ssize_t length =
          readlink((base + "/fd/" + descriptor->d_name).c_str(), link, sizeof link - 1);
      if (length <= 0) continue;
      const std::string text(link, static_cast<std::size_t>(length));
      if (socket) {
        if (text == socket_link) {
          holder = static_cast<pid_t>(pid);
          break;
        }
        continue;
      }
      // A lock is held on a file by its path; sockets, pipes and the like
      // are passed over.
      if (text[0] != '/') continue;
      const int fd = open((base + "/fdinfo/" + descriptor->d_name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char info[4096];
      const ssize_t got = read(fd, info, sizeof info - 1);
      close(fd);
      if (got <= 0) continue;
      const std::string lines(info, static_cast<std::size_t>(got));
      for (std::size_t at = lines.find("\nlock:"); at != std::string::npos;
           at = lines.find("\nlock:", at + 1)) {
        const std::size_t line_end = lines.find('\n', at + 1);
        if (lines.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at)
                .find(lock_text) != std::string::npos) {
          holder = static_cast<pid_t>(pid);
          break;
        }
      }
      if (holder != 0) break;
    }
    closedir(descriptors);
  }
  closedir(processes);
  return holder;
}

// Binds a socket of its own to the abstract address `name`: the descriptor,
// or -1 with errno (EADDRINUSE: another socket has it).
int BindAbstract(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Whether a socket has the abstract address `name` now. A datagram socket
// that is bound there takes the connection; none refuses it.
bool AbstractBound(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  int status;
  do {
    status = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (status != 0 && errno == EINTR);
  close(fd);
  return status == 0;
}

// The process that has the abstract address `name` bound, as /proc shows
// it: the socket's inode from the host's list of sockets, then the process
// with a descriptor of it. 0 when none is found.
pid_t AbstractHolder(const std::string& name) {
  // Read with plain calls: a file stream would bring the C++ streams and
  // their start-up into both programs for this one look.
  const int fd = open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  const std::string wanted = " @" + AbstractName(name);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < wanted.size() ||
        line.compare(line.size() - wanted.size(), wanted.size(), wanted) != 0) {
      continue;
    }
    // Num RefCount Protocol Flags Type St Inode Path
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %*s %*s %llu", &inode) != 1) return 0;
    return LockHolder(0, inode, /*socket=*/true);
  }
  return 0;
}

// The key of the name that `resolved` ends in: the device and inode of the
// folder that has its entry, and the name in upper case (as DOS matches
// it). 0, or the errno of the folder's look-up.
int NameKeyOf(const ResolvedPath& resolved, std::string* key) {
  const std::size_t slash = resolved.relative.rfind('/');
  struct stat folder;
  int status;
  if (slash == std::string::npos) {
    status = fstat(resolved.root_fd, &folder);
  } else {
    const int fd =
        OpenBeneath(resolved.root_fd, resolved.relative.substr(0, slash), O_PATH | O_DIRECTORY);
    if (fd < 0) return errno;
    status = fstat(fd, &folder);
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  if (status != 0) return errno;
  std::string name = resolved.leaf;
  for (char& c : name) c = DosUpper(c);
  *key = Hex(folder.st_dev) + ":" + Hex(folder.st_ino) + "/" + name;
  return 0;
}

// The abstract address of the hold of name `key`, and of its record of one
// file (device, inode) that the name led to while held: while the file may
// be written, or (`sealed`) as it was left at its close, by the time of its
// last change of contents and its size (a rename or a link made since does
// not count).
std::string NameAddress(const std::string& key) { return "kelm/name/" + key; }
std::string FileAddress(const std::string& key, const struct stat& file, bool sealed) {
  std::string address = "kelm/file/" + key + "/" + Hex(file.st_dev) + ":" + Hex(file.st_ino);
  if (sealed) {
    address += "/" + Hex(static_cast<std::uint64_t>(file.st_mtim.tv_sec)) + "." +
               Hex(static_cast<std::uint64_t>(file.st_mtim.tv_nsec)) + ":" +
               Hex(static_cast<std::uint64_t>(file.st_size));
  }
  return address;
}

NameHold::~NameHold() {
  for (const File& file : files) close(file.fd);
  if (fd >= 0) close(fd);
}

void NameHold::Record(const struct stat& file, bool sealed) {
  auto found = std::find_if(files.begin(), files.end(), [&](const File& entry) {
    return entry.device_id == file.st_dev && entry.inode == file.st_ino;
  });
  if (found != files.end() && !sealed && !found->sealed) return;
  // The new record is made before the old one goes, so that the file is
  // never without one.
  const int record = BindAbstract(FileAddress(key, file, sealed));
  if (found != files.end()) {
    close(found->fd);
    files.erase(found);
  }
  if (record >= 0) files.push_back(File{file.st_dev, file.st_ino, record, sealed});
}

}  // namespace kelm::host
