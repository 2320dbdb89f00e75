// The faults a test gives the simulated PC's drives and printer, each a
// wrapper around the driver (driver_wrappers.h) that answers a few requests
// with the fault and forwards the rest, counting every fault it gives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/sim/driver_wrappers.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

// The faults of the drives: a medium that is write-protected, not ready,
// unknown or failing (critical errors, in that order of precedence but for
// write protection, which only a write meets), a directory with no room for
// one more entry, and files that another process holds open.
class FaultyDrive final : public DriveWrapper {
 public:
  explicit FaultyDrive(DriveDriver& target) : DriveWrapper(target) {}

  // Drive `drive` (0 = A:) has the fault, or no longer.
  void SetWriteProtected(std::uint8_t drive, bool on) { Set(drive).write_protected = on; }
  void SetNotReady(std::uint8_t drive, bool on) { Set(drive).not_ready = on; }
  void SetUnknownMedium(std::uint8_t drive, bool on) { Set(drive).unknown_medium = on; }
  void SetGeneralFailure(std::uint8_t drive, bool on) { Set(drive).general_failure = on; }
  // A new file cannot be made: 5, extended error 82.
  void SetNoDirectoryEntry(bool on) { no_directory_entry_ = on; }
  // Another process holds the file at the full DOS path `path` open:
  // opening it, or creating it anew, is a sharing violation.
  void Hold(const std::string& path, bool held);
  int Fired(Fault fault) const { return fired_[fault]; }

  DriverAnswer Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) override;
  DriverAnswer Open(const DosPathParse& path, std::uint8_t access) override;
  DriverAnswer Create(const DosPathParse& path, std::uint8_t attributes) override;
  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override;
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override;
  DriverAnswer Close(DriverFile file) override;

 private:
  struct Medium {
    bool write_protected = false;
    bool not_ready = false;
    bool unknown_medium = false;
    bool general_failure = false;
  };
  // An open file: its drive, and whether it was written (its directory
  // entry is then brought up to date as it is closed).
  struct OpenFile {
    std::uint8_t drive = 0;
    bool written = false;
  };

  Medium& Set(std::uint8_t drive) { return media_[drive % 26]; }
  // The fault that an access of drive `drive` meets, counted, if any.
  std::optional<DriverAnswer> MediumFault(std::uint8_t drive, bool writing);
  static std::string Key(const DosPathParse& path);

  Medium media_[26];
  bool no_directory_entry_ = false;
  std::set<std::string> held_;
  std::map<DriverFile, OpenFile> open_;
  FaultCounts fired_;
};

// The faults of the printer: every write meets a printer fault with the
// driver's code (fault::kOutOfPaper, kWriteFault, kNotReady) until it
// clears, by itself after a number of writes or when the test clears it;
// the printer's account of its last fault is the text the test gives.
class FaultyPrinter final : public CharDeviceWrapper {
 public:
  explicit FaultyPrinter(CharDevice& target) : CharDeviceWrapper(target) {}

  // nullopt: the printer is fine.
  void SetFault(std::optional<std::uint8_t> code) { fault_ = code; }
  // The fault clears by itself after firing `writes` times (0: it stays).
  void SetFaultLimit(int writes) { limit_ = writes; }
  // What DeviceFaultText gives after the fault fired, as a host would
  // name the destination and the reason; "" (the default) as DOS gives.
  void SetFaultText(std::string text) { text_ = std::move(text); }
  int Fired(Fault fault) const { return fired_[fault]; }

  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override;
  std::size_t FaultText(char* out, std::size_t size) override;
  void ForgetFault() override;

 private:
  std::optional<std::uint8_t> fault_;
  int limit_ = 0;
  std::string text_;
  bool faulted_ = false;  // a fault fired since a device was last opened
  FaultCounts fired_;
};

}  // namespace kelm::sim
