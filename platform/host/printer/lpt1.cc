// LPT1 destinations; see lpt1.h. The setting is parsed into a destination
// (lpt1_setting.cc), and each kind of destination opens its own kind of
// job: files and devices in lpt1_files.cc, network printers in
// printer_socket.cc, IPP printers and the local print system in
// printer_cups.cc. Job destinations are wrapped so that they keep the setup
// (printer_setup.h).
#include "platform/host/printer/lpt1.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/host/drives/host_paths.h"
#include "platform/host/printer/lpt1_files.h"
#include "platform/host/printer/printer_cups.h"
#include "platform/host/printer/printer_setup.h"
#include "platform/host/printer/printer_socket.h"

namespace kelm::host {
namespace {

// The jobs of this process that are open, for the signal handlers.
volatile std::sig_atomic_t g_open_jobs = 0;

}  // namespace

// The base constructor and destructor run for every kind of job, so a DiscardingJob counts too.
// The update is a read and then a write, not one atomic step: a signal handler may read the count
// at any moment, but jobs must not be made or destroyed on two threads at once.
PrinterJob::PrinterJob() { g_open_jobs = g_open_jobs + 1; }
// Runs after the derived destructor, so a job still counts as open while AppendJob cuts its file
// back or FolderJob unlinks its temporary file.
PrinterJob::~PrinterJob() { g_open_jobs = g_open_jobs - 1; }
bool PrinterJob::AnyOpen() { return g_open_jobs > 0; }

// Hands the errno back so that a caller can note the text and keep the code in one statement, as
// `failed_ = Fail(...)` does.
int PrinterJob::Fail(int host_errno, const std::string& label, const std::string& reason) {
  error_ = label + ": " + reason;
  return host_errno;
}

void PrinterJob::NoteDelivered(const std::string& label) {
  delivered_ = label + ": the whole job had reached the printer; it may already have been printed";
}

int WaitForPrinter(int fd, short events, int timeout_ms, const PrinterStop& stop) {
  // Entry 0 is the printer, with room for three stop descriptors after it. poll() skips a negative
  // `fd`, so LockForJob passes -1 to get a pause that a stop can still end.
  pollfd entries[4] = {{fd, events, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
  nfds_t count = 1;
  const int stop_fds[3] = {stop.fds[0], stop.fds[1], stop.late_fd ? stop.late_fd() : -1};
  for (int stop_fd : stop_fds) {
    if (stop_fd >= 0) entries[count++] = {stop_fd, POLLIN, 0};
  }
  const int ready = poll(entries, count, timeout_ms);
  if (ready < 0) {
    if (errno != EINTR) return -1;
    return stop.Requested() ? kWaitStopped : 0;
  }
  // Looked at before the printer's own events, so a stop wins when both come together. A readable
  // stop descriptor is not enough by itself: if Requested() says no, the result is entry 0's
  // events, which may be 0 before the time is up.
  for (nfds_t i = 1; i < count; ++i) {
    if (entries[i].revents != 0 && stop.Requested()) return kWaitStopped;
  }
  return entries[0].revents;
}

bool IsConnectErrno(int error) {
  return error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH ||
         error == ENETUNREACH || error == EHOSTDOWN;
}

int ConnectErrno(int error) { return IsConnectErrno(error) ? error : ECONNREFUSED; }

std::string ConnectFailure(int error, int timeout_ms) {
  switch (error) {
    case ECONNREFUSED:
      return "connection refused; is it on, and is this its address?";
    case ETIMEDOUT:
      // Rounded up to whole seconds, so that a short limit never reads as 0 s: 10000 gives 10,
      // 1500 gives 2 and 200 gives 1.
      return "no answer within " + std::to_string((timeout_ms + 999) / 1000) +
             " s; is it on and on this network?";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
      return "no way to it from here; is it on and on this network?";
    default:
      return std::strerror(error);
  }
}

PrinterOpening OpenLpt1Job(const Lpt1Setting& setting, const std::string& data_home) {
  Lpt1Options options;
  options.data_home = data_home;
  return OpenLpt1Job(setting, options);
}

PrinterOpening OpenLpt1Job(const Lpt1Options& options) {
  return OpenLpt1Job(options.lpt1, options);
}

PrinterOpening OpenLpt1Job(const Lpt1Setting& lpt1, const Lpt1Options& options) {
  const std::optional<Lpt1Destination>& destination = lpt1.destination();
  if (!destination) return Failure(lpt1.refusal(), 0);
  // Null when the setting is unset, and Label cannot take null; only the socket, IPP and queue
  // cases use it, and those kinds come from a value that was set.
  const char* setting = lpt1.value();
  PrinterOpening opening;
  switch (destination->kind) {
    case Lpt1Kind::kDefaultFile: {
      if (options.data_home.empty()) {
        return Failure("LPT1: no folder for lpt1.prn (neither XDG_DATA_HOME nor HOME is set)", 0);
      }
      const std::string folder = options.data_home + "/kelm";
      if (const int error = MakeDirectories(folder); error != 0) {
        return Failure(HostReason(folder, error), error);
      }
      return OpenPathJob(folder + "/lpt1.prn", options.stop, /*own_file=*/true);
    }
    case Lpt1Kind::kPath:
      return OpenPathJob(destination->path, options.stop);
    case Lpt1Kind::kFolder:
      return OpenFolderJob(destination->path, options.stop);
    case Lpt1Kind::kNull:
      return OpenDiscardingJob();
    case Lpt1Kind::kSocket: {
      SocketTimeouts timeouts;
      // With `timeout_ms` 5000 both waits become 5000 ms; with 0 the options' own limits stand,
      // 10000 and 30000 by default.
      timeouts.connect_ms =
          destination->timeout_ms != 0 ? destination->timeout_ms : options.connect_timeout_ms;
      timeouts.drain_ms =
          destination->timeout_ms != 0 ? destination->timeout_ms : options.drain_timeout_ms;
      opening = OpenSocketJob(Label(setting), destination->host, destination->port, timeouts,
                              options.stop);
      break;
    }
    case Lpt1Kind::kIpp:
      opening = OpenIppJob(Label(setting), *destination, options.connect_timeout_ms, options.stop,
                           options.busy_timeout_ms);
      break;
    case Lpt1Kind::kQueue:
      opening = OpenQueueJob(Label(setting), destination->queue, options.connect_timeout_ms,
                             options.stop, options.busy_timeout_ms);
      break;
  }
  // Only the cases that break out of the switch get here; files, folders and the null printer have
  // returned already. A failed opening has no job and passes through with its error intact.
  if (opening.job && options.keep_setup && !options.state_home.empty()) {
    opening.job =
        KeepSetup(std::move(opening.job), SetupStore(options.state_home, SetupKey(*destination)));
  }
  return opening;
}

}  // namespace kelm::host
