// The Linux host's files beyond the Files contract: drives that no path
// leads out of, names in any case, links, the read-only bit and sharing
// locks as root sees them, the handle table, devices, and the standard
// handles that are the console only when they are the controlling terminal.
#include "platform/host/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/drives/host_paths.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/host/process/signals.h"
#include "platform/host/terminal/host_display.h"
#include "tests/support/host_doubles.h"
#include "tests/support/other_process_hold.h"
#include "tests/support/standalone_host_files.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// HostFiles on drive C: in a temporary folder, with nothing of the
// process's own standard descriptors.
class HostFilesTest : public testing::Test {
 protected:
  HostFilesTest() {
    mkdir(drive_c_.c_str(), 0755);
    HostFilesSettings settings;
    settings.drives.Set(2, drive_c_);
    settings.drives.Set(3, temp_ / "missing_drive_d");
    settings.printer.lpt1 = temp_ / "printer.out";
    settings.printer.data_home = temp_.path();
    settings.standard_handles = false;
    files_ = std::make_unique<testing_support::StandaloneHostFiles>(std::move(settings), router_);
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
  RecordingRouter router_;
  std::unique_ptr<testing_support::StandaloneHostFiles> files_;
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

// A cut made over bytes that another process wrote after the opening (one
// that does not ask for the sharing lock) still leaves nothing of them.
TEST_F(HostFilesTest, ACutTakesAwayWhatAnotherProcessWroteSinceTheOpening) {
  struct Case {
    const char* what;
    bool create;  // else opened for writing
    const char* before;
  };
  const Case cases[] = {
      {"created, no file before", true, nullptr},
      {"opened, a short file before", false, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = drive_c_ + "/SETUP.RPT";
    std::remove(path.c_str());
    if (c.before != nullptr) WriteFile(path, c.before);
    const DosResult opened = c.create ? files_->Create("C:\\SETUP.RPT", 0)
                                      : files_->Open("C:\\SETUP.RPT", open_mode::kWrite);
    ASSERT_TRUE(opened.ok()) << opened.error;
    const auto handle = static_cast<std::uint16_t>(opened.value);
    {
      std::ofstream other(path, std::ios::binary | std::ios::trunc);
      other << "a much longer line that another process wrote meanwhile\r\n";
    }
    ASSERT_TRUE(files_->Write(handle, nullptr, 0).ok());
    EXPECT_EQ(WriteText(handle, "new\r\n").value, 5u);
    ASSERT_TRUE(files_->Close(handle).ok());
    EXPECT_EQ(ReadFile(path), "new\r\n");
  }
}

TEST_F(HostFilesTest, AFileOpensOnceTheOtherProcessLetsGoAndThisProcessSharesIt) {
  const std::string path = drive_c_ + "/SHARED.TXT";
  WriteFile(path, "data");
  test::OtherProcessHold holder(path);
  ASSERT_TRUE(holder.held());
  // The refusals while it is held are the Files contract's.
  EXPECT_EQ(files_->Open("C:\\SHARED.TXT", open_mode::kRead).error, dos::kAccessDenied);
  holder.Release();

  // Once the other process is gone the file opens; this process's own
  // openings share it.
  const DosResult first = files_->Open("C:\\SHARED.TXT", open_mode::kWrite);
  ASSERT_TRUE(first.ok()) << first.error;
  const DosResult second = files_->Open("C:\\shared.txt", open_mode::kRead);
  EXPECT_TRUE(second.ok()) << second.error;
  // ... while another process is refused.
  EXPECT_FALSE(test::OtherProcessHold::CanLock(path, F_RDLCK));
}

TEST_F(HostFilesTest, AWrittenFileStaysHeldAfterItsCloseUntilTheChildHasEnded) {
  const std::string path = drive_c_ + "/HELD.TXT";
  DosResult made = files_->Create("C:\\HELD.TXT", 0);
  ASSERT_TRUE(made.ok()) << made.error;
  const Byte bytes[] = {'x'};
  EXPECT_TRUE(files_->Write(static_cast<std::uint16_t>(made.value), bytes, 1).ok());
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(made.value)).ok());
  // Readers may (the child will read it); writers may not.
  EXPECT_TRUE(test::OtherProcessHold::CanLock(path, F_RDLCK));
  EXPECT_FALSE(test::OtherProcessHold::CanLock(path, F_WRLCK));
  // This process opens it again as before, and holds it again after.
  const DosResult again = files_->Open("C:\\HELD.TXT", open_mode::kWrite);
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_FALSE(test::OtherProcessHold::CanLock(path, F_RDLCK));
  EXPECT_EQ(files_->Read(static_cast<std::uint16_t>(again.value), nullptr, 0).error,
            dos::kAccessDenied);  // still a handle for writing only
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(again.value)).ok());
  EXPECT_FALSE(test::OtherProcessHold::CanLock(path, F_WRLCK));
  // Once the child has ended, the file is free.
  files_->ReleaseHeldFiles();
  EXPECT_TRUE(test::OtherProcessHold::CanLock(path, F_WRLCK));

  // A file only read is not held after its close.
  const DosResult read = files_->Open("C:\\HELD.TXT", open_mode::kRead);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(read.value)).ok());
  EXPECT_TRUE(test::OtherProcessHold::CanLock(path, F_WRLCK));
}

