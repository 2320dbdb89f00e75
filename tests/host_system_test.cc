// The Linux host backend's own rules, beyond the contract that it shares
// with the simulated PC: the version setting, the errno table, drives that
// no path leads out of, the read-only bit and sharing locks as root sees
// them, the memory model, the environment and command tail, console output
// and key reads on redirected descriptors, and child programs run as host
// processes (small /bin/sh scripts as the program files).
#include "platform/host/host_system.h"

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

#include "platform/host/console_link.h"
#include "platform/host/host_display.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_files.h"
#include "platform/host/host_paths.h"
#include "platform/host/signals.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kelm_host_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << contents;
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records the critical errors routed to it; its "handler" returns.
class RecordingRouter final : public CriticalErrorRouter {
 public:
  void RaiseCriticalError(const CriticalError& fault) override { faults.push_back(fault); }
  std::vector<CriticalError> faults;
};

// Records what the program's handlers were asked; the critical-error trap
// returns (the request then fails with 83).
class RecordingHandlers final : public ProgramHandlers {
 public:
  void CriticalErrorTrap(const CriticalError& fault) override { faults.push_back(fault); }
  void DivideErrorTrap(FarPtr) override { std::abort(); }
  void OverflowTrap(FarPtr) override { std::abort(); }
  void EndRequest(int) override { std::abort(); }
  std::vector<CriticalError> faults;
};

