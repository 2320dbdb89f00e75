// The sharing of files between processes on the host: an open file
// description lock, a write lock for an opening that may write and a read
// lock otherwise, so that a lock held by another process refuses the
// opening (this process's own openings of a file share its lock). A file
// written by this process stays held when it is closed, with a read lock,
// until the next child program has ended or the process ends (or the
// process opens it again): the child reads it, and no other process
// rewrites it between its close and the child's opening.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelm::host {

struct NameHold;

// Takes the lock on `fd` for an opening that reads (`reading`) or may
// write: 0, EAGAIN or EACCES while another process holds one that
// conflicts, or another errno where the file system has no locks (the file
// is then usable, unguarded).
int TakeSharingLock(int fd, bool reading);

// The written files held after their close.
class HeldFiles {
 public:
  HeldFiles() = default;
  ~HeldFiles() { ReleaseAll(); }
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // Keeps the file of `fd` (device, inode), which is being closed, held:
  // its write lock becomes a read lock in one step (no moment without a
  // lock), on a descriptor of the same open file that outlives the close,
  // and its name's hold (when it has one) records it: by `written`, the
  // bytes this process made it hold, when it knows them all (else null).
  void Keep(int fd, std::uint64_t device_id, std::uint64_t inode,
            const std::shared_ptr<NameHold>& name_hold, const std::string* written);
  // Lets go of the file (device, inode), which this process opens again.
  void Release(std::uint64_t device_id, std::uint64_t inode);
  // Lets go of every file: a child program has ended.
  void ReleaseAll();
  // The hold of name `key` that a held file keeps, or null.
  std::shared_ptr<NameHold> NameHoldOf(const std::string& key) const;

 private:
  struct File {
    int fd = -1;
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    std::shared_ptr<NameHold> name_hold;
  };
  std::vector<File> files_;
};

}  // namespace kelm::host
