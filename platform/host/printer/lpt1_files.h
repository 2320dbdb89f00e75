// The LPT1 printers that are host files, and the small helpers every kind
// of printer job opening shares. Internal to lpt1.cc and its parts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/printer/lpt1.h"

namespace kelm::host {

// "LPT1: SETTING", the label of a job's messages.
std::string Label(std::string_view setting);
// "LPT1: cannot open WHAT: the host's reason".
std::string HostReason(const std::string& what, int host_errno);
PrinterOpening Failure(std::string error, int host_errno);
PrinterOpening Opened(std::unique_ptr<PrinterJob> job);

// Opens `path` for one job: a device or FIFO as it is (write-only, never
// made or cut; a FIFO without a reader is not ready rather than a wait for
// ever), anything else as a file appended to, under a lock of it for the
// job. A file that is not there below /dev, as the path resolves (links
// and every spelling of it), is a printer that is not there, never a file
// to make.
// A file made here gets `mode` (less the umask); with `own_file`, the file
// is kelm's own (the default lpt1.prn): made 0600, and kept so (a file of an
// earlier kelm that others could read is given that mode), so that another
// user can neither read the jobs nor take a lock that holds them up.
PrinterOpening OpenPathJob(const std::string& path, const PrinterStop& stop, bool own_file = false);
// A new job in `folder` (made if missing), under a temporary name there
// until it is complete. A folder below /dev is refused. A job stopped by
// `stop` before it has its name is given up, as one stopped in a wait.
PrinterOpening OpenFolderJob(const std::string& folder, const PrinterStop& stop = {});
// The null printer: takes every byte and keeps none.
PrinterOpening OpenDiscardingJob();

}  // namespace kelm::host
