// A Files that passes every request on to another one (FilesWrapper). A
// test double derives from it and overrides only the requests it changes;
// Forwarded() is told of each request that can fail as it is passed on,
// for a double whose own answers last until the next request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files_wrapper.h"
#include "platform/platform.h"

namespace kelm::test {

class ForwardingFiles : public FilesWrapper {
 public:
  explicit ForwardingFiles(Files& target) : FilesWrapper(target) {}
  virtual ~ForwardingFiles() = default;

  DosResult Create(const char* path, std::uint8_t attributes) override {
    Forwarded();
    return FilesWrapper::Create(path, attributes);
  }
  DosResult Open(const char* path, std::uint8_t mode) override {
    Forwarded();
    return FilesWrapper::Open(path, mode);
  }
  DosResult Close(std::uint16_t handle) override {
    Forwarded();
    return FilesWrapper::Close(handle);
  }
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override {
    Forwarded();
    return FilesWrapper::Read(handle, buffer, count);
  }
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override {
    Forwarded();
    return FilesWrapper::Write(handle, buffer, count);
  }
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override {
    Forwarded();
    return FilesWrapper::Seek(handle, offset, from);
  }
  DosResult GetDeviceInfo(std::uint16_t handle) override {
    Forwarded();
    return FilesWrapper::GetDeviceInfo(handle);
  }
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override {
    Forwarded();
    return FilesWrapper::SetDeviceInfo(handle, info);
  }
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override {
    Forwarded();
    return FilesWrapper::CurrentDirectory(drive, path);
  }
  DosResult TrueName(const char* path, char (&name)[kMaxPath]) override {
    Forwarded();
    return FilesWrapper::TrueName(path, name);
  }

 protected:
  Files& target() { return target_; }
  // Called as each request that can fail is passed on.
  virtual void Forwarded() {}
};

}  // namespace kelm::test
