// Jobs through libcups; see printer_cups.h. The library is loaded when the
// first such job is opened (cups_library.h), so that no other start of kelm
// or kelm-command loads it. The flow of a job is the one of libcups'
// destination calls: connect, ask for the printer's attributes, Create-Job,
// Send-Document with last-document set (the bytes are streamed as the job's
// Write calls come), then the answer to the document. A job that fails after
// Create-Job is cancelled on a new connection, so that the printer or the
// print system is never left holding it.
#include "platform/host/printer/printer_cups.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/host/monotonic_clock.h"
#include "platform/host/printer/cups_library.h"
#include "platform/host/printer/printer_socket.h"
#include "platform/host/process/program_name.h"

namespace kelm::host {
namespace {

constexpr const char* kJobTitle = "kelm";
// Create-Job is asked again while the printer answers that it is busy: first
// after this long, then after twice the time before, up to the longest
// interval, until the busy timeout.
constexpr int kBusyFirstRetryMs = 250;
constexpr int kBusyLongestRetryMs = 4000;
// libcups' waits are cut into slices of this length, after each of which
// the job asks whether to go on (KeepWaiting).
constexpr double kWaitSliceSeconds = 0.05;
// The longest wait for the cancel of a job that was stopped or failed.
constexpr int kCancelTimeoutMs = 2000;

// The bound of one exchange with the printer or the print system, and what
// may stop it early. libcups asks KeepWaiting after each slice of silence.
struct Waits {
  int timeout_ms = 0;
  PrinterStop stop;  // the default stops nothing
  const CupsLibrary* cups = nullptr;
  std::int64_t deadline = 0;
  bool stopped = false;  // a wait ended because `stop` said so

  // Starts the time of the next exchange.
  void Begin() { deadline = MonotonicMs() + timeout_ms; }
  // Names the connection that the library waits on (-1: none), for the
  // signals that stop it.
  void Watch(int fd) const {
    if (stop.connection != nullptr) *stop.connection = fd;
  }
  bool Stopped() {
    if (!stopped && stop.Requested()) stopped = true;
    return stopped;
  }
  int* cancel() const { return const_cast<int*>(stop.cancel); }
};

// libcups' timeout callback: 1 to go on waiting, 0 to give up.
int KeepWaiting(http_t* http, void* data) {
  Waits& waits = *static_cast<Waits*>(data);
  // The library may have connected again, on a new descriptor.
  if (const CupsLibrary* cups = waits.cups; cups != nullptr) waits.Watch(cups->httpGetFd(http));
  if (waits.Stopped()) return 0;
  return MonotonicMs() < waits.deadline ? 1 : 0;
}

// Whether `text` is only the text of an errno value.
bool IsErrnoText(const char* text) {
  for (int error = 0; error < 256; ++error) {
    if (std::strcmp(text, std::strerror(error)) == 0) return true;
  }
  return false;
}

// The reason of libcups' last failure on `http` (null: none yet): the IPP
// status text of the answer. libcups tells its own failures (no answer in
// time, a connection that broke, an answer that is not IPP) by the text of
// errno at that moment, which may have nothing to do with them ("Success");
// those are told from what the waits and the connection know instead.
std::string LastError(const CupsLibrary& cups, http_t* http, const Waits& waits) {
  const ipp_status_t status = cups.cupsLastError();
  const char* text = cups.cupsLastErrorString();
  if (text == nullptr || text[0] == '\0') return cups.ippErrorString(status);
  if (!IsErrnoText(text)) return text;
  if (waits.deadline != 0 && MonotonicMs() >= waits.deadline) {
    return ConnectFailure(ETIMEDOUT, waits.timeout_ms);
  }
  // libcups marks an answer that it could not read as IPP with EINVAL.
  const int error = http != nullptr ? cups.httpError(http) : 0;
  if (error != 0 && error != EINVAL) return ConnectFailure(error, waits.timeout_ms);
  return std::string("the answer was not IPP (") + cups.ippErrorString(status) +
         "); is this the printer's IPP address and path?";
}

// Waits `ms` unless the waits are stopped, woken at once by what stops
// them (the stop pipe, a key at the console). False when stopped.
bool Pause(int ms, Waits* waits) {
  const std::int64_t end = MonotonicMs() + ms;
  for (std::int64_t left = ms; left > 0; left = end - MonotonicMs()) {
    if (waits->Stopped()) return false;
    const int woken = WaitForPrinter(-1, POLLIN, static_cast<int>(left), waits->stop);
    if (woken == kWaitStopped) {
      waits->stopped = true;
      return false;
    }
    if (woken < 0) {
      // The wait itself failed: short sleeps instead.
      timespec pause{0, 50 * 1000000L};
      (void)nanosleep(&pause, nullptr);
    }
  }
  return !waits->Stopped();
}

PrinterOpening Failure(const std::string& label, const std::string& reason, int host_errno) {
  PrinterOpening opening;
  opening.error = label + ": " + reason;
  opening.host_errno = host_errno;
  return opening;
}

// How to reach the destination (again, for a cancel), its waits bounded
// and stopped as `waits` says.
using Connector = http_t* (*)(const CupsLibrary& cups, cups_dest_t* dest, Waits* waits);

http_t* ConnectPrinter(const CupsLibrary& cups, cups_dest_t* dest, Waits* waits) {
  waits->Begin();
  http_t* http = cups.cupsConnectDest(dest, CUPS_DEST_FLAGS_DEVICE, waits->timeout_ms,
                                      waits->cancel(), nullptr, 0, nullptr, nullptr);
  if (http != nullptr) {
    cups.httpSetTimeout(http, kWaitSliceSeconds, KeepWaiting, waits);
    waits->Watch(cups.httpGetFd(http));
  }
  return http;
}

http_t* ConnectPrintSystem(const CupsLibrary& cups, cups_dest_t*, Waits* waits) {
  waits->Begin();
  http_t* http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                   cups.cupsEncryption(), 1, waits->timeout_ms, waits->cancel());
  if (http != nullptr) {
    cups.httpSetTimeout(http, kWaitSliceSeconds, KeepWaiting, waits);
    waits->Watch(cups.httpGetFd(http));
  }
  return http;
}

// Where the print system is, as a user would give it: its socket's path,
// or HOST:PORT.
std::string PrintSystemAddress(const CupsLibrary& cups) {
  const char* server = cups.cupsServer();
  std::string address = server != nullptr ? server : "";
  if (address.empty() || address[0] != '/') {
    address.push_back(':');
    address += std::to_string(cups.ippPort());
  }
  return address;
}

// The owner of what a job holds of libcups.
struct CupsParts {
  const CupsLibrary& cups;
  http_t* http = nullptr;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  // The waits of `http`, which its timeout callback holds: kept with it.
  std::unique_ptr<Waits> waits = std::make_unique<Waits>();

