// The redirected standard streams. See sim_standard_streams.h.
#include "platform/sim/sim_standard_streams.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelm::sim {

void SimStandardStreams::SetInput(std::string bytes) {
  input_ = std::move(bytes);
  position_[kInput] = 0;
}

DriverAnswer SimStandardStreams::Read(DriverFile file, Byte* buffer, std::uint16_t count) {
  if (file != kInput) return Done(0);
  std::uint32_t& position = position_[kInput];
  if (position >= input_.size()) return Done(0);
  const std::size_t got = std::min<std::size_t>(count, input_.size() - position);
  std::memcpy(buffer, input_.data() + position, got);
  position += static_cast<std::uint32_t>(got);
  return Done(static_cast<std::uint32_t>(got));
}

DriverAnswer SimStandardStreams::Write(DriverFile file, const Byte* buffer, std::uint16_t count) {
  if (file != kOutput) return Refused(dos::kAccessDenied);
  // The capture takes every byte in the order written, wherever the
  // position was set.
  output_.append(reinterpret_cast<const char*>(buffer), count);
  return Done(count);
}

DriverAnswer SimStandardStreams::Seek(DriverFile file, std::int32_t offset, SeekFrom from) {
  std::uint32_t& position = position_[file == kInput ? kInput : kOutput];
  const std::size_t size = file == kInput ? input_.size() : output_.size();
  const std::int64_t base = from == SeekFrom::kStart     ? 0
                            : from == SeekFrom::kCurrent ? position
                                                         : static_cast<std::int64_t>(size);
  // DOS keeps the position as 32 bits; one before the start wraps round.
  position = static_cast<std::uint32_t>(base + offset);
  return Done(position);
}

DriverAnswer SimStandardStreams::Close(DriverFile file) {
  (void)file;
  return Done();
}

}  // namespace kelm::sim
