// The printer port LPT1 (also PRN) on the host: where its bytes go is chosen
// by the setting KELM_LPT1, and each opening of the device is one print job
// whose bytes pass unchanged. The destinations:
//   unset or empty        appended to the file lpt1.prn in kelm's data folder
//                         (made, and kept, with mode 0600: the user's alone)
//   /absolute/path        that file, appended (made with mode 0644 if missing,
//                         never below /dev), or, when the path names a device
//                         or a FIFO, that device, opened write-only and never
//                         made or truncated
//   dir:/folder           a new numbered file per job (lpt1-0001.prn, ...)
//   socket://HOST[:PORT]  raw TCP (AppSocket, port 9100 by default)
//   ipp://HOST[:PORT]/PATH, ipps://...
//                         one IPP job in application/vnd.hp-PCL (libcups)
//   lp, lp:QUEUE          a raw job on the local print system (libcups)
//   null:                 discarded
// Any other value is refused when the port is opened, with a reason that
// lists the accepted forms. The job destinations (socket, ipp, lp) keep the
// printer's setup as a parallel port did: see printer_setup.h.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kelm::host {

// What cuts a printer's waits short: the process's end request (a signal)
// or the operator's break at the console. Every wait of a job (for a device
// to take bytes, for a connection, for the printer to take more or to close,
// for the print system) also watches `fds` for reading, and asks `requested`
// when one of them is readable or a signal interrupts the wait; a true
// answer ends the wait at once and fails the job with ECANCELED. Waits
// inside the print system's library cannot watch a descriptor: `cancel` is
// set (to non-zero) by the same signals, for its connection waits, which
// look at a flag, and the signals shut down the connection whose descriptor
// a job puts in `*connection` (-1 for none), which ends any other wait of
// the library on it. The default stops nothing.
struct PrinterStop {
  int fds[2] = {-1, -1};
  // Gives one more descriptor to watch, made when a wait first asks for it
  // (the signals' stop pipe: a job that never waits makes none); may be
  // empty.
  int (*late_fd)() = nullptr;
  std::function<bool()> requested;
  const int* cancel = nullptr;
  volatile std::sig_atomic_t* connection = nullptr;

  // True when the wait must end now.
  bool Requested() const { return requested && requested(); }
};

// Waits for `events` on `fd` for at most `timeout_ms` (-1: no limit) or
// until `stop` ends the wait. Returns the events that came (POLLHUP and
// POLLERR included); 0 when the time ran out, or a signal that asks for no
// stop interrupted the wait (the caller waits again); kWaitStopped; or -1
// with errno.
inline constexpr int kWaitStopped = -2;
int WaitForPrinter(int fd, short events, int timeout_ms, const PrinterStop& stop);

// One print job on its way to a destination.
class PrinterJob {
 public:
  PrinterJob();
  PrinterJob(const PrinterJob&) = delete;
  PrinterJob& operator=(const PrinterJob&) = delete;
  virtual ~PrinterJob();
  // Whether a job of this process is open now (made and not yet destroyed):
  // a stop request that comes then is the job's to act on, at its next
  // write or wait. Async-signal-safe.
  static bool AnyOpen();
  // Sends all `count` bytes. Returns 0, or the errno of the failure (ENOSPC
  // when the destination took only part of them); error() then says why.
  // After a failure the job is dead: later calls fail the same way.
  virtual int Write(const Byte* data, std::size_t count) = 0;
  // Ends the job; the destination has every byte when this returns 0.
  // Returns 0 or the errno of the failure (error() says why). Called once.
  // A job destroyed without a successful Finish is abandoned, as far as its
  // destination allows: a job of a print system is cancelled, never left
  // held; a network printer's connection is reset rather than ended; a file
  // appended to gives back the job's own bytes (it is locked for the job);
  // a dir: job file never appears; a terminal device drops the bytes it has
  // not sent.
  virtual int Finish() = 0;
  // After a failed Write or Finish: one line naming the destination and the
  // reason, such as "LPT1: socket://lp9:9100: no answer within 10 s".
  const std::string& error() const { return error_; }
  // After a failed Finish: "" or, when the destination had had the whole
  // job before the failure (a network printer sent every byte and the end
  // of the data, then stopped or timed out while it was waited for to
  // close), one line that says so: the job may already have been printed
  // though it failed, and a Retry may print it twice.
  const std::string& delivered() const { return delivered_; }

 protected:
  // Notes the failure `reason` and returns `host_errno`.
  int Fail(int host_errno, const std::string& label, const std::string& reason);
  // Notes that the destination has had the whole job (see delivered()).
  void NoteDelivered(const std::string& label);
  std::string error_;
  std::string delivered_;
};

// The answer of OpenLpt1Job: a job, or why there is none.
struct PrinterOpening {
  std::unique_ptr<PrinterJob> job;  // null on failure
  // On failure: one line naming the destination and the reason, for example
  // `LPT1: KELM_LPT1="lpt2" is not a printer destination (...)`.
  std::string error;
  // On failure: the errno of the host call that failed, or 0 when the
  // setting itself was refused.
  int host_errno = 0;
};