  explicit CupsParts(const CupsLibrary& library) : cups(library) {}
  CupsParts(const CupsParts&) = delete;
  CupsParts& operator=(const CupsParts&) = delete;
  ~CupsParts() {
    if (waits) waits->Watch(-1);
    if (info != nullptr) cups.cupsFreeDestInfo(info);
    if (dest != nullptr) cups.cupsFreeDests(1, dest);
    if (http != nullptr) cups.httpClose(http);
  }
};

class CupsJob final : public PrinterJob {
 public:
  CupsJob(std::string label, CupsParts* parts, int job_id, Connector connect)
      : label_(std::move(label)), parts_(parts->cups), job_id_(job_id), connect_(connect) {
    std::swap(parts_.http, parts->http);
    std::swap(parts_.dest, parts->dest);
    std::swap(parts_.info, parts->info);
    std::swap(parts_.waits, parts->waits);
  }
  ~CupsJob() override {
    if (!done_) Cancel();
  }

  int Write(const Byte* data, std::size_t count) override {
    if (failed_ != 0) return failed_;
    if (count == 0) return 0;
    parts_.waits->Begin();
    if (parts_.cups.cupsWriteRequestData(parts_.http, reinterpret_cast<const char*>(data), count) !=
        HTTP_STATUS_CONTINUE) {
      if (parts_.waits->Stopped()) return Stopped();
      return Failed(
          EIO, "the job could not be sent: " + LastError(parts_.cups, parts_.http, *parts_.waits));
    }
    return 0;
  }

  int Finish() override {
    if (failed_ != 0) return failed_;
    parts_.waits->Begin();
    const ipp_status_t status =
        parts_.cups.cupsFinishDestDocument(parts_.http, parts_.dest, parts_.info);
    if (status > IPP_STATUS_OK_CONFLICTING) {
      if (parts_.waits->Stopped()) return Stopped();
      return Failed(EIO,
                    "the job was refused: " + LastError(parts_.cups, parts_.http, *parts_.waits));
    }
    done_ = true;
    return 0;
  }

 private:
  int Failed(int error, const std::string& reason) {
    failed_ = Fail(error, label_, reason + "; job " + std::to_string(job_id_) + " cancelled");
    Cancel();
    return failed_;
  }
  // A wait was stopped: the job is cancelled when it is abandoned.
  int Stopped() {
    failed_ = Fail(ECANCELED, label_, "stopped");
    return failed_;
  }

