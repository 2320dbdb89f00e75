// Jobs that go through libcups: one IPP job straight to a printer
// (ipp://, ipps://) in application/vnd.hp-PCL, and a raw job on the local
// print system (lp, lp:QUEUE). The build picks the source: printer_cups.cc
// where the libcups headers are found (the library itself is loaded at run
// time, by the first such opening), printer_cups_none.cc without them, whose
// openings say that these forms are not built in.
#pragma once

#include <string>

#include "platform/host/printer/lpt1.h"

namespace kelm::host {

// The document format of every IPP job: PCL as it is. A printer that does
// not list it among its document-format-supported is refused before any
// job is made there.
inline constexpr const char* kPclFormat = "application/vnd.hp-PCL";

// Whether this build has the libcups forms (the library may still be
// missing at run time; an opening then says so).
bool CupsBuiltIn();

// Starts one job on the IPP printer at `printer.uri` (`printer.host` at
// `printer.port`), talking to it directly (not
// through a queue of the print system). `label` begins each error text.
// Connecting and each later exchange wait at most `timeout_ms`. A job that
// fails after it was made is cancelled.
// Each wait also ends when `stop` says so; the opening or the job then fails
// with ECANCELED.
// A printer that answers busy when asked to make the job (server-error-busy,
// a refusal that says so in words, not accepting jobs for now) is asked
// again, at growing intervals, for up to `busy_timeout_ms`, with one line on
// standard error when the wait begins; still busy then, the opening fails
// with ETIMEDOUT, as a printer that is not ready.
PrinterOpening OpenIppJob(const std::string& label, const Lpt1Destination& printer, int timeout_ms,
                          const PrinterStop& stop = {}, int busy_timeout_ms = 60000);

// Starts one raw job on the local print system's `queue` ("" for its
// default queue), whose address libcups takes from CUPS_SERVER or the
// client configuration. The print system has the job when Finish succeeds.
// A print system that answers busy is waited for as OpenIppJob waits.
PrinterOpening OpenQueueJob(const std::string& label, const std::string& queue, int timeout_ms,
                            const PrinterStop& stop = {}, int busy_timeout_ms = 60000);

}  // namespace kelm::host