TEST_F(HostFilesTest, AWrittenFilesNameStaysHeldWhateverIsDoneToItsEntry) {
  // This process writes HELD.TXT and closes it (held until its child has
  // ended); then its entry, or the file, is changed by hand. Another HostFiles on the
  // same folder stands for another run: it may not write the name, and it
  // reads by it only the file that this process wrote.
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> arrange;
    bool reads_own;  // the name still leads to this process's file
  };
  const auto write_other = [](const std::string& path) { WriteFile(path, "theirs"); };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, true},
      {"removed", [](const std::string& path) { fs::remove(path); }, false},
      {"removed, then made anew by a writer that does not hold names",
       [&](const std::string& path) {
         fs::remove(path);
         write_other(path);
       },
       false},
      {"renamed", [](const std::string& path) { fs::rename(path, path + ".OLD"); }, false},
      // The same file, written again after its close (another length: a
      // change within the clock's tick is known by the length alone).
      {"written into by a writer that takes no locks", write_other, false},
      {"replaced by a link to another file",
       [&](const std::string& path) {
         write_other(fs::path(path).parent_path() / "OTHER.TXT");
         fs::remove(path);
         fs::create_symlink("OTHER.TXT", path);
       },
       false},
      {"replaced by a folder",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       false},
      {"renamed and linked back",
       [](const std::string& path) {
         fs::rename(path, fs::path(path).parent_path() / "MINE.TXT");
         fs::create_symlink("MINE.TXT", path);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_c_);
    fs::create_directory(drive_c_);
    const std::string path = drive_c_ + "/HELD.TXT";
    const DosResult made = files_->Create("C:\\HELD.TXT", 0);
    ASSERT_TRUE(made.ok()) << made.error;
    EXPECT_TRUE(WriteText(static_cast<std::uint16_t>(made.value), "mine").ok());
    EXPECT_TRUE(files_->Close(static_cast<std::uint16_t>(made.value)).ok());
    c.arrange(path);

    RecordingRouter other_router;
    HostFilesSettings settings;
    settings.drives.Set(2, drive_c_);
    settings.standard_handles = false;
    testing_support::StandaloneHostFiles other(std::move(settings), other_router);
    for (const char* name : {"C:\\HELD.TXT", "C:\\held.txt"}) {
      EXPECT_EQ(other.Create(name, 0).error, dos::kAccessDenied) << name;
      EXPECT_EQ(other.ExtendedError(), dos::kSharingViolation) << name;
      // (File not found when the name leads nowhere, as DOS answers.)
      EXPECT_FALSE(other.Open(name, open_mode::kReadWrite).ok()) << name;
    }
    ASSERT_FALSE(other_router.reasons.empty());
    EXPECT_NE(other_router.reasons.back().find("C:\\held.txt (" + path +
                                               ") is in use by another process"),
              std::string::npos)
        << other_router.reasons.back();
    const DosResult read = other.Open("C:\\HELD.TXT", open_mode::kRead);
    if (c.reads_own) {
      ASSERT_TRUE(read.ok()) << read.error;
      std::string text(16, '\0');
      const DosResult got = other.Read(static_cast<std::uint16_t>(read.value),
                                       reinterpret_cast<Byte*>(text.data()), 16);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(text.substr(0, got.value), "mine");
      EXPECT_TRUE(other.Close(static_cast<std::uint16_t>(read.value)).ok());
    } else {
      EXPECT_FALSE(read.ok()) << "the name leads to a file this process did not write";
      EXPECT_NE(other_router.reasons.back().find("is in use by another process"), std::string::npos)
          << other_router.reasons.back();
    }

    // Once this process's child has ended, the name is free.
    files_->ReleaseHeldFiles();
    const DosResult free = other.Create("C:\\HELD.TXT", 0);
    if (fs::is_directory(path)) {
      EXPECT_EQ(free.error, dos::kAccessDenied);  // DOS's own answer
    } else {
      ASSERT_TRUE(free.ok()) << free.error;
      EXPECT_TRUE(other.Close(static_cast<std::uint16_t>(free.value)).ok());
    }
  }
}

