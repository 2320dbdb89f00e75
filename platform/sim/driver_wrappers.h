// Wrappers that forward every request to the driver (or the Files) they
// wrap, so that a subclass can change a few requests and leave the others
// as they are: how the simulated PC injects its faults (sim_faults.h,
// sim_files.h) without the drive, the printer or the kernel knowing of them.
// The Files of the simulated PC wrap in the same way (platform/files_wrapper.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/dos_kernel.h"
#include "platform/files_wrapper.h"

namespace kelm::sim {

// The requests every driver of an open file takes, forwarded to `target`,
// for a wrapper of a driver interface that extends FileDriver.
template <typename Driver>
class FileDriverWrapper : public Driver {
 public:
  explicit FileDriverWrapper(Driver& target) : target_(target) {}
  FileDriverWrapper(const FileDriverWrapper&) = delete;
  FileDriverWrapper& operator=(const FileDriverWrapper&) = delete;

  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override {
    return target_.Read(file, buffer, count);
  }
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override {
    return target_.Write(file, buffer, count);
  }
  DriverAnswer Seek(DriverFile file, std::int32_t offset, SeekFrom from) override {
    return target_.Seek(file, offset, from);
  }
  DriverAnswer Close(DriverFile file) override { return target_.Close(file); }
  void Flush(DriverFile file) override { target_.Flush(file); }

 protected:
  ~FileDriverWrapper() = default;

  Driver& target_;
};

class DriveWrapper : public FileDriverWrapper<DriveDriver> {
 public:
  using FileDriverWrapper::FileDriverWrapper;

  bool Present(std::uint8_t drive) override { return target_.Present(drive); }
  bool PresentFor(const DosPathParse& path) override { return target_.PresentFor(path); }
  DriverAnswer Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) override {
    return target_.Find(path, purpose, entry);
  }
  DriverAnswer Open(const DosPathParse& path, std::uint8_t access) override {
    return target_.Open(path, access);
  }
  DriverAnswer Create(const DosPathParse& path, std::uint8_t attributes) override {
    return target_.Create(path, attributes);
  }
  DriverAnswer FindProgram(const DosPathParse& path, ProgramFile* program) override {
    return target_.FindProgram(path, program);
  }

 protected:
  ~DriveWrapper() = default;
};

class CharDeviceWrapper : public FileDriverWrapper<CharDevice> {
 public:
  using FileDriverWrapper::FileDriverWrapper;

  DriverAnswer Open(std::uint8_t access) override { return target_.Open(access); }
  std::size_t FaultText(char* out, std::size_t size) override {
    return target_.FaultText(out, size);
  }
  void ForgetFault() override { target_.ForgetFault(); }

 protected:
  ~CharDeviceWrapper() = default;
};

}  // namespace kelm::sim
