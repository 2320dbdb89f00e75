// The DOS file and drive requests on the Linux host: the stand-in's DOS
// kernel (platform/common/dos_kernel.h), which owns the handles, the
// devices by name and the refusals, over the host's drivers (HostDrivers):
//   - the host folders as the drives (host_drive.h), with their sharing
//     locks and name holds;
//   - the LPT1 routes as PRN and LPT1 (printer_device.h);
//   - the process's own standard input, output and error as handles 0, 1
//     and 2 (standard_streams.h), and as CON without a terminal;
//   - the terminal that the display drives as CON, its keyboard and
//     teletype (the machine's services, host_events.h), when one of the
//     standard handles is the controlling terminal.
// Handles 3 and 4 start as AUX and PRN, as DOS opens them.
//
// What is held back for a redirected standard output is written before any
// other request of these files, but for a read that is answered at once (a
// disk file, standard input's bytes at hand): a long line of a file's input
// echoed byte by byte still goes out in large writes.
#pragma once

#include <string>

#include "platform/common/dos_kernel.h"
#include "platform/files_wrapper.h"
#include "platform/host/drives/host_drive.h"
#include "platform/host/drives/host_paths.h"
#include "platform/host/host_events.h"
#include "platform/host/printer/printer_device.h"
#include "platform/host/streams/standard_streams.h"
#include "platform/platform.h"

namespace kelm::host {

// The drives and the printer as the host settings give them
// (host_settings.h).
struct HostFilesSettings {
  DriveMap drives;
  Lpt1Options printer;
  // Whether handles 0, 1 and 2 start as the process's own descriptors, and
  // 3 and 4 as AUX and PRN. Tests that must not touch them turn this off.
  bool standard_handles = true;
};

// The stand-in's DOS kernel over the host's drivers, as the machine
// assembles them: the drive, PRN and LPT1, the standard streams, and CON
// (the console's keyboard and teletype, or the streams). HostMachine owns
// one; the files (HostFiles) and the system (HostSystem) are given it.
class HostDrivers {
 public:
  HostDrivers(HostFilesSettings settings, MachineServices& events);
  HostDrivers(const HostDrivers&) = delete;
  HostDrivers& operator=(const HostDrivers&) = delete;

  DosKernel& kernel() { return kernel_; }
  const DosKernel& kernel() const { return kernel_; }
  HostDrive& drive() { return drive_; }
  const HostDrive& drive() const { return drive_; }
  PrinterDevice& printer() { return printer_; }
  const PrinterDevice& printer() const { return printer_; }
  StandardStreams& streams() { return streams_; }
  const StandardStreams& streams() const { return streams_; }

 private:
  HostDrive drive_;
  PrinterDevice printer_;
  StandardStreams streams_;
  DosKernel kernel_;
};

// Every request goes to the kernel (FilesWrapper); only the ones that must
// first write what standard output holds back are its own. At its end it
// writes what is held and gives back standard input and the held files, so
// it is made after the drivers and ends before them.
class HostFiles : public FilesWrapper {
 public:
  explicit HostFiles(HostDrivers& drivers);
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  DosResult Create(const char* path, std::uint8_t attributes) override;
  DosResult Open(const char* path, std::uint8_t mode) override;
  DosResult Close(std::uint16_t handle) override;
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override;
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override;
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override;
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override;
  void ResetDrives() override;
  // In the host's own form: "kelm-command: LPT1: ...", once.
  void TellDeviceFault() override { drivers_.printer().TellFault(); }

  // Writes the bytes held back for a redirected standard output: called
  // before anything that another reader could see (a wait for input, a
  // child program, the end of the process).
  void FlushPending() { drivers_.streams().WriteHeld(); }

 private:
  // Whether `handle` leads to what standard output holds back now.
  bool HoldsFor(const OpenHandle* handle) const;

  HostDrivers& drivers_;
};

}  // namespace kelm::host
