// Host errors to DOS answers; see host_errors.h.
#include "platform/host/host_errors.h"

#include <cerrno>

#include "platform/common/machine_errors.h"
#include "platform/host/host_events.h"

namespace kelm::host {
namespace {

bool Writes(HostOp op) {
  return op == HostOp::kOpenWrite || op == HostOp::kCreate || op == HostOp::kWrite ||
         op == HostOp::kClose || op == HostOp::kFlush;
}

DosFailure Plain(std::uint16_t error, std::uint16_t extended = 0) {
  DosFailure failure;
  failure.error = error;
  failure.extended = extended == 0 ? error : extended;
  return failure;
}

DosFailure Critical(const HostErrorContext& context, std::uint8_t code) {
  DosFailure failure;
  failure.critical = true;
  failure.fault.disk = !context.device;
  failure.fault.writing = Writes(context.op);
  failure.fault.drive = context.drive;
  failure.fault.code = code;
  // The numbers the kernel's answer to the fault gives (FailCritical).
  const CriticalAnswer answer = CriticalAnswerOf(failure.fault);
  failure.error = answer.after;
  failure.extended = answer.during;
  return failure;
}

// A fault of the medium or device itself: the code that names what failed.
std::uint8_t HardwareFaultCode(HostOp op) {
  if (op == HostOp::kRead) return fault::kReadFault;
  if (Writes(op)) return fault::kWriteFault;
  return fault::kGeneralFailure;
}

}  // namespace

DosFailure MapHostError(int host_errno, const HostErrorContext& context) {
  if (context.where == HostWhere::kUnmappedDrive) return Plain(dos::kPathNotFound);
  if (context.where == HostWhere::kDriveRoot) return Critical(context, fault::kNotReady);

  const HostOp op = context.op;
  switch (host_errno) {
    case ENOENT:
      return Plain(context.where == HostWhere::kDirectory ? dos::kPathNotFound
                                                          : dos::kFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
      return Plain(dos::kPathNotFound);
    case EACCES:
    case EPERM:
    case EAGAIN:  // a lock held elsewhere, F_OFD_SETLK answers EACCES or EAGAIN
      if (op == HostOp::kLock) return Plain(dos::kAccessDenied, dos::kSharingViolation);
      if (context.device && op == HostOp::kWrite) return Critical(context, fault::kNotReady);
      return Plain(dos::kAccessDenied);
    case EISDIR:
    case ELOOP:  // a symbolic link where none may be followed
    case EXDEV:  // a path that would lead outside the drive's directory
    case ETXTBSY:
    case EBUSY:
      return Plain(dos::kAccessDenied);
    case EMFILE:
    case ENFILE:
      return Plain(dos::kTooManyOpenFiles);
    case EBADF:
      return Plain(dos::kInvalidHandle);
    case EROFS:
      return Critical(context, fault::kWriteProtected);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (context.device) return Critical(context, fault::kOutOfPaper);
      if (op == HostOp::kCreate || op == HostOp::kOpenWrite) {
        // No room for the directory entry (or its inode).
        return Plain(dos::kAccessDenied, dos::kCannotMake);
      }
      if (op == HostOp::kWrite) {
        DosFailure failure;
        failure.short_write = true;
        return failure;
      }
      return Critical(context, fault::kWriteFault);
    case EIO:
    case EPIPE:
    case ECONNRESET:
      return Critical(context, HardwareFaultCode(op));
    case ECANCELED:  // a device's wait broken off by the operator
      return Critical(context, fault::kGeneralFailure);
    case ENXIO:
    case ENODEV:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ETIMEDOUT:
      return Critical(context, fault::kNotReady);
    case ENOEXEC:
      return Plain(op == HostOp::kExec ? dos::kBadFormat : dos::kAccessDenied);
    case E2BIG:
      return Plain(op == HostOp::kExec ? dos::kBadEnvironment : dos::kInvalidFunction);
    case ENOMEM:
      return Plain(dos::kNotEnoughMemory);
    case EINVAL:
    case EOVERFLOW:
    case ESPIPE:
      return Plain(dos::kInvalidFunction);
    default:
      if (op == HostOp::kRead || op == HostOp::kWrite || op == HostOp::kClose ||
          op == HostOp::kFlush) {
        return Critical(context, fault::kGeneralFailure);
      }
      return Plain(dos::kAccessDenied);
  }
}

DriverAnswer AnswerOf(const DosFailure& failure, MachineServices& events) {
  // Noted first: the critical-error handler ends the program.
  if (!failure.reason.empty()) events.NoteHostReason(failure.reason);
  if (failure.critical) return Faulted(failure.fault);
  return Refused(failure.error, failure.extended == failure.error ? dos::kOk : failure.extended);
}

void Report(const DriverAnswer& answer, MachineServices& events) {
  if (answer.critical) {
    (void)events.FailCritical(answer.fault);
  } else if (answer.error != dos::kOk) {
    (void)events.Fail(answer.error, answer.extended);
  }
}

}  // namespace kelm::host
