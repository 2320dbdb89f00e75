// LPT1 without the network destinations, for the statically linked
// programs: kelm never prints itself (its interpreter copies the setup file
// to the printer), and kelm-command hands a run with such a destination to
// kelm-command-net, its build with them (programs/host/kelm_command_main.cc).
// Leaving them out here lets both link without any shared library. Files,
// devices, dir: and null: stay the port's own.
#include <cerrno>

#include "platform/host/printer/printer_cups.h"
#include "platform/host/printer/printer_socket.h"

namespace kelm::host {
namespace {

PrinterOpening NotHere(const std::string& label) {
  PrinterOpening opening;
  opening.error = label +
                  ": network printers and print queues need kelm-command-net, installed "
                  "with kelm-command, which was not found";
  opening.host_errno = ENXIO;
  return opening;
}

}  // namespace

PrinterOpening OpenSocketJob(const std::string& label, const std::string&, std::uint16_t,
                             const SocketTimeouts&, const PrinterStop&) {
  return NotHere(label);
}

PrinterOpening OpenIppJob(const std::string& label, const Lpt1Destination&, int, const PrinterStop&,
                          int) {
  return NotHere(label);
}

PrinterOpening OpenQueueJob(const std::string& label, const std::string&, int, const PrinterStop&,
                            int) {
  return NotHere(label);
}

}  // namespace kelm::host
