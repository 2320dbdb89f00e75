// A Files that passes every request on to another one. A test double
// derives from it and overrides only the requests it changes; Forwarded()
// is told of each request passed on, for a double whose own answers last
// until the next request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm::test {

class ForwardingFiles : public Files {
 public:
  explicit ForwardingFiles(Files& target) : target_(target) {}
  virtual ~ForwardingFiles() = default;

  DosResult Create(const char* path, std::uint8_t attributes) override {
    Forwarded();
    return target_.Create(path, attributes);
  }
  DosResult Open(const char* path, std::uint8_t mode) override {
    Forwarded();
    return target_.Open(path, mode);
  }
  DosResult Close(std::uint16_t handle) override {
    Forwarded();
    return target_.Close(handle);
  }
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override {
    Forwarded();
    return target_.Read(handle, buffer, count);
  }
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override {
    Forwarded();
    return target_.Write(handle, buffer, count);
  }
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override {
    Forwarded();
    return target_.Seek(handle, offset, from);
  }
  DosResult GetDeviceInfo(std::uint16_t handle) override {
    Forwarded();
    return target_.GetDeviceInfo(handle);
  }
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override {
    Forwarded();
    return target_.SetDeviceInfo(handle, info);
  }
  std::uint8_t CurrentDrive() override { return target_.CurrentDrive(); }
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override {
    Forwarded();
    return target_.CurrentDirectory(drive, path);
  }
  std::uint16_t ExtendedError() override { return target_.ExtendedError(); }
  void ResetDrives() override { target_.ResetDrives(); }
  DosResult TrueName(const char* path, char (&name)[kMaxPath]) override {
    Forwarded();
    return target_.TrueName(path, name);
  }
  std::size_t DeviceFaultText(char* out, std::size_t size) override {
    return target_.DeviceFaultText(out, size);
  }
  void TellDeviceFault() override { target_.TellDeviceFault(); }

 protected:
  Files& target() { return target_; }
  // Called as each request that can fail is passed on.
  virtual void Forwarded() {}

 private:
  Files& target_;
};

}  // namespace kelm::test
