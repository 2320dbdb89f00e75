// The DOS file and drive requests on the Linux host. Drives are host
// directories (host_paths.h); the DOS handle table of 20 maps handles to host
// descriptors and to the devices LPT1 (lpt1.h), NUL, CON and the ports that
// lead nowhere (dos_path.h). Handles 3 and 4 start as AUX and PRN, as DOS
// opens them. Handles 0, 1 and
// 2 start as the process's standard input, output and error; one of them is
// the console only when it is the controlling terminal that the display
// drives, and what is written to the console goes through the BIOS teletype
// (one the process was started without is a NUL handle).
// The read-only attribute is a host file with no write permission bit, which
// this class checks itself because root ignores permission bits. Sharing is
// an open file description lock: a write lock for a handle that may write, a
// read lock otherwise, so that a lock held by another process refuses the
// opening with a sharing violation (this process's own openings of a file
// share its lock). A file written by this process stays held when it is
// closed, with a read lock, until the next child program has ended or the
// process ends (or the process opens it again): the child reads it, and no
// other process rewrites it between its close and the child's opening.
// A lock binds the file, not its name, and a file can be removed, renamed
// or replaced under it; so a handle that may write also holds the name
// itself (a NameHold, in the folder that has the entry) for as long as it
// holds its file. Another process's opening for writing of a held name is
// refused whatever the name leads to then, and its opening for reading must
// find one of the files that the holder opened by that name, else it is
// refused too. Two runs on one drive thus never print each other's setup
// file: the second is refused at its opening, as it is while the first
// waits at its menu, and the first run's interpreter copies the first run's
// file or fails.
// Every host error becomes its DOS answer
// in MapHostError; a disk or device fault enters the program's critical-error
// handler through the system (HostSystem::RaiseCriticalError).
// Writes to a standard handle that leads to a regular file (output
// redirected to a file) are held back and reach the file in one write when
// anything else happens (any other request of this class, or FlushPending
// from the system and the display before they wait, start a child or end
// the process), as DOS keeps a file's bytes in its buffers: a program that
// writes its output one byte per request does not pay one host write each.
// A pipe, a socket, a terminal that is not the console or /dev/null on a
// standard handle is written the same way.
// Reading standard input when it is not the console adapts Linux line ends:
// a LF that does not follow a CR reads as CR LF (CR LF and a lone CR read as
// they are), so that a text written with Linux line ends gives DOS lines.
// A read that would wait first has the screen shown (ConsoleLink::
// WaitForInput).
// Standard input and output on one terminal that is not the console (a
// terminal without cursor addressing, TERM=dumb): the terminal in cooked
// mode hands over a line that it has shown itself with its line end, so the
// program's echo of that line and its CR LF, written next to standard
// output, is not written again; a Ctrl-C typed there reads as the break
// key's code 3.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/handle_table.h"
#include "platform/common/machine_errors.h"
#include "platform/common/process_blocks.h"
#include "platform/host/console_link.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_hooks.h"
#include "platform/host/host_paths.h"
#include "platform/host/printer/lpt1.h"
#include "platform/platform.h"

namespace kelm::host {

struct NameHold;

// Where the critical errors of file requests go: the system, which knows
// whether the program's handler is in vector 24h, and the machine's one
// extended error (machine_errors.h, shared with the simulated PC); the host
// adds its own account of a failure.
class CriticalErrorRouter : public MachineErrors {
 public:
  // Notes the host's account of a failure (DosFailure::reason), for the
  // line on standard error at the end.
  virtual void NoteHostReason(const std::string& reason) { (void)reason; }