// A console on descriptor 0 only, with scripted keys and a record of the
// teletype.
class ScriptedConsole final : public ConsoleLink {
 public:
  bool IsConsole(int fd) override { return fd == 0; }
  void Teletype(Byte character) override { shown.push_back(static_cast<char>(character)); }
  KeyCode ReadKey() override {
    if (keys.empty()) return kCtrlBreakKey;
    const KeyCode key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  void FlushKeys() override { keys.clear(); }
  void SuspendForChild() override { ++suspended; }
  void ResumeAfterChild() override { ++resumed; }
  void Shutdown() override {}

  std::vector<KeyCode> keys;
  std::string shown;
  int suspended = 0;
  int resumed = 0;
};

// Opens `path` on a descriptor above the standard ones, which may be
// closed when the tests run.
int OpenAboveStandard(const std::string& path, int flags, mode_t mode = 0644) {
  const int fd = open(path.c_str(), flags, mode);
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

// Points one of the process's standard descriptors somewhere else for the
// scope of a test.
class RedirectedFd {
 public:
  RedirectedFd(int fd, int replacement) : fd_(fd), saved_(dup(fd)) {
    std::fflush(nullptr);
    dup2(replacement, fd);
  }
  ~RedirectedFd() {
    std::fflush(nullptr);
    if (saved_ < 0) {
      close(fd_);  // it was closed before
      return;
    }
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// ---------------------------------------------------------------------------

TEST(HostSystemVersion, ParsesMajorDotMinor) {
  struct Case {
    const char* text;
    bool ok;
    int major;
    int minor;
  };
  const Case cases[] = {
      {"5.00", true, 5, 0},   {"2.00", true, 2, 0},   {"2.10", true, 2, 10},
      {"3.3", true, 3, 30},   {"10.05", true, 10, 5}, {"0.99", true, 0, 99},
      {"", false, 0, 0},      {"5", false, 0, 0},     {"5.", false, 0, 0},
      {".50", false, 0, 0},   {"5.000", false, 0, 0}, {"100.00", false, 0, 0},
      {"x.00", false, 0, 0},  {" 5.00", false, 0, 0}, {"5.00 ", false, 0, 0},
      {"-1.00", false, 0, 0}, {"5,00", false, 0, 0},  {"5.0a", false, 0, 0},
  };
  for (const Case& c : cases) {
    DosVersion version{9, 9};
    EXPECT_EQ(ParseDosVersion(c.text, &version), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(version.major, c.major) << c.text;
      EXPECT_EQ(version.minor, c.minor) << c.text;
    }
  }
  DosVersion version;
  EXPECT_FALSE(ParseDosVersion(nullptr, &version));
}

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
      {0, O::kDirectory, W::kUnmappedDrive, false, 15, 15, false, 0, false},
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

TEST(HostPaths, SplitsAndNormalisesDosPaths) {
  struct Case {
    const char* path;
    std::uint16_t error;
    std::uint8_t drive;
    const char* parts;  // joined with '|'
    DeviceName device;
  };
  const Case cases[] = {
      {"C:\\FORMAT.RPT", 0, 2, "FORMAT.RPT", DeviceName::kNone},
      {"c:/dir/file.txt", 0, 2, "dir|file.txt", DeviceName::kNone},
      {"FILE", 0, 2, "FILE", DeviceName::kNone},
      {"d:\\a\\.\\b\\..\\c", 0, 3, "a|c", DeviceName::kNone},
      {"C:\\\\A\\\\B", 0, 2, "A|B", DeviceName::kNone},
      {"C:\\", 0, 2, "", DeviceName::kNone},
      {"C:\\..", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"C:\\A\\..\\..\\B", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"1:\\X", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"LPT1:", 0, 2, "LPT1:", DeviceName::kPrinter},
      {"lpt1", 0, 2, "lpt1", DeviceName::kPrinter},
      {"C:\\SUB\\PRN.TXT", 0, 2, "SUB|PRN.TXT", DeviceName::kPrinter},
      {"nul", 0, 2, "nul", DeviceName::kNul},
      {"C:\\X\\Con.dat", 0, 2, "X|Con.dat", DeviceName::kCon},
      {"LPT12", 0, 2, "LPT12", DeviceName::kNone},
      {"NULL", 0, 2, "NULL", DeviceName::kNone},
  };
  for (const Case& c : cases) {
    DosPath path;
    EXPECT_EQ(ParseDosPath(c.path, 2, &path), c.error) << c.path;
    if (c.error != 0) continue;
    std::string joined;
    for (const std::string& part : path.parts) joined += (joined.empty() ? "" : "|") + part;
    EXPECT_EQ(path.drive, c.drive) << c.path;
    EXPECT_EQ(joined, c.parts) << c.path;
    EXPECT_EQ(path.device, c.device) << c.path;
  }
  DosPath path;
  EXPECT_EQ(ParseDosPath(std::string(kMaxPath, 'A').c_str(), 2, &path), dos::kPathNotFound);
}

// HostFiles on drive C: in a temporary folder, with nothing of the
// process's own standard descriptors.
class HostFilesTest : public testing::Test {
 protected:
  HostFilesTest() {
    mkdir(drive_c_.c_str(), 0755);
    HostFilesSettings settings;
    settings.drives.Set(2, drive_c_);
    settings.drives.Set(3, temp_ / "missing_drive_d");
    settings.lpt1 = temp_ / "printer.out";
    settings.data_home = temp_.path();
    settings.standard_handles = false;
    files_ = std::make_unique<HostFiles>(std::move(settings), console_, router_);
  }

  std::string ReadAll(std::uint16_t handle) {
    std::string text;
    Byte buffer[256];
    while (true) {
      const DosResult got = files_->Read(handle, buffer, sizeof buffer);
      if (!got.ok() || got.value == 0) break;
      text.append(reinterpret_cast<const char*>(buffer), got.value);
    }
    return text;
  }

  DosResult WriteText(std::uint16_t handle, const std::string& text) {
    return files_->Write(handle, reinterpret_cast<const Byte*>(text.data()),
                         static_cast<std::uint16_t>(text.size()));
  }

  TempDir temp_;
  std::string drive_c_ = temp_ / "c";
  NoConsole console_;
  RecordingRouter router_;
  std::unique_ptr<HostFiles> files_;
};

TEST_F(HostFilesTest, NoPathLeadsOutsideTheDrive) {
  WriteFile(temp_ / "secret", "outside");
  mkdir((drive_c_ + "/SUB").c_str(), 0755);
  symlink((temp_ / "secret").c_str(), (drive_c_ + "/LINK").c_str());
  symlink(temp_.path().c_str(), (drive_c_ + "/OUT").c_str());
  symlink("../../secret", (drive_c_ + "/SUB/UP").c_str());
  const std::string absolute = temp_ / "secret";

  struct Case {
    std::string path;
    std::uint16_t error;
  };
  const Case cases[] = {
      {"C:\\..\\secret", dos::kPathNotFound}, {"C:\\SUB\\..\\..\\secret", dos::kPathNotFound},
      {"C:\\LINK", dos::kAccessDenied},       {"C:\\OUT\\secret", dos::kAccessDenied},
      {"C:\\SUB\\UP", dos::kAccessDenied},    {absolute, dos::kPathNotFound},
      {"C:" + absolute, dos::kPathNotFound},
  };
  for (const Case& c : cases) {
    for (std::uint8_t mode : {open_mode::kRead, open_mode::kReadWrite}) {
      const DosResult opened = files_->Open(c.path.c_str(), mode);
      EXPECT_EQ(opened.error, c.error) << c.path << " mode " << int(mode);
      if (opened.ok()) (void)files_->Close(static_cast<std::uint16_t>(opened.value));
    }
    const DosResult created = files_->Create(c.path.c_str(), 0);
    EXPECT_FALSE(created.ok()) << c.path;
    if (created.ok()) (void)files_->Close(static_cast<std::uint16_t>(created.value));
  }
  EXPECT_EQ(ReadFile(temp_ / "secret"), "outside");
  EXPECT_FALSE(fs::exists(temp_ / "SECRET"));
}

TEST_F(HostFilesTest, MatchesNamesInAnyCaseAndMakesNewOnesInUpperCase) {
  mkdir((drive_c_ + "/Reports").c_str(), 0755);
  WriteFile(drive_c_ + "/Reports/Format.Rpt", "old");
  const DosResult opened = files_->Open("c:\\REPORTS\\format.rpt", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(ReadAll(static_cast<std::uint16_t>(opened.value)), "old");
  ASSERT_TRUE(files_->Close(static_cast<std::uint16_t>(opened.value)).ok());

  const DosResult created = files_->Create("C:\\reports\\new.txt", 0);
  ASSERT_TRUE(created.ok()) << created.error;
  ASSERT_TRUE(files_->Close(static_cast<std::uint16_t>(created.value)).ok());
  EXPECT_TRUE(fs::exists(drive_c_ + "/Reports/NEW.TXT"));

  EXPECT_EQ(files_->Open("C:\\NODIR\\X", open_mode::kRead).error, dos::kPathNotFound);
  EXPECT_EQ(files_->Create("C:\\NODIR\\X", 0).error, dos::kPathNotFound);
  EXPECT_EQ(files_->Open("C:\\NOFILE", open_mode::kRead).error, dos::kFileNotFound);
  EXPECT_EQ(files_->Open("C:\\REPORTS", open_mode::kRead).error, dos::kAccessDenied);
  EXPECT_EQ(files_->Create("C:\\REPORTS", 0).error, dos::kAccessDenied);
}

TEST_F(HostFilesTest, SymbolicLinksInsideTheDriveAreFollowed) {
  mkdir((drive_c_ + "/DATA").c_str(), 0755);
  WriteFile(drive_c_ + "/DATA/REAL.TXT", "inside");
  symlink("DATA/REAL.TXT", (drive_c_ + "/ALIAS.TXT").c_str());
  symlink("../DATA", (drive_c_ + "/DATA/SELF").c_str());
  for (const char* path : {"C:\\ALIAS.TXT", "C:\\DATA\\SELF\\REAL.TXT"}) {
    const DosResult opened = files_->Open(path, open_mode::kRead);
    ASSERT_TRUE(opened.ok()) << path << " " << opened.error;
    EXPECT_EQ(ReadAll(static_cast<std::uint16_t>(opened.value)), "inside") << path;
    ASSERT_TRUE(files_->Close(static_cast<std::uint16_t>(opened.value)).ok());
  }
}

TEST_F(HostFilesTest, ReadOnlyFileRefusesWritingEvenForRoot) {
  WriteFile(drive_c_ + "/LOCKED.TXT", "keep", 0444);
  EXPECT_EQ(files_->Open("C:\\LOCKED.TXT", open_mode::kWrite).error, dos::kAccessDenied);
  EXPECT_EQ(files_->Open("C:\\LOCKED.TXT", open_mode::kReadWrite).error, dos::kAccessDenied);
  EXPECT_EQ(files_->ExtendedError(), dos::kAccessDenied);
  EXPECT_EQ(files_->Create("C:\\LOCKED.TXT", 0).error, dos::kAccessDenied);
  EXPECT_EQ(ReadFile(drive_c_ + "/LOCKED.TXT"), "keep");
  const DosResult opened = files_->Open("C:\\LOCKED.TXT", open_mode::kRead);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(opened.value)).ok());

  // Creating with the read-only attribute makes a file without write bits
  // that the new handle can still write.
  const DosResult created = files_->Create("C:\\RO.TXT", 0x01);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(WriteText(static_cast<std::uint16_t>(created.value), "abc").value, 3u);
  ASSERT_TRUE(files_->Close(static_cast<std::uint16_t>(created.value)).ok());
  struct stat info;
  ASSERT_EQ(stat((drive_c_ + "/RO.TXT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);
  EXPECT_EQ(files_->Open("C:\\RO.TXT", open_mode::kWrite).error, dos::kAccessDenied);
}

TEST_F(HostFilesTest, FileHeldByAnotherProcessIsASharingViolation) {
  const std::string path = drive_c_ + "/SHARED.TXT";
  WriteFile(path, "data");
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char status = fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &status, 1);
    char done;
    (void)!read(release[0], &done, 1);
    _exit(0);
  }
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  for (std::uint8_t mode : {open_mode::kRead, open_mode::kWrite, open_mode::kReadWrite}) {
    EXPECT_EQ(files_->Open("C:\\SHARED.TXT", mode).error, dos::kAccessDenied) << int(mode);
    EXPECT_EQ(files_->ExtendedError(), dos::kSharingViolation) << int(mode);
  }
  EXPECT_EQ(files_->Create("C:\\SHARED.TXT", 0).error, dos::kAccessDenied);
  EXPECT_EQ(ReadFile(path), "data");  // not cut by the refused create
  (void)!write(release[1], "x", 1);
  int wait_status;
  waitpid(child, &wait_status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  // Once the other process is gone the file opens; this process's own
  // openings share it.
  const DosResult first = files_->Open("C:\\SHARED.TXT", open_mode::kWrite);
  ASSERT_TRUE(first.ok()) << first.error;
  const DosResult second = files_->Open("C:\\shared.txt", open_mode::kRead);
  EXPECT_TRUE(second.ok()) << second.error;
  // ... while another process is refused.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    _exit(fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
  }
  waitpid(other, &wait_status, 0);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1);
}

// Whether another process gets a lock of `type` on the whole file at `path`.
bool AnotherProcessLocks(const std::string& path, short type) {
  const pid_t other = fork();
  if (other < 0) return false;
  if (other == 0) {
    const int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
  }
  int wait_status = 0;
  waitpid(other, &wait_status, 0);
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

TEST_F(HostFilesTest, AWrittenFileStaysHeldAfterItsCloseUntilTheChildHasEnded) {
  const std::string path = drive_c_ + "/HELD.TXT";
  DosResult made = files_->Create("C:\\HELD.TXT", 0);
  ASSERT_TRUE(made.ok()) << made.error;
  const Byte bytes[] = {'x'};
  EXPECT_TRUE(files_->Write(static_cast<std::uint16_t>(made.value), bytes, 1).ok());
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(made.value)).ok());
  // Readers may (the child will read it); writers may not.
  EXPECT_TRUE(AnotherProcessLocks(path, F_RDLCK));
  EXPECT_FALSE(AnotherProcessLocks(path, F_WRLCK));
  // This process opens it again as before, and holds it again after.
  const DosResult again = files_->Open("C:\\HELD.TXT", open_mode::kWrite);
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_FALSE(AnotherProcessLocks(path, F_RDLCK));
  EXPECT_EQ(files_->Read(static_cast<std::uint16_t>(again.value), nullptr, 0).error,
            dos::kAccessDenied);  // still a handle for writing only
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(again.value)).ok());
  EXPECT_FALSE(AnotherProcessLocks(path, F_WRLCK));
  // Once the child has ended, the file is free.
  files_->ReleaseHeldFiles();
  EXPECT_TRUE(AnotherProcessLocks(path, F_WRLCK));

