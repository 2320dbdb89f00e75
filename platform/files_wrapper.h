// A Files that passes every request on to another one, so that a subclass
// changes a few requests and leaves the others as they are: the simulated
// PC's faults (sim/sim_files.h), the Linux host's flushes of what it holds
// back (host/host_files.h), and tests' doubles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm {

class FilesWrapper : public Files {
 public:
  explicit FilesWrapper(Files& target) : target_(target) {}
  FilesWrapper(const FilesWrapper&) = delete;
  FilesWrapper& operator=(const FilesWrapper&) = delete;

  DosResult Create(const char* path, std::uint8_t attributes) override {
    return target_.Create(path, attributes);
  }
  DosResult Open(const char* path, std::uint8_t mode) override { return target_.Open(path, mode); }
  DosResult Close(std::uint16_t handle) override { return target_.Close(handle); }
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override {
    return target_.Read(handle, buffer, count);
  }
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override {
    return target_.Write(handle, buffer, count);
  }
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override {
    return target_.Seek(handle, offset, from);
  }
  DosResult GetDeviceInfo(std::uint16_t handle) override { return target_.GetDeviceInfo(handle); }
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override {
    return target_.SetDeviceInfo(handle, info);
  }
  std::uint8_t CurrentDrive() override { return target_.CurrentDrive(); }
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override {
    return target_.CurrentDirectory(drive, path);
  }
  std::uint16_t ExtendedError() override { return target_.ExtendedError(); }
  void ResetDrives() override { target_.ResetDrives(); }
  DosResult TrueName(const char* path, char (&name)[kMaxPath]) override {
    return target_.TrueName(path, name);
  }
  std::size_t DeviceFaultText(char* out, std::size_t size) override {
    return target_.DeviceFaultText(out, size);
  }
  void TellDeviceFault() override { target_.TellDeviceFault(); }

 protected:
  ~FilesWrapper() = default;

  Files& target_;
};

}  // namespace kelm