  // Cancels the job on a new connection: the old one may be in the middle of
  // a request that failed. Nothing stops this one, and its waits are short.
  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    parts_.waits->Watch(-1);
    if (parts_.http != nullptr) {
      parts_.cups.httpClose(parts_.http);
      parts_.http = nullptr;
    }
    parts_.waits->stop = PrinterStop();
    parts_.waits->timeout_ms = kCancelTimeoutMs;
    parts_.http = connect_(parts_.cups, parts_.dest, parts_.waits.get());
    if (parts_.http != nullptr) {
      parts_.waits->Begin();
      (void)parts_.cups.cupsCancelDestJob(parts_.http, parts_.dest, job_id_);
    }
  }

  std::string label_;
  CupsParts parts_;
  int job_id_;
  Connector connect_;
  bool done_ = false;       // the destination took the whole job
  bool cancelled_ = false;  // a cancel was sent (or could not be)
  int failed_ = 0;
};

// Whether a refusal of Create-Job says that the printer or the print system
// is busy for now: by its status, or, for those that answer busy with
// another status, in the words of its message.
bool SaysBusy(ipp_status_t status, const std::string& message) {
  if (status == IPP_STATUS_ERROR_BUSY || status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS ||
      status == IPP_STATUS_ERROR_TEMPORARY) {
    return true;
  }
  std::string words = message;
  std::transform(words.begin(), words.end(), words.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* busy : {"busy", "another job", "not accepting jobs", "try again later"}) {
    if (words.find(busy) != std::string::npos) return true;
  }
  return false;
}

// The line on standard error when a busy printer begins to be waited for.
void TellBusyWait(const std::string& label, const std::string& reason, int busy_timeout_ms) {
  const std::string line = std::string(ProgramName()) + ": " + label + ": busy (" + reason +
                           "); asking again for up to " +
                           std::to_string((busy_timeout_ms + 999) / 1000) + " s\n";
  WriteStandardError(line);
}

// Create-Job and Send-Document on a connected destination.
PrinterOpening StartJob(const std::string& label, CupsParts* parts, const char* format,
                        Connector connect, int busy_timeout_ms) {
  int job_id = 0;
  Waits& waits = *parts->waits;
  const std::int64_t start = MonotonicMs();
  int retry_ms = kBusyFirstRetryMs;
  for (;;) {
    waits.Begin();
    const ipp_status_t created = parts->cups.cupsCreateDestJob(
        parts->http, parts->dest, parts->info, &job_id, kJobTitle, 0, nullptr);
    if (created <= IPP_STATUS_OK_CONFLICTING && job_id > 0) break;
    if (waits.Stopped()) return Failure(label, "stopped", ECANCELED);
    const std::string reason = LastError(parts->cups, parts->http, waits);
    if (!SaysBusy(created, reason)) {
      return Failure(label, "the printer made no job: " + reason, EIO);
    }
    const std::int64_t waited = MonotonicMs() - start;
    if (waited >= busy_timeout_ms) {
      return Failure(label,
                     "still busy after " + std::to_string((busy_timeout_ms + 999) / 1000) +
                         " s: " + reason + "; try again when it has finished",
                     ETIMEDOUT);
    }
    if (retry_ms == kBusyFirstRetryMs) TellBusyWait(label, reason, busy_timeout_ms);
    const int pause = static_cast<int>(std::min<std::int64_t>(retry_ms, busy_timeout_ms - waited));
    if (!Pause(pause, &waits)) return Failure(label, "stopped", ECANCELED);
    retry_ms = std::min(retry_ms * 2, kBusyLongestRetryMs);
  }
  waits.Begin();
  if (parts->cups.cupsStartDestDocument(parts->http, parts->dest, parts->info, job_id, kJobTitle,
                                        format, 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
    const bool stopped = waits.Stopped();
    const std::string reason = LastError(parts->cups, parts->http, waits);
    CupsJob abandoned(label, parts, job_id, connect);  // cancels as it goes
    if (stopped) return Failure(label, "stopped", ECANCELED);
    return Failure(
        label,
        "the job could not be sent: " + reason + "; job " + std::to_string(job_id) + " cancelled",
        EIO);
  }
  PrinterOpening opening;
  opening.job = std::make_unique<CupsJob>(label, parts, job_id, connect);
  return opening;
}

// The document formats that the printer lists, for the refusal.
std::string ListedFormats(CupsParts* parts) {
  ipp_attribute_t* formats =
      parts->cups.cupsFindDestSupported(parts->http, parts->dest, parts->info, "document-format");
  std::string list;
  for (int i = 0; formats != nullptr && i < parts->cups.ippGetCount(formats); ++i) {
    const char* format = parts->cups.ippGetString(formats, i, nullptr);
    if (format == nullptr) continue;
    if (!list.empty()) list += ", ";
    list += format;
  }
  return list.empty() ? "none" : list;
}

// The loaded library, or the failure of an opening that needs it: the
// library or one of its functions is missing on this system.
const CupsLibrary* Library(const std::string& label, PrinterOpening* failure) {
  std::string error;
  const CupsLibrary* cups = LoadCups(&error);
  if (cups == nullptr) *failure = Failure(label, error, ENXIO);
  return cups;
}

}  // namespace