  // A file only read is not held after its close.
  const DosResult read = files_->Open("C:\\HELD.TXT", open_mode::kRead);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(read.value)).ok());
  EXPECT_TRUE(AnotherProcessLocks(path, F_WRLCK));
}

TEST_F(HostFilesTest, ZeroByteWriteCutsTheFileAtThePosition) {
  WriteFile(drive_c_ + "/CUT.TXT", "0123456789");
  const DosResult opened = files_->Open("C:\\CUT.TXT", open_mode::kReadWrite);
  ASSERT_TRUE(opened.ok());
  const auto handle = static_cast<std::uint16_t>(opened.value);
  EXPECT_EQ(files_->Seek(handle, 4, SeekFrom::kStart).value, 4u);
  EXPECT_TRUE(files_->Write(handle, nullptr, 0).ok());
  EXPECT_EQ(files_->Seek(handle, 0, SeekFrom::kEnd).value, 4u);
  EXPECT_TRUE(files_->Close(handle).ok());
  EXPECT_EQ(ReadFile(drive_c_ + "/CUT.TXT"), "0123");
}

TEST_F(HostFilesTest, MissingOrUnmappedDrives) {
  // D: is mapped to a folder that does not exist: the drive is not ready.
  EXPECT_EQ(files_->Open("D:\\X", open_mode::kRead).error, dos::kFailOnInt24);
  ASSERT_EQ(router_.faults.size(), 1u);
  EXPECT_TRUE(router_.faults[0].disk);
  EXPECT_EQ(router_.faults[0].drive, 3);
  EXPECT_EQ(router_.faults[0].code, fault::kNotReady);
  EXPECT_EQ(files_->ExtendedError(), dos::kFailOnInt24);
  EXPECT_FALSE(fs::exists(temp_ / "missing_drive_d"));

  // Q: is not mapped at all.
  EXPECT_EQ(files_->Open("Q:\\X", open_mode::kRead).error, dos::kPathNotFound);
  EXPECT_EQ(files_->Create("Q:\\X", 0).error, dos::kPathNotFound);
  char directory[64];
  EXPECT_EQ(files_->CurrentDirectory(17, directory).error, dos::kInvalidDrive);
  ASSERT_TRUE(files_->CurrentDirectory(0, directory).ok());
  EXPECT_STREQ(directory, "");
  EXPECT_TRUE(files_->CurrentDirectory(3, directory).ok());
  EXPECT_EQ(files_->CurrentDrive(), 2);
  EXPECT_EQ(router_.faults.size(), 1u);
}

