// Standard output held back; see held_output.h.
#include "platform/host/streams/held_output.h"

namespace kelm::host {

void HeldOutput::Hold(int fd, const Byte* bytes, std::size_t count) {
  fd_ = fd;
  if (count == 1) {
    bytes_.push_back(static_cast<char>(bytes[0]));  // the services' byte by byte
  } else {
    bytes_.append(reinterpret_cast<const char*>(bytes), count);
  }
}

std::string HeldOutput::Take(int* fd) {
  // Taken first: a critical-error handler that writes again starts afresh.
  std::string bytes;
  bytes.swap(bytes_);
  *fd = fd_;
  fd_ = -1;
  return bytes;
}

}  // namespace kelm::host
