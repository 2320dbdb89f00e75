// Standard input with its line ends adapted; see line_end_input.h.
#include "platform/host/streams/line_end_input.h"

#include <unistd.h>

#include <algorithm>

namespace kelm::host {

Byte* LineEndInput::Space(bool file, std::uint16_t count, std::uint16_t* want) {
  *want = file ? kBlock : static_cast<std::uint16_t>(std::min<std::size_t>(count, 512));
  // Made once and never cleared: only what a read fills is touched.
  if (!buffer_) buffer_.reset(new Byte[kBlock]);
  at_ = 0;
  size_ = 0;
  return buffer_.get();
}

void LineEndInput::Filled(std::size_t got, bool file) {
  size_ = got;
  from_file_ = file;
}

std::uint16_t LineEndInput::HandOut(Byte* buffer, std::uint16_t count) {
  std::uint16_t n = 0;
  while (n < count && at_ < size_) {
    const Byte byte = buffer_[at_];
    if (byte == '\n' && !after_cr_ && !cr_given_) {
      buffer[n++] = '\r';
      cr_given_ = true;
      continue;
    }
    buffer[n++] = byte;
    ++at_;
    cr_given_ = false;
    after_cr_ = byte == '\r';
  }
  return n;
}

void LineEndInput::GiveBack(int fd) {
  const std::size_t unused = size_ - at_;
  if (!from_file_ || unused == 0) return;
  (void)lseek(fd, -static_cast<off_t>(unused), SEEK_CUR);
  size_ = 0;
  at_ = 0;
}

}  // namespace kelm::host