TEST_F(HostFilesTest, HandleTableHoldsTwentyHandles) {
  std::vector<std::uint16_t> handles;
  for (int i = 0; i < kMaxHandles; ++i) {
    const DosResult opened = files_->Open("NUL", open_mode::kReadWrite);
    ASSERT_TRUE(opened.ok()) << i;
    handles.push_back(static_cast<std::uint16_t>(opened.value));
  }
  EXPECT_EQ(handles.front(), 0);  // no standard handles in this fixture
  EXPECT_EQ(files_->Open("NUL", open_mode::kRead).error, dos::kTooManyOpenFiles);
  EXPECT_EQ(files_->Create("C:\\MORE", 0).error, dos::kTooManyOpenFiles);
  EXPECT_FALSE(fs::exists(drive_c_ + "/MORE"));
  EXPECT_TRUE(files_->Close(handles[5]).ok());
  EXPECT_EQ(files_->Close(handles[5]).error, dos::kInvalidHandle);
  EXPECT_EQ(files_->Open("NUL", open_mode::kRead).value, handles[5]);
  EXPECT_EQ(files_->Close(kMaxHandles).error, dos::kInvalidHandle);
}

TEST_F(HostFilesTest, DevicesAndTheirInformation) {
  const DosResult nul = files_->Open("C:\\ANY\\NUL.TXT", open_mode::kReadWrite);
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(files_->GetDeviceInfo(static_cast<std::uint16_t>(nul.value)).value,
            device_info::kCharacterDevice | device_info::kNullDevice);
  EXPECT_EQ(WriteText(static_cast<std::uint16_t>(nul.value), "gone").value, 4u);
  EXPECT_EQ(ReadAll(static_cast<std::uint16_t>(nul.value)), "");

  const DosResult printer = files_->Open("LPT1:", open_mode::kWrite);
  ASSERT_TRUE(printer.ok());
  const auto lpt = static_cast<std::uint16_t>(printer.value);
  EXPECT_EQ(files_->GetDeviceInfo(lpt).value & device_info::kCharacterDevice,
            device_info::kCharacterDevice);
  const DosResult raw =
      files_->SetDeviceInfo(lpt, device_info::kCharacterDevice | device_info::kRaw);
  EXPECT_TRUE(raw.ok());
  EXPECT_NE(files_->GetDeviceInfo(lpt).value & device_info::kRaw, 0u);
  EXPECT_EQ(WriteText(lpt, std::string("\x1b&l0O\x1a\r\n", 8)).value, 8u);
  EXPECT_TRUE(files_->Close(lpt).ok());
  EXPECT_EQ(ReadFile(temp_ / "printer.out"), std::string("\x1b&l0O\x1a\r\n", 8));

  const DosResult file = files_->Create("C:\\DISK.TXT", 0);
  ASSERT_TRUE(file.ok());
  const auto disk = static_cast<std::uint16_t>(file.value);
  EXPECT_EQ(files_->GetDeviceInfo(disk).value, 2u);  // drive C:, not a device
  EXPECT_EQ(files_->SetDeviceInfo(disk, device_info::kRaw).error, dos::kInvalidFunction);
  EXPECT_EQ(files_->GetDeviceInfo(19).error, dos::kInvalidHandle);
  EXPECT_EQ(files_->SetDeviceInfo(19, 0).error, dos::kInvalidHandle);
}

