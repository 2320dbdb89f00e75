// Jobs through libcups; see printer_cups.h. The library is loaded when the
// first such job is opened (cups_library.h), so that no other start of kelm
// or kelm-command loads it. The flow of a job is the one of libcups'
// destination calls: connect, ask for the printer's attributes, Create-Job,
// Send-Document with last-document set (the bytes are streamed as the job's
// Write calls come), then the answer to the document. A job that fails after
// Create-Job is cancelled on a new connection, so that the printer or the
// print system is never left holding it.
#include "platform/host/printer_cups.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/host/cups_library.h"

namespace kelm::host {
namespace {

constexpr const char* kJobTitle = "kelm";
// Create-Job is tried again while the printer answers that it is busy, at
// this interval, until the timeout.
constexpr int kBusyRetryMs = 500;

// libcups' timeout callback: stop waiting.
int GiveUp(http_t*, void*) { return 0; }

std::string LastError(const CupsLibrary& cups) {
  const char* text = cups.cupsLastErrorString();
  return text != nullptr && text[0] != '\0' ? text : cups.ippErrorString(cups.cupsLastError());
}

void Sleep(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

PrinterOpening Failure(const std::string& label, const std::string& reason, int host_errno) {
  PrinterOpening opening;
  opening.error = label + ": " + reason;
  opening.host_errno = host_errno;
  return opening;
}

// How to reach the destination again, for a cancel after a failure.
using Connector = http_t* (*)(const CupsLibrary& cups, cups_dest_t* dest, int timeout_ms);

http_t* ConnectPrinter(const CupsLibrary& cups, cups_dest_t* dest, int timeout_ms) {
  http_t* http = cups.cupsConnectDest(dest, CUPS_DEST_FLAGS_DEVICE, timeout_ms, nullptr, nullptr, 0,
                                      nullptr, nullptr);
  if (http != nullptr) cups.httpSetTimeout(http, timeout_ms / 1000.0, GiveUp, nullptr);
  return http;
}

http_t* ConnectPrintSystem(const CupsLibrary& cups, cups_dest_t*, int timeout_ms) {
  http_t* http = cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                                   cups.cupsEncryption(), 1, timeout_ms, nullptr);
  if (http != nullptr) cups.httpSetTimeout(http, timeout_ms / 1000.0, GiveUp, nullptr);
  return http;
}

// The owner of what a job holds of libcups.
struct CupsParts {
  const CupsLibrary& cups;
  http_t* http = nullptr;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;

  explicit CupsParts(const CupsLibrary& library) : cups(library) {}
  CupsParts(const CupsParts&) = delete;
  CupsParts& operator=(const CupsParts&) = delete;
  ~CupsParts() {
    if (info != nullptr) cups.cupsFreeDestInfo(info);
    if (dest != nullptr) cups.cupsFreeDests(1, dest);
    if (http != nullptr) cups.httpClose(http);
  }
};

class CupsJob final : public PrinterJob {
 public:
  CupsJob(std::string label, CupsParts* parts, int job_id, Connector connect, int timeout_ms)
      : label_(std::move(label)),
        parts_(parts->cups),
        job_id_(job_id),
        connect_(connect),
        timeout_ms_(timeout_ms) {
    std::swap(parts_.http, parts->http);
    std::swap(parts_.dest, parts->dest);
    std::swap(parts_.info, parts->info);
  }
  ~CupsJob() override {
    if (!done_) Cancel();
  }

  int Write(const Byte* data, std::size_t count) override {
    if (failed_ != 0) return failed_;
    if (count == 0) return 0;
    if (parts_.cups.cupsWriteRequestData(parts_.http, reinterpret_cast<const char*>(data), count) !=
        HTTP_STATUS_CONTINUE) {
      return Failed(EIO, "the job could not be sent: " + LastError(parts_.cups));
    }
    return 0;
  }

  int Finish() override {
    if (failed_ != 0) return failed_;
    const ipp_status_t status =
        parts_.cups.cupsFinishDestDocument(parts_.http, parts_.dest, parts_.info);
    if (status > IPP_STATUS_OK_CONFLICTING) {
      return Failed(EIO, "the job was refused: " + LastError(parts_.cups));
    }
    done_ = true;
    return 0;
  }

 private:
  int Failed(int error, const std::string& reason) {
    failed_ = Fail(error, label_, reason + " (job " + std::to_string(job_id_) + " cancelled)");
    Cancel();
    return failed_;
  }

  // Cancels the job on a new connection: the old one may be in the middle of
  // a request that failed.
  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (parts_.http != nullptr) {
      parts_.cups.httpClose(parts_.http);
      parts_.http = nullptr;
    }
    parts_.http = connect_(parts_.cups, parts_.dest, timeout_ms_);
    if (parts_.http != nullptr)
      (void)parts_.cups.cupsCancelDestJob(parts_.http, parts_.dest, job_id_);
  }