// KELM_KEEP_SETUP as Lpt1Options reads it: false only for "0".
bool KeepSetupSetting(const char* value);

enum class Lpt1Kind : std::uint8_t {
  kDefaultFile,  // unset or empty
  kPath,         // an absolute path: a file or a device
  kFolder,       // dir:
  kSocket,       // socket://
  kIpp,          // ipp:// or ipps://
  kQueue,        // lp or lp:QUEUE
  kNull,         // null:
};

// A parsed KELM_LPT1.
struct Lpt1Destination {
  Lpt1Kind kind = Lpt1Kind::kDefaultFile;
  std::string path;        // kPath, kFolder
  std::string host;        // kSocket, kIpp; without brackets
  std::uint16_t port = 0;  // kSocket, kIpp
  int timeout_ms = 0;      // kSocket ?timeout=S; 0 when not given
  std::string uri;         // kIpp, as given
  std::string queue;       // kQueue; "" is the default queue
  bool IsJob() const {
    return kind == Lpt1Kind::kSocket || kind == Lpt1Kind::kIpp || kind == Lpt1Kind::kQueue;
  }
};

// Parses `setting` (nullptr when unset). Returns the destination, or nullopt
// and the refusal (naming the value and listing the accepted forms) in
// `*refusal`.
std::optional<Lpt1Destination> ParseLpt1Setting(const char* setting, std::string* refusal);

// KELM_LPT1 parsed once: the value as it was set, for the messages that
// name it, and the destination it names or the refusal.
class Lpt1Setting {
 public:
  // Unset: the default file.
  Lpt1Setting() = default;
  // `value` nullptr when unset; set but empty is unset too.
  Lpt1Setting(const char* value);
  Lpt1Setting(const std::string& value) : Lpt1Setting(value.c_str()) {}

  // The value as set; nullptr when unset.
  const char* value() const { return set_ ? value_.c_str() : nullptr; }
  // nullopt when the value is refused (refusal() says why).
  const std::optional<Lpt1Destination>& destination() const { return destination_; }
  const std::string& refusal() const { return refusal_; }

 private:
  bool set_ = false;
  std::string value_;
  std::string refusal_;  // before destination_, which is parsed into it
  std::optional<Lpt1Destination> destination_ = Lpt1Destination();
};

// The printer's settings, read once (host_settings.h), and what else
// decides its jobs.
struct Lpt1Options {
  // KELM_LPT1: where the jobs go.
  Lpt1Setting lpt1;
  // The folder whose "kelm/lpt1.prn" receives the bytes when KELM_LPT1 is
  // unset (DataHome()); made if missing.
  std::string data_home;
  // The folder under which "kelm/lpt1-setups/" keeps the last setup sent
  // to each job destination (StateHome(); see printer_setup.h); "" keeps
  // nothing.
  std::string state_home;
  // KELM_KEEP_SETUP: false when it is "0", which sends every job as it is.
  bool keep_setup = true;
  // The longest wait for a network printer to answer a connection, and for
  // it to take more bytes or to close its end after the job; a
  // socket://...?timeout=S setting overrides both.
  int connect_timeout_ms = 10000;
  int drain_timeout_ms = 30000;
  // The longest time that an IPP printer or the print system that answers
  // busy (printing another job, a queue not taking jobs for now) is asked
  // again before the job fails as a printer that is not ready.
  int busy_timeout_ms = 60000;
  // What ends the job's waits early.
  PrinterStop stop;
};

// The printer that a job destination is, as its kept setup is filed: the
// same printer however the setting writes it. "socket://HOST:PORT",
// "ipp://HOST:PORT/PATH" (ipps likewise), "lp" or "lp:QUEUE", with the host
// in lower case, the default port written out, an IPv6 host in brackets
// and a socket printer's ?timeout left out; "" for any other destination,
// which keeps no setup.
std::string SetupKey(const Lpt1Destination& destination);

// Starts one job on the destination of `options.lpt1`.
PrinterOpening OpenLpt1Job(const Lpt1Options& options);
// The same on the destination of `lpt1` instead.
PrinterOpening OpenLpt1Job(const Lpt1Setting& lpt1, const Lpt1Options& options);
// The same with only a data folder: no kept setup, default waits.
PrinterOpening OpenLpt1Job(const Lpt1Setting& setting, const std::string& data_home);

// The failure to connect to a printer, as every network destination says
// it: whether `error` is such a failure; `error` or, for any other, the
// refusal that stands for it; and the words for it ("connection refused",
// "no answer within 10 s", ...) with what to look at.
bool IsConnectErrno(int error);
int ConnectErrno(int error);
std::string ConnectFailure(int error, int timeout_ms);

// Checks a setting without opening anything. Returns "" when `setting`
// names a destination of a known kind, else the reason as OpenLpt1Job
// would give it.
std::string CheckLpt1Setting(const char* setting);

}  // namespace kelm::host
