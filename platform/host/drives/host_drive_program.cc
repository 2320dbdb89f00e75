// The drive's look for the program of load-and-execute; see host_drive.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/drives/host_drive.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {

DriverAnswer HostDrive::LookAtProgram(const ResolvedPath& resolved, std::uint8_t drive,
                                      DriveEntry* entry) {
  const std::string& host_path = resolved.host_path;
  auto fail_errno = [&](int host_errno, HostWhere where) {
    HostErrorContext context;
    context.op = HostOp::kExec;
    context.where = where;
    context.drive = drive;
    DosFailure failure = MapHostError(host_errno, context);
    failure.reason = ShownValue(host_path) + ": " + std::strerror(host_errno);
    return Fail(failure);
  };
  if (!resolved.exists) {
    // A DOS refusal: no program file by that name in the folder.
    close(resolved.root_fd);
    events_.NoteHostReason(ShownValue(host_path) + ": " + std::strerror(ENOENT));
    return Done();
  }
  // The folders lie inside the drive; the program file itself may be a
  // link to a host program anywhere. A program in the drive's own folder is
  // looked at from the drive's descriptor; one further down from its
  // folder's.
  const std::size_t slash = resolved.relative.rfind('/');
  int directory_fd = resolved.root_fd;
  if (slash != std::string::npos) {
    directory_fd =
        OpenBeneath(resolved.root_fd, resolved.relative.substr(0, slash), O_PATH | O_DIRECTORY);
    const int saved = errno;
    close(resolved.root_fd);
    if (directory_fd < 0) return fail_errno(saved, HostWhere::kDirectory);
  }
  struct stat info;
  const int status = fstatat(directory_fd, resolved.leaf.c_str(), &info, 0);
  const int stat_errno = errno;
  close(directory_fd);
  if (status != 0) return fail_errno(stat_errno, HostWhere::kLeaf);
  entry->exists = true;
  entry->directory = !S_ISREG(info.st_mode);
  entry->read_only = (info.st_mode & 0222) == 0;
  program_.valid = true;
  program_.host_path = host_path;
  program_.mode = info.st_mode;
  if (entry->directory) {
    events_.NoteHostReason(ShownValue(host_path) + ": not an executable file");
  }
  return Done();
}

DriverAnswer HostDrive::FindProgram(const DosPathParse& path, ProgramFile* program) {
  program->drive = path.drive;
  program->id = 0;
  if (!program_.valid) return Done();
  if ((program_.mode & 0111) == 0) {
    // A DOS refusal, not a host error: the file is there but is no program.
    events_.NoteHostReason(ShownValue(program_.host_path) + ": not an executable file");
    return Refused(dos::kAccessDenied);
  }
  program->id = 1;
  return Done();
}

const std::string& HostDrive::ProgramPath(const ProgramFile& program) const {
  static const std::string none;
  return program.id == 1 && program_.valid ? program_.host_path : none;
}

}  // namespace kelm::host