TEST_F(HostFilesTest, AccessModeOfTheHandleIsEnforced) {
  WriteFile(drive_c_ + "/A.TXT", "abc");
  const DosResult reader = files_->Open("C:\\A.TXT", open_mode::kRead);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(WriteText(static_cast<std::uint16_t>(reader.value), "x").error, dos::kAccessDenied);
  const DosResult writer = files_->Open("C:\\A.TXT", open_mode::kWrite);
  ASSERT_TRUE(writer.ok());
  Byte byte;
  EXPECT_EQ(files_->Read(static_cast<std::uint16_t>(writer.value), &byte, 1).error,
            dos::kAccessDenied);
  for (std::uint8_t mode : {0x03, 0x07, 0x08, 0x50, 0x70}) {
    EXPECT_EQ(files_->Open("C:\\A.TXT", mode).error, dos::kInvalidAccess) << int(mode);
  }
  EXPECT_EQ(ReadFile(drive_c_ + "/A.TXT"), "abc");
}

TEST_F(HostFilesTest, RefusedPrinterSettingIsADeviceFault) {
  HostFilesSettings settings;
  settings.drives.Set(2, drive_c_);
  settings.lpt1 = "lpt2";
  settings.standard_handles = false;
  ScriptedConsole console;
  HostSystemSettings system_settings;
  HostSystem system(std::move(system_settings), console);
  RecordingHandlers handlers;
  system.SetProgramHandlers(&handlers);
  HostFiles files(std::move(settings), console, system);

  EXPECT_EQ(files.Open("LPT1", open_mode::kWrite).error, dos::kFailOnInt24);
  EXPECT_TRUE(handlers.faults.empty());  // vector 24h is not the program's
  EXPECT_NE(files.LastPrinterError().find("\"lpt2\""), std::string::npos);

  system.SetVector(kCriticalErrorVector, system.HandlerEntry(kCriticalErrorVector));
  EXPECT_EQ(files.Open("PRN", open_mode::kWrite).error, dos::kFailOnInt24);
  ASSERT_EQ(handlers.faults.size(), 1u);
  EXPECT_FALSE(handlers.faults[0].disk);
  EXPECT_TRUE(handlers.faults[0].writing);
  EXPECT_EQ(handlers.faults[0].code, fault::kNotReady);
  EXPECT_EQ(files.ExtendedError(), dos::kFailOnInt24);
}

TEST(HostFilesStandardHandles, ConsoleOnlyWhenTheControllingTerminal) {
  // Descriptor 0 open for the whole test, whatever the test run was given.
  const int placeholder = OpenAboveStandard("/dev/null", O_RDONLY);
  RedirectedFd keep_open(0, placeholder);
  close(placeholder);
  TempDir temp;
  const std::string file = temp / "stdin.txt";
  WriteFile(file, "x");
  RecordingRouter router;
  NoConsole no_console;
  auto info_of_handle_0 = [&](int fd) {
    RedirectedFd redirect(0, fd);
    HostFilesSettings settings;
    HostFiles files(std::move(settings), no_console, router);
    return files.GetDeviceInfo(0).value;
  };
  const int file_fd = OpenAboveStandard(file, O_RDONLY);
  EXPECT_EQ(info_of_handle_0(file_fd), 2u);  // a disk file on drive C:
  close(file_fd);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(info_of_handle_0(pipe_fds[0]), device_info::kCharacterDevice);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const int null_fd = OpenAboveStandard("/dev/null", O_RDONLY);
  EXPECT_EQ(info_of_handle_0(null_fd), device_info::kCharacterDevice | device_info::kNullDevice);
  close(null_fd);

  // With the console on descriptor 0: its bits, and reads and writes go
  // through the keyboard and the teletype.
  ScriptedConsole console;
  console.keys = {'a', 'b', 8, 'c', 13, 'z'};
  const int terminal_stand_in = OpenAboveStandard("/dev/null", O_RDWR);
  RedirectedFd redirect(0, terminal_stand_in);
  close(terminal_stand_in);
  HostFilesSettings settings;
  HostFiles files(std::move(settings), console, router);
  EXPECT_EQ(files.GetDeviceInfo(0).value, device_info::kCharacterDevice |
                                              device_info::kConsoleInput |
                                              device_info::kConsoleOutput);
  Byte buffer[8];
  const DosResult line = files.Read(0, buffer, 3);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), line.value), "ac\r");
  const DosResult rest = files.Read(0, buffer, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), rest.value), "\n");
  EXPECT_EQ(console.shown, "ab\b \bc\r\n");
  ASSERT_TRUE(files.SetDeviceInfo(0, device_info::kCharacterDevice | device_info::kRaw).ok());
  EXPECT_EQ(files.Read(0, buffer, 8).value, 1u);
  EXPECT_EQ(buffer[0], 'z');
  const Byte bell = 7;
  EXPECT_EQ(files.Write(0, &bell, 1).value, 1u);
  EXPECT_EQ(console.shown.back(), '\a');
}

// ---------------------------------------------------------------------------

HostSystemSettings SettingsWith(const DriveMap& drives, const char* const* environment) {
  HostSystemSettings settings;
  settings.drives = drives;
  settings.environment = environment;
  return settings;
}

