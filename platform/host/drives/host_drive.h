// The drives of the Linux host as the stand-in's DOS kernel asks them, file
// by file: a drive letter is a host folder (host_paths.h), and every look
// and opening stays beneath it.
//
// The read-only attribute is a host file with no write permission bit,
// which Find reports itself because root ignores permission bits; anything
// there that is not a regular file counts as a directory. An opening takes
// the file's sharing lock, and a written file stays held after its close
// until the next child has ended (sharing_locks.h). An opening that may
// write also holds the name itself (name_hold.h) for as long as it holds
// its file: another process's opening for writing of a held name is
// refused whatever the name leads to then, and its opening for reading must
// find one of the files that the holder opened by that name, else it is
// refused too. Two runs on one drive thus never print each other's setup
// file. A created file that was there is cut to nothing once its lock is
// taken; a write of nothing cuts a file at its position at once; a flush
// writes the file out to its disk.
//
// Every host error becomes its DOS answer through MapHostError, with the
// host's account noted on the machine where the host, not DOS, refused.
//
// The look for load-and-execute's program is host_drive_program.cc's.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/dos_kernel.h"
#include "platform/host/drives/host_paths.h"
#include "platform/host/drives/sharing_locks.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"

namespace kelm::host {

struct NameHold;

// The host environment entry in which a process hands its drives' folders
// (HostDrive::FolderIdentities) down to its child program: the child finds
// its drives only in those folders, so that it reads what its parent
// wrote, in the drive its parent had, even when a drive's folder has been
// moved away or removed and another made in its place.
inline constexpr char kDriveFoldersEntry[] = "KELM_DRIVE_FOLDERS";

class HostDrive final : public DriveDriver {
 public:
  HostDrive(DriveMap drives, MachineServices& events);
  ~HostDrive();
  HostDrive(const HostDrive&) = delete;
  HostDrive& operator=(const HostDrive&) = delete;

  bool Present(std::uint8_t drive) override;
  // A path request's drive that no setting maps: the setting is told.
  bool PresentFor(const DosPathParse& path) override;
  // For load-and-execute (FindFor::kRunning) the program file may be a link
  // to a host program anywhere (as kelm links its command interpreter),
  // while its folders lie in the drive; the host's account of a refusal
  // names the host path.
  DriverAnswer Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) override;
  DriverAnswer Open(const DosPathParse& path, std::uint8_t access) override;
  DriverAnswer Create(const DosPathParse& path, std::uint8_t attributes) override;
  // The program that Find found: id 1 until the next Find (ProgramPath).
  DriverAnswer FindProgram(const DosPathParse& path, ProgramFile* program) override;
  // An entry that is there is named by what it is on the host, its device
  // and inode ("\\HOST\DEV\INODE" in hexadecimal), as a redirector names
  // its files: every name of it (another spelling, a link, another drive on
  // the same folder) has that one canonical name.
  DriverAnswer TrueName(const DosPathParse& path, char (&name)[kMaxPath]) override;
  DriverAnswer Read(DriverFile number, Byte* buffer, std::uint16_t count) override;
  DriverAnswer Write(DriverFile number, const Byte* buffer, std::uint16_t count) override;
  DriverAnswer Seek(DriverFile number, std::int32_t offset, SeekFrom from) override;
  DriverAnswer Close(DriverFile number) override;
  void Flush(DriverFile number) override;

  const DriveMap& drives() const { return drives_; }
  // The host descriptor of an open file, or -1.
  int Descriptor(DriverFile file) const;
  // Lets go of the files held since their close: called when a child
  // program has ended.
  void ReleaseHeldFiles() { held_.ReleaseAll(); }
  // The drives' folders as this process first found them, for its child
  // (kDriveFoldersEntry): "C=DEV:INODE,D=DEV:INODE" in hexadecimal. Each
  // folder stays open here from then on, so that no other folder can come
  // to have its device and inode while the child runs.
  std::string FolderIdentities() const;

  // The host path of the program that FindProgram answered with `program`
  // ("" for none).
  const std::string& ProgramPath(const ProgramFile& program) const;

