// The Files part of the simulated PC: the kernel (platform/common/
// dos_kernel.h) over the simulated drives, printer, console and standard
// streams, seen through a wrapper that notes every call in the record of
// calls ("Create(C:\X,0)", "Write(5,17)", ...) and gives the faults of a
// program's handles: a seek, close or write of a handle of its own (5 on)
// refused, no free handle, the current directory not to be had.
#pragma once

#include <cstdint>

#include "platform/common/dos_kernel.h"
#include "platform/sim/driver_wrappers.h"
#include "platform/sim/sim_console_keys.h"
#include "platform/sim/sim_record.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

class SimFiles final : public FilesWrapper {
 public:
  // `errors`: the machine's, which the kernel's refusals leave their error
  // in too. `console`: the kernel's, whose reads' echo is told from writes.
  SimFiles(DosKernel& kernel, MachineErrors& errors, SimRecord& record, SimConsoleKeys& console)
      : FilesWrapper(kernel),
        kernel_(kernel),
        errors_(errors),
        record_(record),
        console_(console) {}

  // --- Faults: seek, close or write of a program's own handle (5 on) fails
  // with `error` (0: no fault).
  void SetSeekError(std::uint16_t error) { seek_error_ = error; }
  void SetCloseError(std::uint16_t error) { close_error_ = error; }
  void SetWriteError(std::uint16_t error) { write_error_ = error; }
  // Every opening and creation finds no free handle (4).
  void SetNoFreeHandles(bool on) { no_free_handles_ = on; }
  // CurrentDirectory fails with 15 (invalid drive).
  void SetCurrentDirectoryFails(bool fails) { current_directory_fails_ = fails; }
  int Fired(Fault fault) const { return fired_[fault]; }

  DosResult Create(const char* path, std::uint8_t attributes) override;
  DosResult Open(const char* path, std::uint8_t mode) override;
  DosResult Close(std::uint16_t handle) override;
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override;
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override;
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override;
  DosResult GetDeviceInfo(std::uint16_t handle) override;
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override;
  std::uint8_t CurrentDrive() override;
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override;
  std::uint16_t ExtendedError() override;
  void ResetDrives() override;
  DosResult TrueName(const char* path, char (&name)[kMaxPath]) override;
  std::size_t DeviceFaultText(char* out, std::size_t size) override;

 private:
  DosResult Fail(std::uint16_t error);
  // Whether a fault of the program's own handles meets `handle`: it is
  // one, and open.
  bool OwnHandle(std::uint16_t handle) const {
    return handle >= kFirstOwnHandle && kernel_.Handle(handle) != nullptr;
  }

  DosKernel& kernel_;
  MachineErrors& errors_;
  SimRecord& record_;
  SimConsoleKeys& console_;
  std::uint16_t seek_error_ = 0;
  std::uint16_t close_error_ = 0;
  std::uint16_t write_error_ = 0;
  bool no_free_handles_ = false;
  bool current_directory_fails_ = false;
  FaultCounts fired_;
};

}  // namespace kelm::sim