TEST(HostSystemParseFilename, DrivesAreTheMappedOnes) {
  DriveMap drives;
  drives.Set(2, "/nonexistent/c");
  NoConsole console;
  HostSystem system(SettingsWith(drives, nullptr), console);
  struct Case {
    const char* text;
    Byte result;
    Byte drive;
  };
  const Case cases[] = {
      {" c:format.rpt LPT1:", 0x00, 3},
      {"Q:X", 0xFF, 17},
      {"*.RPT", 0x01, 0},
  };
  for (const Case& c : cases) {
    Byte fcb[kFcbSize] = {};
    const Byte* text = reinterpret_cast<const Byte*>(c.text);
    EXPECT_EQ(system.ParseFilename(&text, 0x01, fcb), c.result) << c.text;
    EXPECT_EQ(fcb[0], c.drive) << c.text;
  }
}

TEST(HostSystemEnvironment, BlockFromTheProcessEnvironment) {
  const std::string big = "BIG=" + std::string(kMaxEnvironmentBytes, 'x');
  const char* environment[] = {"PATH=/bin", "=bad",          "noequals",
                               big.c_str(), "COMSPEC=C:\\X", nullptr};
  NoConsole console;
  HostSystem system(SettingsWith(DriveMap(), environment), console);
  const Environment block = system.GetEnvironment();
  const std::string expected("PATH=/bin\0COMSPEC=C:\\X\0\0", 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data), block.size), expected);

  const char* none[] = {nullptr};
  HostSystem empty(SettingsWith(DriveMap(), none), console);
  EXPECT_EQ(empty.GetEnvironment().size, 2);
  EXPECT_EQ(empty.GetEnvironment().data[0], 0);
}

TEST(HostSystemEnvironment, CommandTailFromTheArguments) {
  const std::string long_argument(200, 'a');
  HostSystemSettings settings;
  settings.arguments = {"/C", long_argument};
  NoConsole console;
  HostSystem system(settings, console);
  const Byte* tail = system.CommandTail();
  ASSERT_EQ(tail[0], kMaxTailText);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 1), 3), "/C ");
  EXPECT_EQ(tail[kMaxTailText + 1], 13);
}

TEST(HostSystemVectors, HandlersEnteredOnlyWhileTheirEntryIsInTheVector) {
  NoConsole console;
  HostSystem system(HostSystemSettings(), console);
  RecordingHandlers handlers;
  const FarPtr original = system.GetVector(kCriticalErrorVector);
  EXPECT_NE(original, system.HandlerEntry(kCriticalErrorVector));
  EXPECT_NE(system.HandlerEntry(kDivideVector), system.HandlerEntry(kOverflowVector));
  system.SetProgramHandlers(&handlers);
  EXPECT_EQ(system.TrapHandlers(kCriticalErrorVector), nullptr);
  system.RaiseCriticalError(CriticalError{});
  EXPECT_TRUE(handlers.faults.empty());

  system.SetVector(kCriticalErrorVector, system.HandlerEntry(kCriticalErrorVector));
  EXPECT_EQ(system.TrapHandlers(kCriticalErrorVector), &handlers);
  EXPECT_EQ(system.TrapHandlers(kDivideVector), nullptr);
  system.RaiseCriticalError(CriticalError{true, true, 2, fault::kWriteProtected});
  ASSERT_EQ(handlers.faults.size(), 1u);
  EXPECT_EQ(handlers.faults[0].code, fault::kWriteProtected);

  system.SetVector(kCriticalErrorVector, original);
  EXPECT_EQ(system.GetVector(kCriticalErrorVector), original);
  EXPECT_EQ(system.TrapHandlers(kCriticalErrorVector), nullptr);

  EXPECT_FALSE(system.GetBreakCheck());
  system.SetBreakCheck(true);
  EXPECT_TRUE(system.GetBreakCheck());
}

TEST(HostSystemConsole, RedirectedOutputAndInputAreTheDescriptors) {
  TempDir temp;
  NoConsole console;
  HostSystem system(HostSystemSettings(), console);
  const std::string out = temp / "out.txt";
  {
    const int fd = OpenAboveStandard(out, O_WRONLY | O_CREAT | O_TRUNC);
    RedirectedFd redirect(1, fd);
    close(fd);
    for (Byte byte : {Byte{'O'}, Byte{'K'}, Byte{7}, Byte{13}, Byte{10}})
      system.ConsoleOutput(byte);
  }
  EXPECT_EQ(ReadFile(out), "OK\a\r\n");

  const std::string in = temp / "in.txt";
  WriteFile(in, "Q");
  {
    const int fd = OpenAboveStandard(in, O_RDONLY);
    RedirectedFd redirect(0, fd);
    close(fd);
    EXPECT_EQ(system.FlushAndReadKey(), 'Q');
    EXPECT_EQ(system.FlushAndReadKey(), 0);  // the end of the input: no wait
  }
}

TEST(HostSystemConsole, KeysComeFromTheConsoleWhenStandardInputIsIt) {
  ScriptedConsole console;
  console.keys = {0x1E61};
  HostSystem system(HostSystemSettings(), console);
  system.FlushKeyboard();
  EXPECT_TRUE(console.keys.empty());
  console.keys = {0x1E61};
  // FlushAndReadKey discards what waits first: the scripted console then
  // has no key and answers Ctrl-Break, whose character is 0.
  EXPECT_EQ(system.FlushAndReadKey(), 0);
}

// Exec of small /bin/sh scripts placed in drive C:.
class HostSystemExec : public testing::Test {
 protected:
  HostSystemExec() {
    mkdir(drive_c_.c_str(), 0755);
    drives_.Set(2, drive_c_);
    record_ = "RECORD=" + (temp_ / "record");
    environment_ = {record_.c_str(), "KELM_TEST=yes", "SPACES=a b  c", nullptr};
    system_ = std::make_unique<HostSystem>(SettingsWith(drives_, environment_.data()), console_);
    EXPECT_TRUE(system_->ResizeProgramMemory(0x1300).ok());
  }

