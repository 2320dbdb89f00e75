// A network printer reached as AppSocket (raw TCP, "JetDirect", port 9100):
// one connection is one job. The job connects, writes the bytes, shuts
// down its sending side, then reads and drops whatever the printer sends
// back until the printer closes its end; only then has the printer the
// whole job. Every wait is bounded, so a printer that does not answer, stops
// taking bytes or never closes fails the job instead of hanging it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/printer/lpt1.h"

namespace kelm::host {

struct SocketTimeouts {
  int connect_ms = 10000;  // for the connection to be made
  int drain_ms = 30000;    // for the printer to take more bytes, and to close after the job
};

// Connects to `host` (a name or an address) at `port`. `label` begins each
// error text ("LPT1: socket://host:port"). Each wait also ends when `stop`
// says so; the job then fails with ECANCELED.
PrinterOpening OpenSocketJob(const std::string& label, const std::string& host, std::uint16_t port,
                             const SocketTimeouts& timeouts, const PrinterStop& stop = {});

}  // namespace kelm::host
