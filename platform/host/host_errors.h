// The one place where a host error (an errno value, or a condition the host
// backend finds itself, such as a missing drive directory) becomes the DOS
// answer of a request: an error code, the extended error, a short write, or a
// critical error with its fault report. Everything in platform/host that
// fails goes through MapHostError, so the table below is the whole story;
// AnswerOf then gives that failure as the answer of a driver of the
// stand-in's DOS kernel.
#pragma once

#include <cstdint>
#include <string>

#include "platform/common/dos_kernel.h"
#include "platform/platform.h"

namespace kelm::host {

class MachineServices;

// The kind of request that met the error; it decides between answers that
// share an errno (ENOENT is "file not found" for a file, and the write-fault
// code of a critical error only fits a request that writes).
enum class HostOp : std::uint8_t {
  kOpenRead,   // open for reading
  kOpenWrite,  // open for writing or reading and writing
  kCreate,     // create or truncate
  kRead,       // read from an open handle
  kWrite,      // write to an open handle
  kClose,      // close a handle (the last write-back)
  kSeek,       // move the file position
  kFlush,      // write out buffers (drive reset)
  kLock,       // take the sharing lock after an open
  kExec,       // load and execute a program
};

// Where in the path the error arose.
enum class HostWhere : std::uint8_t {
  kLeaf,           // the file itself (or an open handle)
  kDirectory,      // a directory on the way to it
  kDriveRoot,      // the drive's host directory is missing or unusable
  kUnmappedDrive,  // the drive letter is not mapped to any host directory
};

struct HostErrorContext {
  HostOp op = HostOp::kOpenRead;
  HostWhere where = HostWhere::kLeaf;
  bool device = false;     // a character device (LPT1) rather than a disk file
  std::uint8_t drive = 2;  // 0 = A:, for a disk fault
};

// The DOS answer of a failed host call.
struct DosFailure {
  // The error the request returns (after a critical error: 83, which is what
  // the request answers when the program's handler is not installed or
  // returns). 0 for a short write, which is not an error.
  std::uint16_t error = dos::kOk;
  // The answer of ExtendedError() afterwards. For a critical error: the
  // extended error seen while the handler runs (19 + the fault code).
  std::uint16_t extended = dos::kOk;
  bool short_write = false;  // the disk is full: report the bytes written
  bool critical = false;     // a disk or device fault: `fault` describes it
  CriticalError fault;
  // The host's own account where a setting or the host caused the failure
  // ("KELM_DRIVE_C=/x: No such file or directory"), which the DOS answer
  // cannot tell; "" when the DOS answer says it all.
  std::string reason = {};
};

// Maps `host_errno` (an errno value; ignored for kDriveRoot and
// kUnmappedDrive, which are conditions of their own) met by `context`.
// EINTR never reaches here: every call retries it.
DosFailure MapHostError(int host_errno, const HostErrorContext& context);

// `failure` as the answer of a driver: the host's account
// (DosFailure::reason) is noted on the machine first, then the failure is
// the driver's refusal or fault.
DriverAnswer AnswerOf(const DosFailure& failure, MachineServices& events);

// For the few requests that the host makes outside the kernel (output held
// back and written later, a flush): the answer taken straight to the
// machine as the kernel would take it. A fault enters the program's
// critical-error handler, a refusal leaves its extended error.
void Report(const DriverAnswer& answer, MachineServices& events);

}  // namespace kelm::host
