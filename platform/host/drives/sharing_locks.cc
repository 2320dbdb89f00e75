// Sharing locks and the files held after their close; see sharing_locks.h.
#include "platform/host/drives/sharing_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/drives/name_hold.h"

namespace kelm::host {

int TakeSharingLock(int fd, bool reading) {
  struct flock lock;
  // The zeroed l_start and l_len make the lock cover the whole file, however far it grows;
  // F_OFD_SETLK also requires l_pid to be zero.
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = reading ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

void HeldFiles::Keep(int fd, std::uint64_t device_id, std::uint64_t inode,
                     const std::shared_ptr<NameHold>& name_hold, const std::string* written) {
  // When the lock can't be changed, the file is neither sealed nor held after its close.
  if (TakeSharingLock(fd, /*reading=*/true) != 0) return;
  // From now on the file is as its readers are to find it.
  struct stat info;
  if (name_hold && fstat(fd, &info) == 0) name_hold->Seal(info, written);
  // The duplicate shares the open file description that owns the lock, so the caller's close of
  // `fd` doesn't drop it.
  const int held = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (held >= 0) files_.push_back(File{held, device_id, inode, name_hold});
}

void HeldFiles::Release(std::uint64_t device_id, std::uint64_t inode) {
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->device_id == device_id && it->inode == inode) {
      close(it->fd);
      // erase already returns the next entry, so only the other branch advances; the scan goes on
      // because Keep may have added the same file twice.
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
}

void HeldFiles::ReleaseAll() {
  for (const File& file : files_) close(file.fd);
  // Emptying the list drops its shares of the name holds and keeps a second call, such as the
  // destructor's, from closing the same descriptors again.
  files_.clear();
}

std::shared_ptr<NameHold> HeldFiles::NameHoldOf(const std::string& key) const {
  for (const File& file : files_) {
    if (file.name_hold && file.name_hold->key == key) return file.name_hold;
  }
  return nullptr;
}

}  // namespace kelm::host