  void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    WriteFile(drive_c_ + "/" + name, "#!/bin/sh\n" + body, mode);
  }

  DosResult Run(const char* path, const std::string& tail_text) {
    std::vector<Byte> tail(tail_text.size() + 2);
    tail[0] = static_cast<Byte>(tail_text.size());
    std::memcpy(tail.data() + 1, tail_text.data(), tail_text.size());
    tail.back() = 13;
    ExecParameters parameters;
    parameters.command_tail = tail.data();
    return system_->Exec(path, parameters);
  }

  TempDir temp_;
  std::string drive_c_ = temp_ / "c";
  DriveMap drives_;
  std::string record_;
  std::vector<const char*> environment_;
  ScriptedConsole console_;
  std::unique_ptr<HostSystem> system_;
};

constexpr const char kRecorder[] =
    "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done;"
    "  printf 'test=%s\\nspaces=%s\\nhome=%s\\n' \"$KELM_TEST\" \"$SPACES\" \"${HOME-unset}\"; }"
    " > \"$RECORD\"\nexit 7\n";

TEST_F(HostSystemExec, RunsTheProgramWithTheTailAsOneArgument) {
  Script("COMMAND.COM", kRecorder);
  const DosResult run = Run("C:\\command.com", "/C Copy c:\\format.rpt LPT1:");
  ASSERT_TRUE(run.ok()) << run.error;
  EXPECT_EQ(system_->ChildReturnCode(), 7);
  EXPECT_EQ(ReadFile(temp_ / "record"),
            "argc=1\narg=/C Copy c:\\format.rpt LPT1:\ntest=yes\nspaces=a b  c\nhome=unset\n");
  EXPECT_EQ(console_.suspended, 1);
  EXPECT_EQ(console_.resumed, 1);

  ASSERT_TRUE(Run("\\COMMAND.COM", "").ok());
  EXPECT_EQ(ReadFile(temp_ / "record"), "argc=0\ntest=yes\nspaces=a b  c\nhome=unset\n");
}

TEST(HostSystemExecEnvironment, TheChildGetsEntriesTheDosBlockHadNoRoomFor) {
  TempDir temp;
  const std::string drive_c = temp / "c";
  mkdir(drive_c.c_str(), 0755);
  WriteFile(drive_c + "/COMMAND.COM", std::string("#!/bin/sh\n") + kRecorder, 0755);
  DriveMap drives;
  drives.Set(2, drive_c);
  // BIG fills the block to 4 bytes short of its 32 KB: RECORD and KELM_TEST
  // are left out of it.
  const std::string spaces = "SPACES=a b  c";
  const std::string big =
      "BIG=" + std::string(kMaxEnvironmentBytes - (spaces.size() + 1) - 5 - 4, 'x');
  const std::string record = "RECORD=" + (temp / "record");
  const char* environment[] = {spaces.c_str(), big.c_str(), record.c_str(), "KELM_TEST=yes",
                               nullptr};
  ScriptedConsole console;
  HostSystem system(SettingsWith(drives, environment), console);
  ASSERT_TRUE(system.ResizeProgramMemory(0x1300).ok());
  const Environment block = system.GetEnvironment();
  const std::string dos(reinterpret_cast<const char*>(block.data), block.size);
  EXPECT_EQ(dos, spaces + '\0' + big + '\0' + '\0');

  const Byte empty_tail[] = {0, 13};
  ExecParameters parameters;
  parameters.command_tail = empty_tail;
  ASSERT_TRUE(system.Exec("C:\\COMMAND.COM", parameters).ok());
  EXPECT_EQ(ReadFile(temp / "record"), "argc=0\ntest=yes\nspaces=a b  c\nhome=unset\n");
}

TEST_F(HostSystemExec, WhatIsHeldForTheChildIsLetGoOnceItHasEnded) {
  Script("COMMAND.COM", "test -e \"$RECORD\" && exit 1; exit 0\n");
  int after = 0;
  system_->SetAfterChild([&] {
    ++after;
    WriteFile(temp_ / "record", "");  // the child has ended: it did not see this
  });
  ASSERT_TRUE(Run("C:\\COMMAND.COM", "").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 0);
  EXPECT_EQ(after, 1);
}

TEST_F(HostSystemExec, ReturnCodeOfAChildEndedByASignal) {
  Script("KILLED", "kill -TERM $$\n");
  ASSERT_TRUE(Run("C:\\KILLED", "").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 128 + SIGTERM);
}

TEST_F(HostSystemExec, ProgramFileLinkedFromOutsideTheDriveRuns) {
  WriteFile(temp_ / "interpreter", std::string("#!/bin/sh\n") + kRecorder, 0755);
  symlink((temp_ / "interpreter").c_str(), (drive_c_ + "/COMMAND.COM").c_str());
  ASSERT_TRUE(Run("C:\\COMMAND.COM", "/C EXIT").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 7);
  EXPECT_NE(ReadFile(temp_ / "record").find("arg=/C EXIT\n"), std::string::npos);
}

TEST_F(HostSystemExec, RefusalsAreTheDosErrors) {
  Script("NOEXEC.COM", "exit 0\n", 0644);
  WriteFile(drive_c_ + "/GARBAGE.EXE", std::string("\x01\x02\x03 not a program\n"), 0755);
  struct Case {
    const char* path;
    std::uint16_t error;
  };
  // The refusals both backends give are the System contract's; these are
  // the host's own files.
  const Case cases[] = {
      {"C:\\NOEXEC.COM", dos::kAccessDenied},
      {"C:\\GARBAGE.EXE", dos::kBadFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.path, "/C EXIT").error, c.error) << c.path;
    EXPECT_EQ(console_.suspended, c.error == dos::kBadFormat ? 1 : 0) << c.path;
  }
  EXPECT_EQ(system_->ChildReturnCode(), 0);  // no child has run
}

