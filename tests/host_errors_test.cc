// The host's one table of host errors and the DOS answers they become.
#include "platform/host/host_errors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/drives/host_paths.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_files.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/host_display.h"
#include "tests/support/host_doubles.h"

namespace kelm::host {
namespace {

using namespace testing_support;

TEST(HostErrors, MapsEachHostErrorToItsDosAnswer) {
  struct Case {
    int host_errno;
    HostOp op;
    HostWhere where;
    bool device;
    std::uint16_t error;
    std::uint16_t extended;
    bool critical;
    std::uint8_t code;  // when critical
    bool short_write;
  };
  using O = HostOp;
  using W = HostWhere;
  const Case cases[] = {
      {ENOENT, O::kOpenRead, W::kLeaf, false, 2, 2, false, 0, false},
      {ENOENT, O::kOpenRead, W::kDirectory, false, 3, 3, false, 0, false},
      {ENOENT, O::kCreate, W::kDirectory, false, 3, 3, false, 0, false},
      {ENOTDIR, O::kOpenRead, W::kDirectory, false, 3, 3, false, 0, false},
      {EACCES, O::kOpenWrite, W::kLeaf, false, 5, 5, false, 0, false},
      {EPERM, O::kCreate, W::kLeaf, false, 5, 5, false, 0, false},
      {EISDIR, O::kOpenWrite, W::kLeaf, false, 5, 5, false, 0, false},
      {EXDEV, O::kOpenRead, W::kLeaf, false, 5, 5, false, 0, false},
      {ELOOP, O::kOpenRead, W::kDirectory, false, 5, 5, false, 0, false},
      {EMFILE, O::kOpenRead, W::kLeaf, false, 4, 4, false, 0, false},
      {ENFILE, O::kCreate, W::kLeaf, false, 4, 4, false, 0, false},
      {EBADF, O::kRead, W::kLeaf, false, 6, 6, false, 0, false},
      {EAGAIN, O::kLock, W::kLeaf, false, 5, 32, false, 0, false},
      {EACCES, O::kLock, W::kLeaf, false, 5, 32, false, 0, false},
      {ENOSPC, O::kWrite, W::kLeaf, false, 0, 0, false, 0, true},
      {EDQUOT, O::kWrite, W::kLeaf, false, 0, 0, false, 0, true},
      {ENOSPC, O::kCreate, W::kLeaf, false, 5, 82, false, 0, false},
      {ENOSPC, O::kWrite, W::kLeaf, true, 83, 19 + 9, true, fault::kOutOfPaper, false},
      {EROFS, O::kCreate, W::kLeaf, false, 83, 19, true, fault::kWriteProtected, false},
      {EROFS, O::kOpenWrite, W::kLeaf, false, 83, 19, true, fault::kWriteProtected, false},
      {EIO, O::kRead, W::kLeaf, false, 83, 19 + 0x0B, true, fault::kReadFault, false},
      {EIO, O::kWrite, W::kLeaf, false, 83, 19 + 0x0A, true, fault::kWriteFault, false},
      {EIO, O::kClose, W::kLeaf, false, 83, 19 + 0x0A, true, fault::kWriteFault, false},
      {EIO, O::kOpenRead, W::kLeaf, false, 83, 19 + 0x0C, true, fault::kGeneralFailure, false},
      {EPIPE, O::kWrite, W::kLeaf, true, 83, 19 + 0x0A, true, fault::kWriteFault, false},
      {ENXIO, O::kOpenWrite, W::kLeaf, true, 83, 19 + 2, true, fault::kNotReady, false},
      {0, O::kOpenRead, W::kDriveRoot, false, 83, 19 + 2, true, fault::kNotReady, false},
      {0, O::kOpenRead, W::kUnmappedDrive, false, 3, 3, false, 0, false},
      {0, O::kCreate, W::kUnmappedDrive, false, 3, 3, false, 0, false},
      {0, O::kExec, W::kUnmappedDrive, false, 3, 3, false, 0, false},
      {ENOEXEC, O::kExec, W::kLeaf, false, 11, 11, false, 0, false},
      {E2BIG, O::kExec, W::kLeaf, false, 10, 10, false, 0, false},
      {ENOMEM, O::kExec, W::kLeaf, false, 8, 8, false, 0, false},
      {EACCES, O::kExec, W::kLeaf, false, 5, 5, false, 0, false},
      {ENOENT, O::kExec, W::kLeaf, false, 2, 2, false, 0, false},
      {EINVAL, O::kSeek, W::kLeaf, false, 1, 1, false, 0, false},
  };
  for (const Case& c : cases) {
    HostErrorContext context;
    context.op = c.op;
    context.where = c.where;
    context.device = c.device;
    context.drive = 3;
    const DosFailure failure = MapHostError(c.host_errno, context);
    const std::string row = std::string(std::strerror(c.host_errno)) + " op " +
                            std::to_string(static_cast<int>(c.op)) + " where " +
                            std::to_string(static_cast<int>(c.where));
    EXPECT_EQ(failure.error, c.error) << row;
    EXPECT_EQ(failure.extended, c.extended) << row;
    EXPECT_EQ(failure.critical, c.critical) << row;
    EXPECT_EQ(failure.short_write, c.short_write) << row;
    if (c.critical) {
      EXPECT_EQ(failure.fault.code, c.code) << row;
      EXPECT_EQ(failure.fault.disk, !c.device) << row;
      EXPECT_EQ(failure.fault.drive, 3) << row;
    }
  }
}

}  // namespace
}  // namespace kelm::host
