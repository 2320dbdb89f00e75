// The simulated PC's Files: the kernel, its calls recorded and the faults of
// the program's handles given. See sim_files.h.
#include "platform/sim/sim_files.h"

#include <string>

#include "platform/common/dos_path.h"

namespace kelm::sim {

DosResult SimFiles::Fail(std::uint16_t error) { return errors_.Fail(error); }

DosResult SimFiles::Create(const char* path, std::uint8_t attributes) {
  record_.Record("Create(" + std::string(path ? path : "") + "," + std::to_string(attributes) +
                 ")");
  // A handle is taken before the path is looked at, as DOS takes it.
  if (no_free_handles_) {
    fired_.Count(Fault::kNoFreeHandles);
    return Fail(dos::kTooManyOpenFiles);
  }
  return target_.Create(path, attributes);
}

DosResult SimFiles::Open(const char* path, std::uint8_t mode) {
  record_.Record("Open(" + std::string(path ? path : "") + "," + std::to_string(mode) + ")");
  if (no_free_handles_ && CheckOpenMode(mode) == dos::kOk) {
    fired_.Count(Fault::kNoFreeHandles);
    return Fail(dos::kTooManyOpenFiles);
  }
  return target_.Open(path, mode);
}

DosResult SimFiles::Close(std::uint16_t handle) {
  record_.Record("Close(" + std::to_string(handle) + ")");
  if (close_error_ != 0 && OwnHandle(handle)) {
    fired_.Count(Fault::kRefusedClose);
    return Fail(close_error_);
  }
  return target_.Close(handle);
}

DosResult SimFiles::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  record_.Record("Read(" + std::to_string(handle) + "," + std::to_string(count) + ")");
  // What a read shows on the console is its echo.
  struct Reading {
    SimConsoleKeys& console;
    explicit Reading(SimConsoleKeys& keys) : console(keys) { console.SetReading(true); }
    ~Reading() { console.SetReading(false); }
  } reading(console_);
  return target_.Read(handle, buffer, count);
}

DosResult SimFiles::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  record_.Record("Write(" + std::to_string(handle) + "," + std::to_string(count) + ")");
  if (write_error_ != 0 && OwnHandle(handle) &&
      kernel_.Handle(handle)->access != open_mode::kRead) {
    fired_.Count(Fault::kRefusedWrite);
    return Fail(write_error_);
  }
  return target_.Write(handle, buffer, count);
}

DosResult SimFiles::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  record_.Record("Seek(" + std::to_string(handle) + "," + std::to_string(offset) + "," +
                 std::to_string(static_cast<int>(from)) + ")");
  if (seek_error_ != 0 && OwnHandle(handle)) {
    fired_.Count(Fault::kRefusedSeek);
    return Fail(seek_error_);
  }
  return target_.Seek(handle, offset, from);
}

DosResult SimFiles::GetDeviceInfo(std::uint16_t handle) {
  record_.Record("GetDeviceInfo(" + std::to_string(handle) + ")");
  return target_.GetDeviceInfo(handle);
}

DosResult SimFiles::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  record_.Record("SetDeviceInfo(" + std::to_string(handle) + ",0x" + Hex(info, 2) + ")");
  return target_.SetDeviceInfo(handle, info);
}

std::uint8_t SimFiles::CurrentDrive() {
  record_.Record("CurrentDrive()");
  return target_.CurrentDrive();
}

DosResult SimFiles::CurrentDirectory(std::uint8_t drive, char (&path)[64]) {
  record_.Record("CurrentDirectory(" + std::to_string(drive) + ")");
  if (current_directory_fails_) return Fail(dos::kInvalidDrive);
  return target_.CurrentDirectory(drive, path);
}

std::uint16_t SimFiles::ExtendedError() {
  record_.Record("ExtendedError()");
  return target_.ExtendedError();
}

void SimFiles::ResetDrives() {
  record_.Record("ResetDrives()");
  target_.ResetDrives();
}

DosResult SimFiles::TrueName(const char* path, char (&name)[kMaxPath]) {
  record_.Record("TrueName(" + std::string(path) + ")");
  return target_.TrueName(path, name);
}

std::size_t SimFiles::DeviceFaultText(char* out, std::size_t size) {
  record_.Record("DeviceFaultText()");
  return target_.DeviceFaultText(out, size);
}

}  // namespace kelm::sim