TEST_F(HostSystemExec, NeedsMemoryLeftForTheChild) {
  Script("COMMAND.COM", "exit 3\n");
  ASSERT_TRUE(system_->ResizeProgramMemory(MemoryArena::kTop - system_->ProgramSegment()).ok());
  EXPECT_EQ(Run("C:\\COMMAND.COM", "").error, dos::kNotEnoughMemory);
  EXPECT_EQ(console_.suspended, 0);  // refused before the terminal was given away
  EXPECT_EQ(system_->arena().BlocksInUse(), 2);
  ASSERT_TRUE(system_->ResizeProgramMemory(0x0500).ok());
  EXPECT_TRUE(Run("C:\\COMMAND.COM", "").ok());
  EXPECT_EQ(system_->ChildReturnCode(), 3);
  // The child's blocks are given back when it ends, whether it ran or not.
  EXPECT_EQ(system_->arena().BlocksInUse(), 2);
  EXPECT_EQ(Run("C:\\MISSING", "").error, dos::kFileNotFound);
  EXPECT_EQ(system_->arena().BlocksInUse(), 2);
  EXPECT_TRUE(system_->ResizeProgramMemory(0x1300).ok());
}

// ---------------------------------------------------------------------------
// Signals, each case in a child process of its own so that this process
// keeps its own signal handling. The display is headless (no terminal).

// Runs `body` in a child process (which ends with status 0 if `body`
// returns) and returns its wait status.
int RunInChild(const std::function<void()>& body, const std::function<void(pid_t)>& parent = {}) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  if (parent) parent(child);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The trap handlers end the process with a status that names the trap.
class ExitingHandlers final : public ProgramHandlers {
 public:
  void CriticalErrorTrap(const CriticalError&) override { _exit(24); }
  void DivideErrorTrap(FarPtr) override { _exit(40); }
  void OverflowTrap(FarPtr) override { _exit(44); }
  void EndRequest(int signal) override { _exit(100 + signal); }
};

struct SignalRig {
  SignalRig() : display(Headless()), system(HostSystemSettings(), console) {
    InstallSignalHandlers(display, system);
  }
  static HostDisplay::Options Headless() {
    HostDisplay::Options options;
    options.tty_path = "/nonexistent/tty";
    return options;
  }
  HostDisplay display;
  NoConsole console;
  HostSystem system;
};

// A real division instruction (1 / x would be folded into comparisons).
__attribute__((noinline, no_sanitize("undefined"))) int Divide(int a, int b) { return a / b; }

TEST(HostSignals, TerminationEndsAtTheKeyWaitWithTheProgramsEndRequest) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  // Without the program's handlers: the terminal given back, status 128 + 15.
  int status = RunInChild([&] {
    dup2(input[0], 0);
    SignalRig rig;
    raise(SIGTERM);  // before the wait: acted on when the wait begins
    (void)rig.system.FlushAndReadKey();
    _exit(1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;

  // With them, SIGHUP arriving during the wait on standard input.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  status = RunInChild(
      [&] {
        dup2(input[0], 0);
        SignalRig rig;
        ExitingHandlers handlers;
        rig.system.SetProgramHandlers(&handlers);
        (void)!write(ready[1], "r", 1);
        (void)rig.system.FlushAndReadKey();
        _exit(1);
      },
      [&](pid_t child) {
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        usleep(100 * 1000);  // the child is in its read by now (else it acts at the next wait)
        kill(child, SIGHUP);
        usleep(100 * 1000);
        (void)!write(input[1], "k", 1);  // a late signal still ends the child: no hang
      });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100 + SIGHUP) << status;

  // A second termination signal before the first is acted on ends at once.
  status = RunInChild([&] {
    SignalRig rig;
    raise(SIGTERM);
    raise(SIGTERM);
    _exit(1);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  for (int fd : {input[0], input[1], ready[0], ready[1]}) close(fd);
}

TEST(HostSignals, InterruptIsACtrlBreakKey) {
  const int status = RunInChild([] {
    SignalRig rig;
    raise(SIGINT);
    KeyCode key = 0xFFFF;
    if (!rig.display.PeekKey(false, &key) || key != kCtrlBreakKey) _exit(1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HostSignals, DivideErrorEntersTheTrapOnlyWhileItsEntryIsInTheVector) {
  int status = RunInChild([] {
    SignalRig rig;
    ExitingHandlers handlers;
    rig.system.SetProgramHandlers(&handlers);
    rig.system.SetVector(kDivideVector, rig.system.HandlerEntry(kDivideVector));
    volatile int zero = 0;
    volatile int dividend = 1000;
    std::printf("%d", Divide(dividend, zero));
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 40) << status;

  status = RunInChild([] {
    SignalRig rig;
    ExitingHandlers handlers;
    rig.system.SetProgramHandlers(&handlers);  // vector 00h is still the system's
    volatile int zero = 0;
    volatile int dividend = 1000;
    std::printf("%d", Divide(dividend, zero));
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE) << status;
}

TEST(HostSignals, BrokenPipeIsAFailedWriteNotAnEnd) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const int status = RunInChild([&] {
    dup2(out[1], 1);
    SignalRig rig;
    rig.system.ConsoleOutput('x');
  });
  close(out[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kelm::host