// A written file is sealed by the bytes this process wrote, so that another
// run reads by its name only those: a writer that takes no locks and changes
// it, before its close or after, with its length and its time of change
// kept, is found out; the same bytes written again are the same file; and a
// reader's reads hand out the bytes it checked, whatever is done after. Both
// ways of writing a file anew count: a creation, and an opening cut at its
// start (as the setup file is written).
TEST_F(HostFilesTest, AWrittenFileIsReadByAnotherRunOnlyAsThisProcessWroteIt) {
  const std::string path = drive_c_ + "/HELD.TXT";
  // Writes into the file as a process that takes no locks does.
  const auto scribble = [&](const char* bytes, bool keep_time) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, std::strlen(bytes), 0), static_cast<ssize_t>(std::strlen(bytes)));
    if (keep_time) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(futimens(fd, times), 0);
    }
    close(fd);
  };
  struct Case {
    const char* what;
    bool by_cut;         // opened and cut at its start, not created
    const char* before;  // written by another before this process's close
    const char* after;   // written by another after it
    bool reads;
  };
  const Case cases[] = {
      {"untouched", false, nullptr, nullptr, true},
      {"untouched, written as the setup file is", true, nullptr, nullptr, true},
      {"changed before the close", false, "MINE", nullptr, false},
      {"changed before the close, written as the setup file is", true, "MINE", nullptr, false},
      {"changed after the close within the clock's tick", false, nullptr, "MINE", false},
      {"changed and changed back", false, "MINE", "mine", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_c_);
    fs::create_directory(drive_c_);
    DosResult made;
    if (c.by_cut) {
      WriteFile(path, "old contents");
      made = files_->Open("C:\\HELD.TXT", open_mode::kWrite);
      ASSERT_TRUE(made.ok()) << made.error;
      ASSERT_TRUE(files_->Write(static_cast<std::uint16_t>(made.value), nullptr, 0).ok());
    } else {
      made = files_->Create("C:\\HELD.TXT", 0);
      ASSERT_TRUE(made.ok()) << made.error;
    }
    const auto handle = static_cast<std::uint16_t>(made.value);
    EXPECT_TRUE(WriteText(handle, "mine").ok());
    if (c.before != nullptr) scribble(c.before, /*keep_time=*/false);
    EXPECT_TRUE(files_->Close(handle).ok());
    if (c.after != nullptr) scribble(c.after, /*keep_time=*/true);

    RecordingRouter other_router;
    HostFilesSettings settings;
    settings.drives.Set(2, drive_c_);
    settings.standard_handles = false;
    testing_support::StandaloneHostFiles other(std::move(settings), other_router);
    const DosResult read = other.Open("C:\\HELD.TXT", open_mode::kRead);
    if (!c.reads) {
      EXPECT_FALSE(read.ok()) << "another process's bytes would be read as this one's";
      files_->ReleaseHeldFiles();
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error;
    scribble("gone", /*keep_time=*/true);
    std::string text(16, '\0');
    const DosResult got = other.Read(static_cast<std::uint16_t>(read.value),
                                     reinterpret_cast<Byte*>(text.data()), 16);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(text.substr(0, got.value), "mine");
    EXPECT_TRUE(other.Close(static_cast<std::uint16_t>(read.value)).ok());
    files_->ReleaseHeldFiles();
  }
}

