// A build without libcups: the ipp://, ipps:// and lp forms are known, and
// say when they are used that they are not built in.
#include <cerrno>

#include "platform/host/printer/printer_cups.h"

namespace kelm::host {
namespace {

PrinterOpening NotBuiltIn(const std::string& label) {
  PrinterOpening opening;
  opening.error = label +
                  ": printing through IPP and the local print system is not built in: "
                  "kelm was built without libcups; build it with libcups2-dev installed, "
                  "or use a socket:// address";
  opening.host_errno = ENXIO;
  return opening;
}

}  // namespace

bool CupsBuiltIn() { return false; }

PrinterOpening OpenIppJob(const std::string& label, const Lpt1Destination&, int, const PrinterStop&,
                          int) {
  return NotBuiltIn(label);
}

PrinterOpening OpenQueueJob(const std::string& label, const std::string&, int, const PrinterStop&,
                            int) {
  return NotBuiltIn(label);
}

}  // namespace kelm::host