bool CupsBuiltIn() { return true; }

PrinterOpening OpenIppJob(const std::string& label, const Lpt1Destination& printer, int timeout_ms,
                          const PrinterStop& stop, int busy_timeout_ms) {
  const std::string& uri = printer.uri;
  PrinterOpening failure;
  const CupsLibrary* library = Library(label, &failure);
  if (library == nullptr) return failure;
  const CupsLibrary& cups = *library;
  CupsParts parts(cups);
  parts.waits->timeout_ms = timeout_ms;
  parts.waits->stop = stop;
  parts.waits->cups = &cups;
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  parts.dest = cups.cupsGetDestWithURI(nullptr, uri.c_str());
  if (parts.dest == nullptr)
    return Failure(label, "not a printer address: " + LastError(cups, nullptr, *parts.waits),
                   ENXIO);
  errno = 0;
  parts.http = ConnectPrinter(cups, parts.dest, parts.waits.get());
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  if (parts.http == nullptr) {
    const int error = ConnectErrno(errno);
    return Failure(label, "cannot connect to the printer: " + ConnectFailure(error, timeout_ms),
                   error);
  }
  parts.waits->Begin();
  parts.info = cups.cupsCopyDestInfo(parts.http, parts.dest);
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  if (parts.info == nullptr) {
    // libcups connects when it first asks, and does not keep why that
    // failed: a connection of its own says.
    if (IsConnectErrno(cups.httpError(parts.http))) {
      SocketTimeouts probe;
      probe.connect_ms = timeout_ms;
      PrinterOpening tried = OpenSocketJob(label, printer.host, printer.port, probe, stop);
      if (!tried.job) {
        if (tried.host_errno == ECANCELED) return Failure(label, "stopped", ECANCELED);
        return Failure(
            label, "cannot connect to the printer: " + ConnectFailure(tried.host_errno, timeout_ms),
            tried.host_errno);
      }
    }
    return Failure(
        label,
        "the printer did not give its attributes: " + LastError(cups, parts.http, *parts.waits),
        EIO);
  }
  if (!cups.cupsCheckDestSupported(parts.http, parts.dest, parts.info, "document-format",
                                   kPclFormat)) {
    return Failure(label,
                   std::string("the printer does not take ") + kPclFormat + ", only " +
                       ListedFormats(&parts) + "; use its socket:// address",
                   ENXIO);
  }
  return StartJob(label, &parts, kPclFormat, ConnectPrinter, busy_timeout_ms);
}

PrinterOpening OpenQueueJob(const std::string& label, const std::string& queue, int timeout_ms,
                            const PrinterStop& stop, int busy_timeout_ms) {
  PrinterOpening failure;
  const CupsLibrary* library = Library(label, &failure);
  if (library == nullptr) return failure;
  const CupsLibrary& cups = *library;
  // The print system named now by CUPS_SERVER or the client configuration.
  cups.cupsSetServer(nullptr);
  CupsParts parts(cups);
  parts.waits->timeout_ms = timeout_ms;
  parts.waits->stop = stop;
  parts.waits->cups = &cups;
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  parts.http = ConnectPrintSystem(cups, nullptr, parts.waits.get());
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  parts.waits->Begin();
  if (parts.http != nullptr) {
    parts.dest =
        cups.cupsGetNamedDest(parts.http, queue.empty() ? nullptr : queue.c_str(), nullptr);
  }
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  if (parts.http == nullptr ||
      (parts.dest == nullptr && IsConnectErrno(cups.httpError(parts.http)))) {
    // Whatever libcups answers then (even EBADF), no print system runs there.
    return Failure(label,
                   "no print system answers at " + PrintSystemAddress(cups) +
                       ": it is not running there; start it (sudo systemctl start cups) or set "
                       "CUPS_SERVER to where it runs",
                   ECONNREFUSED);
  }
  if (parts.dest == nullptr) {
    return Failure(label,
                   queue.empty() ? "the print system has no default queue; name one as lp:QUEUE"
                                 : "the print system has no queue " + queue +
                                       "; lpstat -p lists the queues there",
                   ENXIO);
  }
  parts.waits->Begin();
  parts.info = cups.cupsCopyDestInfo(parts.http, parts.dest);
  if (parts.waits->Stopped()) return Failure(label, "stopped", ECANCELED);
  if (parts.info == nullptr) {
    return Failure(
        label,
        "the queue did not give its attributes: " + LastError(cups, parts.http, *parts.waits), EIO);
  }
  return StartJob(label, &parts, CUPS_FORMAT_RAW, ConnectPrintSystem, busy_timeout_ms);
}

}  // namespace kelm::host