// Every name of one host file has one canonical name, what the file is:
// another spelling, a name folded to 8.3, a symbolic or hard link, a link
// to its folder, another drive on the same folder. Another file, and a name
// that leads nowhere, have names of their own.
TEST_F(HostFilesTest, EveryNameOfOneFileHasOneCanonicalName) {
  WriteFile(drive_c_ + "/A.TXT", "text");
  WriteFile(drive_c_ + "/B.TXT", "text");
  mkdir((drive_c_ + "/SUB").c_str(), 0755);
  ASSERT_EQ(symlink("A.TXT", (drive_c_ + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(link((drive_c_ + "/A.TXT").c_str(), (drive_c_ + "/HARD.TXT").c_str()), 0);
  ASSERT_EQ(symlink(".", (drive_c_ + "/HERE").c_str()), 0);
  HostFilesSettings settings;
  settings.drives.Set(2, drive_c_);
  settings.drives.Set(3, drive_c_);
  settings.standard_handles = false;
  testing_support::StandaloneHostFiles files(std::move(settings), router_);

  char name[kMaxPath];
  ASSERT_TRUE(files.TrueName("C:\\A.TXT", name).ok());
  const std::string canonical = name;
  EXPECT_EQ(canonical.rfind("\\\\HOST\\", 0), 0u) << canonical;
  for (const char* other : {"c:\\a.txt", "C:\\.\\A.TXT", "C:\\SUB\\..\\A.TXT", "C:\\A.TXTX",
                            "C:\\LINK.TXT", "C:\\HARD.TXT", "C:\\HERE\\A.TXT", "D:\\A.TXT"}) {
    ASSERT_TRUE(files.TrueName(other, name).ok()) << other;
    EXPECT_EQ(name, canonical) << other;
  }
  ASSERT_TRUE(files.TrueName("C:\\B.TXT", name).ok());
  EXPECT_NE(name, canonical);
  ASSERT_TRUE(files.TrueName("C:\\SUB\\..\\NEW.TXT", name).ok());
  EXPECT_STREQ(name, "C:\\NEW.TXT");
  ASSERT_TRUE(files.TrueName("d:\\sub\\lpt1.txt", name).ok());
  EXPECT_STREQ(name, "D:/LPT1");
  // A name no file can have is not found, as an opening of it is.
  EXPECT_EQ(files.TrueName("C:\\A+B.TXT", name).error, dos::kFileNotFound);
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
  // The rest of running out (no file made, a freed handle given out again)
  // is the Files contract's.
}

TEST_F(HostFilesTest, DevicesAndTheirInformation) {
  mkdir((drive_c_ + "/ANY").c_str(), 0755);
  const DosResult nul = files_->Open("C:\\ANY\\NUL.TXT", open_mode::kReadWrite);
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(files_->GetDeviceInfo(static_cast<std::uint16_t>(nul.value)).value,
            device_info::kCharacterDevice | device_info::kNotAtEnd | device_info::kNullDevice);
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
  // Drive C:, not a device, not written yet; then written.
  EXPECT_EQ(files_->GetDeviceInfo(disk).value, 2u | device_info::kNotWritten);
  EXPECT_EQ(WriteText(disk, "x").value, 1u);
  EXPECT_EQ(files_->GetDeviceInfo(disk).value, 2u);
  EXPECT_EQ(files_->SetDeviceInfo(disk, device_info::kRaw).error, dos::kInvalidFunction);
  EXPECT_EQ(files_->GetDeviceInfo(19).error, dos::kInvalidHandle);
  EXPECT_EQ(files_->SetDeviceInfo(19, 0).error, dos::kInvalidHandle);
}

TEST_F(HostFilesTest, RefusedPrinterSettingIsADeviceFault) {
  HostFilesSettings settings;
  settings.drives.Set(2, drive_c_);
  settings.printer.lpt1 = "lpt2";
  settings.standard_handles = false;
  ScriptedConsole console;
  HostSystemSettings system_settings;
  HostSystem system(std::move(system_settings), console);
  console.system = &system;
  RecordingHandlers handlers;
  system.SetProgramHandlers(&handlers);
  testing_support::StandaloneHostFiles files(std::move(settings), console);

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

// A device's fault is told with its own device's account only: once another
// device has been opened, the printer's last account is gone.
TEST_F(HostFilesTest, ThePrintersAccountGoesWhenAnotherDeviceOpens) {
  HostFilesSettings settings;
  settings.drives.Set(2, drive_c_);
  settings.printer.lpt1 = "lpt2";
  settings.standard_handles = false;
  RecordingRouter router;
  testing_support::StandaloneHostFiles files(std::move(settings), router);
  EXPECT_EQ(files.Open("LPT1", open_mode::kWrite).error, dos::kFailOnInt24);
  char text[256];
  EXPECT_GT(files.DeviceFaultText(text, sizeof text), 0u);
  const DosResult aux = files.Open("AUX", open_mode::kWrite);
  ASSERT_TRUE(aux.ok()) << aux.error;
  const Byte byte = 'x';
  EXPECT_EQ(files.Write(static_cast<std::uint16_t>(aux.value), &byte, 1).error, dos::kFailOnInt24);
  EXPECT_EQ(files.DeviceFaultText(text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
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
  auto info_of_handle_0 = [&](int fd) {
    RedirectedFd redirect(0, fd);
    HostFilesSettings settings;
    testing_support::StandaloneHostFiles files(std::move(settings), router);
    return files.GetDeviceInfo(0).value;
  };
  const int file_fd = OpenAboveStandard(file, O_RDONLY);
  EXPECT_EQ(info_of_handle_0(file_fd), 2u | device_info::kNotWritten);  // a file on drive C:
  close(file_fd);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(info_of_handle_0(pipe_fds[0]), device_info::kCharacterDevice | device_info::kNotAtEnd);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const int null_fd = OpenAboveStandard("/dev/null", O_RDONLY);
  EXPECT_EQ(info_of_handle_0(null_fd),
            device_info::kCharacterDevice | device_info::kNotAtEnd | device_info::kNullDevice);
  close(null_fd);

  // With the console on descriptor 0: its bits, and reads and writes go
  // through the keyboard and the teletype.
  ScriptedConsole console;
  console.keys = {'a', 'b', 8, 'c', 13, 'z'};
  const int terminal_stand_in = OpenAboveStandard("/dev/null", O_RDWR);
  RedirectedFd redirect(0, terminal_stand_in);
  close(terminal_stand_in);
  HostFilesSettings settings;
  testing_support::StandaloneHostFiles files(std::move(settings), console);
  EXPECT_EQ(files.GetDeviceInfo(0).value,
            device_info::kCharacterDevice | device_info::kNotAtEnd | device_info::kFastConsole |
                device_info::kConsoleInput | device_info::kConsoleOutput);
  Byte buffer[8];
  const DosResult line = files.Read(0, buffer, 3);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), line.value), "ac\r");
  const DosResult rest = files.Read(0, buffer, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), rest.value), "\n");
  EXPECT_EQ(console.shown, "ab\b \bc\r\n");
  ASSERT_TRUE(files.SetDeviceInfo(0, device_info::kCharacterDevice | device_info::kRaw).ok());
  EXPECT_EQ(files.Read(0, buffer, 1).value, 1u);
  EXPECT_EQ(buffer[0], 'z');
  const Byte bell = 7;
  EXPECT_EQ(files.Write(0, &bell, 1).value, 1u);
  EXPECT_EQ(console.shown.back(), '\a');
}

// Standard error alone at the console (a run with its input and output
// redirected): handle 2 is the console's teletype, while CON by name reads
// standard input and writes standard output, as it does without a terminal.
TEST(HostFilesStandardHandles, StandardErrorAloneAtTheConsoleLeavesConTheStreams) {
  TempDir temp;
  WriteFile(temp / "in.txt", "typed\n");
  const int in = OpenAboveStandard(temp / "in.txt", O_RDONLY);
  const int out = OpenAboveStandard(temp / "out.txt", O_WRONLY | O_CREAT | O_TRUNC);
  const int terminal_stand_in = OpenAboveStandard("/dev/null", O_WRONLY);
  ScriptedConsole console;
  console.console_fd = 2;
  DosResult wrote_error;
  DosResult con_in;
  DosResult con_out;
  DosResult got;
  DosResult wrote_out;
  Byte buffer[16] = {};
  {
    RedirectedFd redirect_in(0, in);
    RedirectedFd redirect_out(1, out);
    RedirectedFd redirect_error(2, terminal_stand_in);
    HostFilesSettings settings;
    testing_support::StandaloneHostFiles files(std::move(settings), console);
    const Byte x = 'x';
    wrote_error = files.Write(2, &x, 1);
    con_in = files.Open("CON", open_mode::kRead);
    if (con_in.ok()) got = files.Read(static_cast<std::uint16_t>(con_in.value), buffer, 16);
    con_out = files.Open("CON", open_mode::kWrite);
    if (con_out.ok()) {
      wrote_out = files.Write(static_cast<std::uint16_t>(con_out.value),
                              reinterpret_cast<const Byte*>("out"), 3);
    }
  }
  close(in);
  close(out);
  close(terminal_stand_in);
  EXPECT_EQ(wrote_error.value, 1u);
  ASSERT_TRUE(con_in.ok()) << con_in.error;
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.value), "typed\r\n");
  ASSERT_TRUE(con_out.ok()) << con_out.error;
  EXPECT_EQ(wrote_out.value, 3u);
  EXPECT_EQ(console.shown, "x");
  EXPECT_EQ(ReadFile(temp / "out.txt"), "out");
}

}  // namespace
}  // namespace kelm::host