  std::string label_;
  CupsParts parts_;
  int job_id_;
  Connector connect_;
  int timeout_ms_;
  bool done_ = false;       // the destination took the whole job
  bool cancelled_ = false;  // a cancel was sent (or could not be)
  int failed_ = 0;
};

// Create-Job and Send-Document on a connected destination.
PrinterOpening StartJob(const std::string& label, CupsParts* parts, const char* format,
                        Connector connect, int timeout_ms) {
  int job_id = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const ipp_status_t created = parts->cups.cupsCreateDestJob(
        parts->http, parts->dest, parts->info, &job_id, kJobTitle, 0, nullptr);
    if (created <= IPP_STATUS_OK_CONFLICTING && job_id > 0) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long waited =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (created != IPP_STATUS_ERROR_BUSY || waited + kBusyRetryMs > timeout_ms) {
      return Failure(label, "the printer made no job: " + LastError(parts->cups), EIO);
    }
    Sleep(kBusyRetryMs);
  }
  if (parts->cups.cupsStartDestDocument(parts->http, parts->dest, parts->info, job_id, kJobTitle,
                                        format, 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
    const std::string reason = LastError(parts->cups);
    CupsJob abandoned(label, parts, job_id, connect, timeout_ms);  // cancels as it goes
    return Failure(
        label,
        "the job could not be sent: " + reason + " (job " + std::to_string(job_id) + " cancelled)",
        EIO);
  }
  PrinterOpening opening;
  opening.job = std::make_unique<CupsJob>(label, parts, job_id, connect, timeout_ms);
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

PrinterOpening OpenIppJob(const std::string& label, const std::string& uri, int timeout_ms) {
  PrinterOpening failure;
  const CupsLibrary* library = Library(label, &failure);
  if (library == nullptr) return failure;
  const CupsLibrary& cups = *library;
  CupsParts parts(cups);
  parts.dest = cups.cupsGetDestWithURI(nullptr, uri.c_str());
  if (parts.dest == nullptr)
    return Failure(label, "not a printer address: " + LastError(cups), ENXIO);
  errno = 0;
  parts.http = ConnectPrinter(cups, parts.dest, timeout_ms);
  if (parts.http == nullptr) {
    const int error = errno != 0 ? errno : EHOSTUNREACH;
    return Failure(label, "cannot connect: " + LastError(cups), error);
  }
  parts.info = cups.cupsCopyDestInfo(parts.http, parts.dest);
  if (parts.info == nullptr) {
    return Failure(label, "the printer did not give its attributes: " + LastError(cups), EIO);
  }
  if (!cups.cupsCheckDestSupported(parts.http, parts.dest, parts.info, "document-format",
                                   kPclFormat)) {
    return Failure(label,
                   std::string("the printer does not take ") + kPclFormat + " (it takes " +
                       ListedFormats(&parts) + "); use its socket:// address",
                   ENXIO);
  }
  return StartJob(label, &parts, kPclFormat, ConnectPrinter, timeout_ms);
}

PrinterOpening OpenQueueJob(const std::string& label, const std::string& queue, int timeout_ms) {
  PrinterOpening failure;
  const CupsLibrary* library = Library(label, &failure);
  if (library == nullptr) return failure;
  const CupsLibrary& cups = *library;
  // The print system named now by CUPS_SERVER or the client configuration.
  cups.cupsSetServer(nullptr);
  CupsParts parts(cups);
  errno = 0;
  parts.http = ConnectPrintSystem(cups, nullptr, timeout_ms);
  if (parts.http == nullptr) {
    const int error = errno != 0 ? errno : ECONNREFUSED;
    return Failure(label,
                   std::string("cannot reach the print system at ") + cups.cupsServer() + ": " +
                       std::strerror(error),
                   error);
  }
  parts.dest = cups.cupsGetNamedDest(parts.http, queue.empty() ? nullptr : queue.c_str(), nullptr);
  if (parts.dest == nullptr) {
    return Failure(label,
                   queue.empty() ? "the print system has no default queue"
                                 : "the print system has no queue " + queue,
                   ENXIO);
  }
  parts.info = cups.cupsCopyDestInfo(parts.http, parts.dest);
  if (parts.info == nullptr) {
    return Failure(label, "the queue did not give its attributes: " + LastError(cups), EIO);
  }
  return StartJob(label, &parts, CUPS_FORMAT_RAW, ConnectPrintSystem, timeout_ms);
}

}  // namespace kelm::host
