// Holds of files and names against other processes; see name_hold.h.
#include "platform/host/drives/name_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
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

#include "platform/dos_upper.h"
#include "platform/host/fnv1a.h"

namespace kelm::host {
namespace {

// SipHash-2-4 of `text` under the 128-bit `key`: a keyed hash that gives
// nothing of its key away, however many of its values are seen.
std::uint64_t SipHash(const std::uint8_t (&key)[16], const std::string& text) {
  const auto word = [](const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  };
  const auto rotate = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  const std::uint64_t k0 = word(key);
  const std::uint64_t k1 = word(key + 8);
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ull;
  const auto round = [&] {
    v0 += v1;
    v1 = rotate(v1, 13) ^ v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotate(v1, 17) ^ v2;
    v2 = rotate(v2, 32);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t m = word(bytes + at);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  std::uint8_t last[8] = {};
  for (std::size_t i = 0; at + i < size; ++i) last[i] = bytes[at + i];
  last[7] = static_cast<std::uint8_t>(size);
  const std::uint64_t m = word(last);
  v3 ^= m;
  round();
  round();
  v0 ^= m;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The user's key of the name holds: 128 random bits, kept in the user's
// state folder in a file of the user's alone (mode 0600), the same for
// every run of the user. An address is made from it (AbstractName), so
// that no other user can tell the address of a hold before a run has
// bound it, and so take it first.
struct UserKey {
  std::string folder;  // the state folder it was read for
  bool tried = false;  // looked for (and made, where it could be)
  bool have = false;
  std::uint8_t bytes[16] = {};
};

constexpr std::size_t kKeyDigits = 32;

// Reads the key from `path`: false when it is not there, not the user's
// alone, or not a key.
bool ReadKey(const std::string& path, std::uint8_t (&key)[16]) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  char text[kKeyDigits + 1];
  const bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                   (info.st_mode & 077) == 0;
  const ssize_t got = own ? read(fd, text, sizeof text) : -1;
  close(fd);
  if (got != static_cast<ssize_t>(kKeyDigits)) return false;
  for (std::size_t i = 0; i < kKeyDigits; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    key[i / 2] = static_cast<std::uint8_t>((key[i / 2] << 4) | digit);
  }
  return true;
}

// Makes a new key in `folder` as `path`, unless another run makes one at
// the same moment (that one is taken then). A key file that is not the
// user's alone is replaced.
bool MakeKey(const std::string& folder, const std::string& path, std::uint8_t (&key)[16]) {
  if (MakeDirectories(folder) != 0) return false;
  if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) return false;
  char text[kKeyDigits + 1];
  for (std::size_t i = 0; i < sizeof key; ++i) {
    std::snprintf(text + 2 * i, 3, "%02x", static_cast<unsigned>(key[i]));
  }
  std::string temporary = folder + "/.name-key-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const bool written = write(fd, text, kKeyDigits) == static_cast<ssize_t>(kKeyDigits);
  close(fd);
  bool made = written && link(temporary.c_str(), path.c_str()) == 0;
  if (!made && written && errno == EEXIST) {
    made = ReadKey(path, key) || rename(temporary.c_str(), path.c_str()) == 0;
  }
  (void)unlink(temporary.c_str());
  return made;
}

// The user's key for the state folder of now (read again when the
// environment names another one, as the tests do).
const UserKey& TheUserKey() {
  static UserKey key;
  const std::string state = StateHome();
  if (state != key.folder || !key.tried) {
    key = UserKey();
    key.folder = state;
    key.tried = true;
    if (!state.empty()) {
      const std::string folder = state + "/kelm";
      const std::string path = folder + "/name-key";
      key.have = ReadKey(path, key.bytes) || MakeKey(folder, path, key.bytes);
    }
  }
  return key;
}

// Appends `value` in lower-case hexadecimal, at least `width` digits (zeros
// before): the addresses are made on every open, and printf's machinery
// cost more than the rest of their making.
void AppendHex(std::uint64_t value, int width, std::string* out) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count < width && count < 16) digits[count++] = '0';
  while (count > 0) out->push_back(digits[--count]);
}