 private:
  struct OpenFile {
    bool used = false;
    int fd = -1;
    std::uint8_t access = open_mode::kReadWrite;
    std::uint8_t drive = 2;
    // Which host file it is, so that this process's own openings of one
    // file share rather than refuse each other.
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    bool locked = false;  // holds the sharing lock of its file
    // For a file that may be written: its name, held against other
    // processes (shared by this process's openings of one name).
    std::shared_ptr<NameHold> name_hold;
    // The whole file as this opening made it, while it knows it: a file
    // created, or cut at its start, and written by this opening alone, up
    // to kSealedBytesMax bytes. Its close seals the file by these bytes.
    bool written_known = false;
    std::string written;
    // For a reader of a file that another process sealed by its bytes: the
    // bytes found to be those, which its reads hand out (whatever is done
    // to the file afterwards).
    bool checked = false;
    std::string checked_bytes;
    // Its DOS path and host path for messages.
    std::string subject;
  };
  // What Find found, for the Open or Create that follows it.
  struct Found {
    bool valid = false;
    ResolvedPath resolved;
    std::uint8_t drive = 2;
    // The key of the name it ends in (name_hold.h), once looked up: 0 or
    // the errno of the look-up; -1 not yet.
    int key_error = -1;
    std::string key;
    // The path as the program wrote it, for messages.
    const char* written = "";
  };
  // What Find found for load-and-execute, for the FindProgram that follows.
  struct FoundProgram {
    bool valid = false;
    std::string host_path;
    unsigned mode = 0;  // of the program file found
  };
  // What an opening was asked, for its steps.
  struct FileRequest {
    std::uint8_t access = 0;
    bool create = false;
    std::uint8_t attributes = 0;
    HostOp op = HostOp::kOpenRead;
    std::uint8_t drive = 0;
    std::string subject;
  };

  // Resolve, noting the drive's folder the first time. Where the parent
  // handed its folder down (FolderIdentities), a folder put in that one's
  // place since is refused: what the parent wrote in that drive is not in
  // it. (The parent itself goes on finding its drives by their paths: its
  // files are open already, and its child is what would read them.)
  std::optional<DosFailure> ResolveHere(const DosPathParse& path, HostOp op,
                                        ResolvedPath* resolved);

  DriverAnswer Fail(const DosFailure& failure) { return AnswerFor(failure); }
  DriverAnswer AnswerFor(const DosFailure& failure);
  // The DOS answer of a host error; with `subject`, a disk fault and the
  // host's own refusals also carry the host's reason.
  DosFailure MapErrno(int host_errno, HostOp op, std::uint8_t drive, const std::string& subject);
  DriverAnswer FailErrno(int host_errno, HostOp op, std::uint8_t drive, const std::string& subject);
  // Find's look at the entry: what is there, or the failure.
  DriverAnswer LookAtEntry(Found& found, bool writing, DriveEntry* entry);
  DriverAnswer LookAtProgram(const ResolvedPath& resolved, std::uint8_t drive, DriveEntry* entry);
  // Resolves `path` again unless Find's look is at hand.
  DriverAnswer Take(const DosPathParse& path, HostOp op, Found* found);
  DriverAnswer OpenFileAt(const DosPathParse& path, const FileRequest& asked);
  OpenFile* Lookup(DriverFile file);
  // Notes in `file`'s own account of its bytes that `count` bytes were
  // written at `position` (or, with `cut`, that the file was cut there);
  // other openings of the file no longer know theirs.
  void NoteWritten(OpenFile& file, off_t position, const Byte* bytes, std::size_t count, bool cut);
  bool HoldsFile(std::uint64_t device_id, std::uint64_t inode) const;
  std::shared_ptr<NameHold> OwnHold(const std::string& key) const;
  // Whether another process holds the name `resolved` ends in.
  bool HeldElsewhere(Found& found, std::string* address) const;
  // The key of the name that `found` ends in, looked up once: 0 or the
  // errno of the look-up.
  static int KeyOf(Found& found);
  DosFailure InUse(const char* written, const std::string& host_path, std::uint8_t drive,
                   pid_t holder) const;
  void ForgetFound();

  // A drive's folder as first found here, or as the parent handed it down.
  struct Folder {
    bool known = false;
    bool handed_down = false;  // by the parent: the folder must be that one
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    int fd = -1;  // kept open while known, unless handed down
  };

  DriveMap drives_;
  MachineServices& events_;
  Folder folders_[26];
  std::vector<OpenFile> files_;
  HeldFiles held_;
  Found found_;
  FoundProgram program_;
};

}  // namespace kelm::host
