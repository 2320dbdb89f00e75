// The holds that keep other processes off a file and its name. A lock binds
// a file, not its name, and a file can be removed, renamed or replaced under
// it; so a handle that may write also holds the name itself, in the folder
// that has the entry, for as long as it holds its file. Names are held with
// abstract sockets of the host: an address can be bound by one socket at a
// time, whatever process or user asks, it leaves nothing on any disk, and it
// is let go when its process ends, however it ends. Since any user may bind
// any address, each address is a keyed hash of its name under a key of the
// user's own, kept in ${XDG_STATE_HOME:-~/.local/state}/kelm/name-key (mode
// 0600, made on first use; without a state folder the address is the name
// itself), so that no other user can tell it before a run of the user has
// bound it; and one that another user's process holds is no hold.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/drives/host_paths.h"

namespace kelm::host {

// The process other than this one that holds a lock on the file (device,
// inode), as /proc shows it; with `socket`, the process with a descriptor
// of the socket of that inode. 0 when none is found.
pid_t LockHolder(std::uint64_t device, std::uint64_t inode, bool socket = false);

// Binds a socket of its own to the abstract address `name`: the descriptor,
// or -1 with errno (EADDRINUSE: another socket has it).
int BindAbstract(const std::string& name);
// Whether a socket has the abstract address `name` now.
bool AbstractBound(const std::string& name);
// The process that has the abstract address `name` bound, or 0.
pid_t AbstractHolder(const std::string& name);
// Whether that process is one of this user's: an address that another
// user took is no hold of this user's runs, which go on without it.
bool HeldByThisUser(const std::string& name);

// The key of the name that `resolved` ends in: the device and inode of the
// folder that has its entry, and the name in upper case (as DOS matches
// it). 0, or the errno of the folder's look-up.
int NameKeyOf(const ResolvedPath& resolved, std::string* key);

// The abstract address of the hold of name `key`, and of its record of one
// file that the name led to while held: while the file may be written, or
// (`sealed`) as it was left at its close: by the bytes that the holder
// wrote into it (`written`, the whole file as the holder made it), else by
// the time of its last change of contents and its size.
std::string NameAddress(const std::string& key);
std::string FileAddress(const std::string& key, const struct stat& file, bool sealed,
                        const std::string* written = nullptr);

// The most bytes of a written file that are kept to seal it by what was
// written; a larger file is sealed by its time and size.
inline constexpr std::size_t kSealedBytesMax = 65536;

// A name held by this process: the socket bound to its address, and one
// bound to the record of each file that it led to while held. Let go when
// the last handle or held file of the name lets go of it.
struct NameHold {
  struct File {
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    int fd = -1;
    bool sealed = false;
  };
  std::string key;
  int fd = -1;
  std::vector<File> files;

  NameHold() = default;
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;
  ~NameHold();
  // Records that the name leads to `file` (a descriptor's status), which
  // may be written now; readers of other processes find it whatever it
  // holds. A record that cannot be made leaves them refused, not misled.
  void Add(const struct stat& file) { Record(file, /*sealed=*/false); }
  // Records `file` as it was left at its close, holding the bytes
  // `written` when the holder knows them all (else null): readers of other
  // processes then find it only while it holds those bytes, or while no
  // one has changed it since.
  void Seal(const struct stat& file, const std::string* written) {
    Record(file, /*sealed=*/true, written);
  }

 private:
  void Record(const struct stat& file, bool sealed, const std::string* written = nullptr);
};

}  // namespace kelm::host
