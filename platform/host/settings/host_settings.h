// The host settings, read once in a program's main from its environment
// (which the configuration files joined first, host_config.h) and handed
// to the parts that act on them as one value: the drives, the printer, the
// DOS version. Nothing below main reads a setting again.
#pragma once

#include <string>
#include <vector>

#include "platform/host/drives/host_paths.h"
#include "platform/host/printer/lpt1.h"
#include "platform/platform.h"

namespace kelm::host {

// Reads "MAJOR.MINOR" (major 0 to 99; minor one digit for tenths or two for
// hundredths: "3.3" is 3.30). False for anything else, an empty text
// included.
bool ParseDosVersion(const char* text, DosVersion* version);

struct HostSettings {
  // KELM_DRIVE_A to KELM_DRIVE_Z; C: by default under the data folder.
  DriveMap drives;
  // KELM_LPT1 parsed, the data folder (DataHome()) and the state folder
  // (StateHome()), KELM_KEEP_SETUP.
  Lpt1Options printer;
  // KELM_DOS_VERSION; 5.00 when it is unset, empty or refused.
  DosVersion version;
  // "" or why KELM_DOS_VERSION is refused.
  std::string version_refusal;

  // Reads them from the process environment; set but empty is unset.
  static HostSettings FromEnvironment();
  // One line per refused setting, naming it, its value and the accepted
  // forms: KELM_DOS_VERSION, then KELM_LPT1; none when all are accepted.
  std::vector<std::string> Refused() const;
};

}  // namespace kelm::host
