// The host's files with a kernel and drivers of their own, for a test that
// makes the files part on its own: the same assembly as HostMachine's (the
// drivers made first, the files over their kernel ending before them).
#pragma once

#include <string>
#include <utility>

#include "platform/host/host_events.h"
#include "platform/host/host_files.h"

namespace kelm::host::testing_support {

// The drivers, held as a base so that they are made before the files.
struct OwnDrivers {
  OwnDrivers(HostFilesSettings settings, MachineServices& events)
      : drivers(std::move(settings), events) {}
  HostDrivers drivers;
};

class StandaloneHostFiles final : private OwnDrivers, public HostFiles {
 public:
  StandaloneHostFiles(HostFilesSettings settings, MachineServices& events)
      : OwnDrivers(std::move(settings), events), HostFiles(OwnDrivers::drivers) {}

  HostDrivers& drivers() { return OwnDrivers::drivers; }
  DosKernel& kernel() { return OwnDrivers::drivers.kernel(); }
  // The drivers' own requests that the tests make of the files.
  const std::string& LastPrinterError() const { return OwnDrivers::drivers.printer().LastError(); }
  void GiveBackInput() { OwnDrivers::drivers.streams().GiveBackInput(); }
  void ReleaseHeldFiles() { OwnDrivers::drivers.drive().ReleaseHeldFiles(); }
};

}  // namespace kelm::host::testing_support
