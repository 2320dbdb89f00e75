// The handle table of a process, as DOS keeps it: kMaxHandles entries, of
// which 0 to 4 are in use when a program starts (0, 1 and 2 standard input,
// output and error, 3 AUX and 4 PRN), so that its own first opening is
// handle 5. An opening takes the lowest free entry, and none is left when
// all 20 are in use (error 4, which DOS answers before it looks at the
// path); a request on a handle that is not in use is refused with 6.
//
// An entry is whatever a backend keeps for an open handle; `InUse` tells a
// used one from a free one.
//
// Freestanding: no heap, nothing beyond <cstddef> and <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm {

inline constexpr std::uint16_t kAuxHandle = 3;
inline constexpr std::uint16_t kPrnHandle = 4;
inline constexpr std::uint16_t kFirstOwnHandle = 5;

template <typename Entry, bool (*InUse)(const Entry&)>
class HandleTable {
 public:
  // The lowest free handle, or -1 when every one is in use.
  int Lowest() const {
    for (int h = 0; h < kMaxHandles; ++h) {
      if (!InUse(entries_[h])) return h;
    }
    return -1;
  }
  // The entry of `handle` when it is in use, else nullptr.
  Entry* Find(std::uint16_t handle) {
    return handle < kMaxHandles && InUse(entries_[handle]) ? &entries_[handle] : nullptr;
  }
  const Entry* Find(std::uint16_t handle) const {
    return handle < kMaxHandles && InUse(entries_[handle]) ? &entries_[handle] : nullptr;
  }

  template <typename Index>
  Entry& operator[](Index handle) {
    return entries_[static_cast<std::size_t>(handle)];
  }
  template <typename Index>
  const Entry& operator[](Index handle) const {
    return entries_[static_cast<std::size_t>(handle)];
  }
  Entry* begin() { return entries_; }
  Entry* end() { return entries_ + kMaxHandles; }
  const Entry* begin() const { return entries_; }
  const Entry* end() const { return entries_ + kMaxHandles; }

 private:
  Entry entries_[kMaxHandles] = {};
};

}  // namespace kelm
