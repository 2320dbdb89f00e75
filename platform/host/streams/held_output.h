// Writes to a standard handle that leads to a regular file, a pipe, a
// socket, a terminal that is not the console or /dev/null are held back
// and reach it in one write when anything else happens (another request of
// the files, a wait for input, a child, the end of the process), as DOS
// keeps a file's bytes in its buffers: a program that writes its output one
// byte per request does not pay one host write each.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kelm::host {

class HeldOutput {
 public:
  // How many bytes are held back at most before they are written.
  static constexpr std::size_t kLimit = 4096;

  // The descriptor whose bytes are held, or -1.
  int fd() const { return fd_; }
  // Whether `count` more bytes for `fd` join those held.
  bool Joins(int fd, std::size_t count) const {
    return fd_ == fd && bytes_.size() + count <= kLimit;
  }
  // Holds `count` bytes for `fd`. REQUIRES: nothing else held, or Joins.
  void Hold(int fd, const Byte* bytes, std::size_t count);
  // Takes what is held, and its descriptor; nothing is held after.
  std::string Take(int* fd);

 private:
  std::string bytes_;
  int fd_ = -1;
};

}  // namespace kelm::host