// The address of `name` in the host's abstract namespace: with the user's
// key, its keyed hash alone, which only the user's own processes can make;
// without one (no state folder to keep it in), the name itself. An address
// has room for 107 bytes: a longer name stands as its hash.
std::string AbstractName(const std::string& name) {
  if (const UserKey& key = TheUserKey(); key.have) {
    std::string text = "kelm/";
    AppendHex(SipHash(key.bytes, name), 16, &text);
    return text;
  }
  constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;
  if (name.size() <= kRoom) return name;
  std::string text = "kelm/hash/";
  AppendHex(Fnv1a(name), 16, &text);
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
  std::string text;
  AppendHex(value, 1, &text);
  return text;
}

// The inode of the socket that has the abstract address `name` bound, from
// the host's list of sockets; 0 when none is listed.
unsigned long long ListedInode(const std::string& name) {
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
    return inode;
  }
  return 0;
}

// Whether a descriptor of this process is the socket of `inode`.
bool OwnSocket(unsigned long long inode) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return false;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool own = false;
  while (const dirent* descriptor = readdir(descriptors)) {
    if (descriptor->d_name[0] == '.') continue;
    char link[64];
    const ssize_t length = readlink((std::string("/proc/self/fd/") + descriptor->d_name).c_str(),
                                    link, sizeof link - 1);
    if (length > 0 && wanted == std::string(link, static_cast<std::size_t>(length))) {
      own = true;
      break;
    }
  }
  closedir(descriptors);
  return own;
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

// Whether the process that has the abstract address `name` bound is one of
// this user's (by the owner of its /proc entry): another user's process,
// or one that cannot be looked into, that took the address is no hold of
// this user's runs.
bool HeldByThisUser(const std::string& name) {
  const unsigned long long inode = ListedInode(name);
  if (inode == 0) return false;
  if (OwnSocket(inode)) return true;
  const pid_t holder = LockHolder(0, inode, /*socket=*/true);
  if (holder <= 0) return false;
  struct stat info;
  return stat(("/proc/" + std::to_string(holder)).c_str(), &info) == 0 && info.st_uid == geteuid();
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
// that is bound there takes the connection; none refuses it. One unbound
// socket of this process asks every time (a datagram socket may connect
// again, to another address, whether or not it connected before); it is
// never bound, so it holds no name, and it is closed on exec.
bool AbstractBound(const std::string& name) {
  static int probe = -1;
  if (probe < 0) probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  int status;
  do {
    status = connect(probe, reinterpret_cast<const sockaddr*>(&address), length);
  } while (status != 0 && errno == EINTR);
  return status == 0;
}

// The process that has the abstract address `name` bound, as /proc shows
// it: the socket's inode from the host's list of sockets, then the process
// with a descriptor of it. 0 when none is found.
pid_t AbstractHolder(const std::string& name) {
  const unsigned long long inode = ListedInode(name);
  return inode != 0 ? LockHolder(0, inode, /*socket=*/true) : 0;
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
std::string FileAddress(const std::string& key, const struct stat& file, bool sealed,
                        const std::string* written) {
  std::string address = "kelm/file/" + key + "/" + Hex(file.st_dev) + ":" + Hex(file.st_ino);
  if (sealed && written != nullptr) {
    address += "/=" + Hex(written->size()) + ":" + Hex(Fnv1a(*written));
  } else if (sealed) {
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

void NameHold::Record(const struct stat& file, bool sealed, const std::string* written) {
  auto found = std::find_if(files.begin(), files.end(), [&](const File& entry) {
    return entry.device_id == file.st_dev && entry.inode == file.st_ino;
  });
  if (found != files.end() && !sealed && !found->sealed) return;
  // The new record is made before the old one goes, so that the file is
  // never without one.
  const int record = BindAbstract(FileAddress(key, file, sealed, written));
  if (found != files.end()) {
    close(found->fd);
    files.erase(found);
  }
  if (record >= 0) files.push_back(File{file.st_dev, file.st_ino, record, sealed});
}

}  // namespace kelm::host