 protected:
  ~CriticalErrorRouter() = default;
};

struct HostFilesSettings {
  DriveMap drives;
  // The value of KELM_LPT1; nullopt when it is unset.
  std::optional<std::string> lpt1;
  // Where lpt1.prn is kept by default (DataHome()).
  std::string data_home;
  // Where LPT1 keeps the printer's setup for job destinations (StateHome();
  // "" keeps none), and whether it does (KELM_KEEP_SETUP).
  std::string state_home;
  bool keep_setup = true;
  // Whether handles 0, 1 and 2 start as the process's own descriptors, and
  // 3 and 4 as AUX and PRN. Tests
  // that must not touch them turn this off.
  bool standard_handles = true;

  static HostFilesSettings FromEnvironment();
};

class HostFiles final : public Files {
 public:
  HostFiles(HostFilesSettings settings, ConsoleLink& console, CriticalErrorRouter& router,
            HostHooks& hooks = NoHooks());
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  DosResult Create(const char* path, std::uint8_t attributes) override;
  DosResult Open(const char* path, std::uint8_t mode) override;
  DosResult Close(std::uint16_t number) override;
  DosResult Read(std::uint16_t number, Byte* buffer, std::uint16_t count) override;
  DosResult Write(std::uint16_t number, const Byte* buffer, std::uint16_t count) override;
  DosResult Seek(std::uint16_t number, std::int32_t offset, SeekFrom from) override;
  DosResult GetDeviceInfo(std::uint16_t number) override;
  DosResult SetDeviceInfo(std::uint16_t number, std::uint16_t info) override;
  std::uint8_t CurrentDrive() override;
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override;
  std::uint16_t ExtendedError() override;
  void ResetDrives() override;
  // The reason the last opening, write or end of an LPT1 job failed.
  std::size_t DeviceFaultText(char* out, std::size_t size) override;

  // Host side: the reason the last opening, write or end of an LPT1 job
  // failed ("" after a successful opening); DeviceFaultText gives it.
  const std::string& LastPrinterError() const { return last_printer_error_; }
  // The host descriptor behind `handle`, or -1 (a device without one, a free
  // handle). For tests and the child's inheritance.
  int HostDescriptor(std::uint16_t handle) const;
  // Writes the bytes held back for a standard handle that leads to a regular
  // file. A full disk drops what did not fit, without a report, as a short
  // write would; any other fault reaches the critical-error handler.
  // Called before anything that another reader of the file could see: a
  // wait for input, a child program, the end of the process.
  void FlushPending();
  // Sets a regular file on standard input back to the first byte that was
  // read ahead and not handed out, so that a child program, or whatever
  // reads the file after the process, goes on from there (as on DOS, where
  // the program's handle is the file's one position). Called before a
  // child starts, before a key is read from standard input directly, at a
  // move or close of the handle and at the end of the process.
  void GiveBackInput();
  // A byte of the system's console output (DOS function 06h) while
  // standard output is redirected: held back with what handle 1 holds back,
  // in order with it (true), or left to the caller to write (false: handle
  // 1 is not the held-back standard output).
  bool HoldConsoleOutput(Byte character);
  // The drive mapping, which load-and-execute shares.
  const DriveMap& drives() const { return settings_.drives; }
  // Lets go of the files held since their close (see above): called when a
  // child program has ended.
  void ReleaseHeldFiles();
  // Gives up every LPT1 job still open, as a job that did not end well
  // (the process ends without closing it: an end request, a fatal error).
  void AbandonPrinterJobs();

