// The simulated PC's redirected standard streams: standard input read from
// the bytes a test gives, standard output captured. Each is a file as DOS
// sees one (a disk file's information word, a position), behind handle 0
// or 1 from the start; the kernel puts them there (SimPc::SetStdin,
// SetStdout).
#pragma once

#include <cstdint>
#include <string>

#include "platform/common/dos_kernel.h"

namespace kelm::sim {

class SimStandardStreams final : public FileDriver {
 public:
  // The driver files of the two streams.
  static constexpr DriverFile kInput = 0;
  static constexpr DriverFile kOutput = 1;

  SimStandardStreams() = default;
  SimStandardStreams(const SimStandardStreams&) = delete;
  SimStandardStreams& operator=(const SimStandardStreams&) = delete;

  // Standard input reads `bytes` from their start.
  void SetInput(std::string bytes);
  const std::string& Output() const { return output_; }

  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override;
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override;
  DriverAnswer Seek(DriverFile file, std::int32_t offset, SeekFrom from) override;
  DriverAnswer Close(DriverFile file) override;

 private:
  std::string input_;
  std::string output_;
  std::uint32_t position_[2] = {};
};

}  // namespace kelm::sim
