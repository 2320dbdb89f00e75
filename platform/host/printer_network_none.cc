// kelm's own LPT1 without the network destinations: kelm never prints
// itself (its interpreter, kelm-command, copies the setup file to the
// printer), and leaving the network printers and print queues out lets it
// be linked statically, with no shared library at all. Files, devices,
// dir: and null: stay the port's own.
#include <cerrno>

#include "platform/host/printer_cups.h"
#include "platform/host/printer_socket.h"

namespace kelm::host {
namespace {

PrinterOpening NotHere(const std::string& label) {
  PrinterOpening opening;
  opening.error = label +
                  ": network printers and print queues are reached through kelm-command, "
                  "not by kelm itself";
  opening.host_errno = ENXIO;
  return opening;
}

}  // namespace

PrinterOpening OpenSocketJob(const std::string& label, const std::string&, std::uint16_t,
                             const SocketTimeouts&) {
  return NotHere(label);
}

PrinterOpening OpenIppJob(const std::string& label, const std::string&, int) {
  return NotHere(label);
}

PrinterOpening OpenQueueJob(const std::string& label, const std::string&, int) {
  return NotHere(label);
}

}  // namespace kelm::host