 private:
  // kPort: AUX, COM1 to COM4, LPT2, LPT3 (dos_path.h), which lead nowhere.
  enum class Kind : std::uint8_t { kFree, kFile, kStream, kConsole, kNul, kPort, kPrinter };
  struct Handle {
    Kind kind = Kind::kFree;
    int fd = -1;           // host descriptor of kFile, kStream, kConsole
    bool owns_fd = false;  // false for the process's own 0, 1 and 2
    // Standard input that is not the console: Linux line ends read as DOS's.
    bool line_ends = false;
    // Standard output that is not the console and is held back (a file, a
    // pipe, a socket, a terminal).
    bool held_back = false;
    std::uint8_t access = open_mode::kReadWrite;
    std::uint8_t drive = 2;         // for a disk file
    bool disk = false;              // a disk file rather than a character device
    std::uint16_t device_bits = 0;  // the information word of a device, raw bit included
    // Standard handles at the console are one CON, as DOS opens them: their
    // information word, raw bit included, is standard_console_bits_.
    bool standard_console = false;
    std::unique_ptr<PrinterJob> printer;  // kPrinter with a job open
    // For a disk file: which host file it is, so that this process's own
    // openings of one file share rather than refuse each other.
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    bool locked = false;  // holds the sharing lock of its file
    // For a disk file that may be written: its name, held against other
    // processes (shared by this process's handles of one name).
    std::shared_ptr<NameHold> name_hold;
    // For a disk file, its DOS path and host path for messages:
    // "C:\FORMAT.RPT (/home/u/.local/share/kelm/drive_c/FORMAT.RPT)".
    std::string subject;
  };
  // A written file after its close: a descriptor of its own holding a read
  // lock, and its name still held.
  struct HeldFile {
    int fd = -1;
    std::uint64_t device_id = 0;
    std::uint64_t inode = 0;
    std::shared_ptr<NameHold> name_hold;
  };

  DosResult Fail(const DosFailure& failure);
  // A refusal by DOS's own rules (no host call failed): `error` is also the
  // extended error.
  DosResult Refuse(std::uint16_t error);
  // The DOS answer of a host error; with `subject` (the DOS path and its
  // host path), a disk fault also carries the host's reason.
  DosFailure MapErrno(int host_errno, HostOp op, HostWhere where, bool device, std::uint8_t drive,
                      const std::string& subject);
  DosResult FailErrno(int host_errno, HostOp op, HostWhere where, bool device, std::uint8_t drive,
                      const std::string& subject = std::string());
  DosResult Succeed(std::uint32_t value);
  int FreeHandle() const;
  bool HoldsFile(std::uint64_t device_id, std::uint64_t inode) const;
  // Keeps the file of `handle`, which is being closed, held (see above).
  void HoldAfterClose(const Handle& handle);
  void ReleaseHeld(std::uint64_t device_id, std::uint64_t inode);
  Handle* Lookup(std::uint16_t handle);
  DosResult OpenDevice(DeviceName device, std::uint8_t access);
  // Opens the LPT1 job that `handle` writes to; `op` names the request for
  // the answer of a failure.
  DosResult StartPrinterJob(Handle& handle, HostOp op);
  DosResult OpenDiskFile(const char* path, std::uint8_t access, bool create,
                         std::uint8_t attributes);
  // What OpenDiskFile was asked, for its steps.
  struct FileRequest {
    const char* path = nullptr;
    std::uint8_t access = 0;
    bool create = false;
    std::uint8_t attributes = 0;
    HostOp op = HostOp::kOpenRead;
    std::uint8_t drive = 0;
    std::string subject;  // the DOS path and its host path, for messages
  };
  // Looks at what is already there before opening it: anything but a
  // regular file is refused, and so is writing to a file without write
  // permission bits, even for root.
  std::optional<DosFailure> CheckEntry(int root_fd, const ResolvedPath& resolved,
                                       const FileRequest& request);
  // Writes what is held back for a standard handle.
  void WritePending();
  // Opens the host file beneath `root_fd`: its descriptor (blocking) and
  // its status as opened.
  std::optional<DosFailure> OpenHostFile(int root_fd, const ResolvedPath& resolved,
                                         const FileRequest& request, int* fd, struct stat* info);
  // Holds the name that `resolved` ends in for a request that may write:
  // this process's hold of it when it has one, else a new one. Refused
  // while another process holds it; nothing (and no failure) where the host
  // has no means to hold a name.
  std::optional<DosFailure> HoldName(const ResolvedPath& resolved, const FileRequest& request,
                                     std::shared_ptr<NameHold>* hold);
  // For a request that reads: refused when another process holds the name
  // and the file opened (its status `file`) is none that it opened by it,
  // or one that was changed after the holder closed it.
  std::optional<DosFailure> CheckHeldName(const ResolvedPath& resolved, const FileRequest& request,
                                          const struct stat& file);
  // This process's hold of the name `key` (NameHold::key), or null.
  std::shared_ptr<NameHold> OwnHold(const std::string& key) const;
  // Takes the lock that keeps other processes out of the file (a read lock
  // for reading, a write lock otherwise); refused while another process
  // holds one that conflicts.
  std::optional<DosFailure> TakeSharingLock(int fd, std::uint64_t device_id, std::uint64_t inode,
                                            const FileRequest& request,
                                            const ResolvedPath& resolved, bool* locked);
  DosResult ReadConsole(Handle& handle, Byte* buffer, std::uint16_t count);
  // A device's information word: its own, or that of the standard CON.
  std::uint16_t DeviceBits(const Handle& handle) const;
  // Reads the host descriptor, waiting for a stream that has nothing yet
  // with the screen shown. `*interrupted`: a Ctrl-C typed at the terminal
  // that `handle` reads (a cooked terminal that is not the console) came
  // instead of bytes.
  DosResult ReadHost(Handle& handle, Byte* buffer, std::uint16_t count, bool* interrupted);
  DosResult ReadLineEnds(Handle& handle, Byte* buffer, std::uint16_t count);
  // A byte read from the terminal that is standard input and output.
  void NoteTyped(Byte byte);
  // Whether `byte`, written to standard output, is the next byte of the
  // echo that the terminal showed itself (then it is not written).
  bool ShownByTerminal(Byte byte);
  // Writes all of buffer[0, count) to the handle's descriptor: the count
  // written (short when the disk is full) or the mapped fault.
  DosResult WriteAll(const Handle& handle, const Byte* buffer, std::uint16_t count);
  void ReleaseHandle(Handle& handle);
  // The failure of an LPT1 job's request: `error` from the job (or its
  // opening), its account in `text`. A stopped job is dropped here first.
  DosResult PrinterFailed(int error, std::string text, HostOp op,
                          std::unique_ptr<PrinterJob>* job = nullptr);

