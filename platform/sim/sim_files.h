// The simulated PC's files and handles: the handle tables of the processes
// (0, 1, 2 standard input, output and error, 3 AUX and 4 PRN, as DOS opens
// them, so that a program's first own handle is 5), disk files on the
// drives (sim_drives.h), the devices CON, NUL, PRN and the ports, standard
// input and output redirected, and the faults a handle or the printer can
// be given. The Files part of the machine, as HostFiles is on the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/console_read.h"
#include "platform/sim/sim_drives.h"

namespace kelm::sim {

class SimFiles : public SimDrives, public Files {
 public:
  // --- Standard handles (before the program starts).
  void SetStdin(Stream stream, std::string bytes = {});
  void SetStdout(Stream stream);
  const std::string& StdoutBytes() const { return stdout_bytes_; }
  const std::string& PrinterBytes() const { return printer_bytes_; }

  // The program's handles still open, standard ones (0 to 4) left out.
  std::vector<int> OpenHandles() const;
  bool HandleOpen(int handle) const;
  // What the console reads echoed, every byte in order.
  const std::string& ConsoleEcho() const { return console_echo_; }

  // --- Faults.
  // A printer fault on LPT1/PRN for every write: fault::kOutOfPaper,
  // kWriteFault, kNotReady; nullopt: the printer is fine.
  void SetPrinterFault(std::optional<std::uint8_t> code) { printer_fault_ = code; }
  // The fault clears by itself after firing `writes` times (0: it stays).
  void SetPrinterFaultLimit(int writes) { printer_fault_limit_ = writes; }
  // What DeviceFaultText gives after a printer fault fired, as a host would
  // name the destination and the reason; "" (the default) as DOS gives.
  void SetPrinterFaultText(std::string text) { printer_fault_text_ = std::move(text); }
  // Seek, close or write of a program's own handle (5 on) fails with
  // `error` (0: no fault).
  void SetSeekError(std::uint16_t error) { seek_error_ = error; }
  void SetCloseError(std::uint16_t error) { close_error_ = error; }
  void SetWriteError(std::uint16_t error) { write_error_ = error; }
  void SetNoFreeHandles(bool on) { no_free_handles_ = on; }
  void SetNoDirectoryEntry(bool on) { no_directory_entry_ = on; }

  // --- Files.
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
  std::size_t DeviceFaultText(char* out, std::size_t size) override;

 protected:
  class Console;

  explicit SimFiles(const SimSettings& settings);
  ~SimFiles();

  // The open file that standard input (`input`) or standard output is when
  // it goes to `stream`.
  std::shared_ptr<OpenFile> StreamFile(Stream stream, bool input) const;
  int FreeHandle() const;
  DosResult Attach(std::shared_ptr<OpenFile> file);
  OpenFile* Lookup(std::uint16_t handle) const;
  DosResult WriteTo(OpenFile& file, const Byte* buffer, std::uint16_t count);
  DosResult ReadConsole(OpenFile& file, Byte* buffer, std::uint16_t count);
  Byte ReadConsoleByte();

  Stream stdin_stream_ = Stream::kConsole;
  std::string stdin_bytes_;
  Stream stdout_stream_ = Stream::kConsole;
  std::string stdout_bytes_;
  std::string printer_bytes_;
  // The CON device that the standard handles share, as DOS opens it once
  // for all three (its raw bit set through one handle holds for all).
  std::shared_ptr<OpenFile> console_;
  // What a cooked console read has taken but not yet handed out.
  ConsoleReader console_reader_;
  std::string console_echo_;

  // Faults.
  std::optional<std::uint8_t> printer_fault_;
  int printer_fault_limit_ = 0;
  std::string printer_fault_text_;
  bool printer_faulted_ = false;  // a printer fault fired since the last opening of a device
  std::uint16_t seek_error_ = 0;
  std::uint16_t close_error_ = 0;
  std::uint16_t write_error_ = 0;
  bool no_free_handles_ = false;
  bool no_directory_entry_ = false;
};

}  // namespace kelm::sim
