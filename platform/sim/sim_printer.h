// The simulated PC's printer: the character device behind PRN and LPT1,
// which takes every byte and keeps it for a test to look at. Its faults are
// in a wrapper around it (sim_faults.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/common/dos_kernel.h"

namespace kelm::sim {

class SimPrinter final : public CharDevice {
 public:
  SimPrinter() = default;
  SimPrinter(const SimPrinter&) = delete;
  SimPrinter& operator=(const SimPrinter&) = delete;

  // Every byte printed, in order.
  const std::string& Bytes() const { return bytes_; }

  DriverAnswer Open(std::uint8_t access) override {
    (void)access;
    return Done(0);
  }
  // The printer gives no bytes.
  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override {
    (void)file;
    (void)buffer;
    (void)count;
    return Done(0);
  }
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override {
    (void)file;
    bytes_.append(reinterpret_cast<const char*>(buffer), count);
    return Done(count);
  }
  DriverAnswer Close(DriverFile file) override {
    (void)file;
    return Done();
  }

 private:
  std::string bytes_;
};

}  // namespace kelm::sim