  HostFilesSettings settings_;
  ConsoleLink& console_;
  CriticalErrorRouter& router_;
  static bool HandleInUse(const Handle& handle) { return handle.kind != Kind::kFree; }
  HandleTable<Handle, &HandleInUse> handles_;
  std::string last_printer_error_;
  // A line typed at the console for a read in cooked mode, handed out over
  // one or more reads.
  ConsoleReader console_reader_;
  // The information word of the one CON behind the standard handles.
  std::uint16_t standard_console_bits_ = 0;
  HostHooks& hooks_;
  // Bytes written to standard handle pending_handle_ (a regular file) and
  // not yet to its descriptor; empty when pending_handle_ is -1.
  std::string pending_;
  int pending_handle_ = -1;
  std::vector<HeldFile> held_;
  // Standard input as read and not yet handed out (from input_at_ on),
  // whether it came from a regular file (which is read ahead a block at a
  // time), whether the last byte handed out was a CR, and whether the LF
  // at input_at_ has had its CR handed out.
  static constexpr std::uint16_t kInputBlock = 0xF000;
  std::unique_ptr<Byte[]> input_;
  std::size_t input_size_ = 0;
  std::size_t input_at_ = 0;
  bool input_from_file_ = false;
  bool after_cr_ = false;
  bool cr_given_ = false;
  // Standard input and output are one terminal that is not the console;
  // the line typed there so far, and the echo of the last line that the
  // terminal showed itself and the program has not yet written (the part
  // from echo_matched_ on).
  bool echo_terminal_ = false;
  std::string typed_;
  std::string echo_;
  std::size_t echo_matched_ = 0;
};

}  // namespace kelm::host
