// The printer port LPT1 (also PRN) on the host: where its bytes go is chosen
// by the setting KELM_LPT1, and each opening of the device is one print job
// whose bytes pass unchanged. The destinations:
//   unset or empty   appended to the file lpt1.prn in kelm's data folder
//   /absolute/path   that file, appended (made with mode 0644 if missing), or,
//                    when the path names a device or a FIFO, that device,
//                    opened write-only and never made or truncated
//   null:            discarded
// Any other value is refused when the port is opened, with a reason that
// the command interpreter can show. Each destination is one class with a
// row in the table of lpt1.cc; adding one (a folder of numbered jobs, a
// network printer, the local print system) adds a class and a row.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace kelm::host {

// One print job on its way to a destination.
class PrinterJob {
 public:
  virtual ~PrinterJob() = default;
  // Sends all `count` bytes. Returns 0, or the errno of the failure (ENOSPC
  // when the destination took only part of them).
  virtual int Write(const Byte* data, std::size_t count) = 0;
  // Ends the job; the destination has every byte when this returns 0.
  // Returns 0 or the errno of the failure. Called once.
  virtual int Finish() = 0;
};

// The answer of OpenLpt1Job: a job, or why there is none.
struct PrinterOpening {
  std::unique_ptr<PrinterJob> job;  // null on failure
  // On failure: one line naming the destination and the reason, for example
  // `LPT1: KELM_LPT1="lpt2" is not a printer destination (...)`.
  std::string error;
  // On failure: the errno of the host call that failed, or 0 when the
  // setting itself was refused.
  int host_errno = 0;
};

// Starts one job on the destination that `setting` names (the value of
// KELM_LPT1, or nullptr when it is unset). `data_home` is the folder whose
// "kelm/lpt1.prn" receives the bytes by default (see DataHome()); it is made
// if missing.
PrinterOpening OpenLpt1Job(const char* setting, const std::string& data_home);

// Checks a setting without opening anything. Returns "" when `setting`
// names a destination of a known kind, else the reason as OpenLpt1Job
// would give it.
std::string CheckLpt1Setting(const char* setting);

}  // namespace kelm::host
