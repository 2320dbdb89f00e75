// The setup that a printer on a parallel port kept. Such a printer held its
// settings from one job to the next: the setup line went out once, and text
// printed later came out in that format. A printer reached as jobs (a
// network connection, an IPP job, a job of the print system) usually resets
// at the start or end of each job, so a job holding only the setup would be
// lost on the next one. For those destinations the port keeps the last job
// that held only printer commands in a small state file and sends it ahead
// of each later job, until a new setup replaces it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/printer/lpt1.h"

namespace kelm::host {

// How a run of bytes reads as printer commands.
enum class SetupScan : std::uint8_t {
  kCommands,  // only complete escape sequences and line ends (CR, LF); not empty
  kPartial,   // so far only commands, but the last escape sequence is unfinished
  kText,      // something to print: a printable byte, a control byte, an odd escape
};

// Reads `bytes` as PCL: ESC and a character from 30h to 7Eh, or ESC, a
// parameter character from 21h to 2Fh, an optional group character, then
// values (digits, sign, point) each ended by a parameter letter (lower case
// goes on, upper case ends the sequence; W carries that many bytes of data).
// An empty run is kPartial: it holds no setup.
SetupScan ScanSetup(std::string_view bytes);

// The longest job that is held back to see whether it is a setup.
inline constexpr std::size_t kMaxSetupBytes = 4096;

// The kept setup of one printer: a state file under a state folder,
// "kelm/lpt1-setups/NAME", where NAME is the printer's key (SetupKey) with
// every byte other than a letter, a digit, '.', '-' and '_' written as %XX
// (a long key is cut and given a hash of the whole), so that no value of
// the setting can lead the file elsewhere.
class SetupStore {
 public:
  SetupStore(std::string state_home, std::string_view key)
      : state_home_(std::move(state_home)), name_(SetupFileName(key)) {}
  // The kept setup; "" when there is none, or the file is unreadable, too
  // long or not a setup.
  std::string Load() const;
  // Replaces the kept setup: written to a new file (mode 0600) in the same
  // folder (made if missing), synced, then renamed over the old one, so
  // a reader sees the old setup or the new one, never a part. Returns 0 or
  // the errno of the failure.
  int Store(std::string_view setup) const;
  // Drops the kept setup. Returns 0 (also when there was none) or the
  // errno of the failure.
  int Forget() const;
  std::string Folder() const { return state_home_ + "/kelm/lpt1-setups"; }
  std::string Path() const { return Folder() + "/" + name_; }

  // The file name for `key` (see above).
  static std::string SetupFileName(std::string_view key);

 private:
  std::string state_home_;  // not empty
  std::string name_;
};

// Wraps a job of a job destination: holds its first bytes until it is
// clear whether the job is a setup. A setup goes out alone and, once the
// destination has it, becomes the kept setup; any other job goes out with
// the kept setup ahead of its own bytes. An empty job goes out empty.
std::unique_ptr<PrinterJob> KeepSetup(std::unique_ptr<PrinterJob> job, SetupStore store);

}  // namespace kelm::host
