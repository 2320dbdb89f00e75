// The process's own standard input, output and error as DOS handles 0, 1
// and 2 when they are not the console: a pipe, a socket, a file, a
// terminal that is not the console, /dev/null. One the process was started
// without is a NUL handle; one that is the console is the kernel's
// standard CON. Without a terminal this is also CON itself: an opening of
// CON by name reads standard input and writes standard output.
//
// What is written to standard output and error is held back
// (held_output.h), but for a device other than those (a printer as
// standard output), which takes each byte as it comes; standard input
// reads with its line ends adapted (line_end_input.h), and a read that
// would wait first has the screen shown. On a terminal that is both
// standard input and output its own echo is not written again
// (terminal_echo.h), and a Ctrl-C typed there reads as the break key's code
// 3.
#pragma once

#include <cstdint>
#include <string>

#include "platform/common/dos_kernel.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"
#include "platform/host/streams/held_output.h"
#include "platform/host/streams/line_end_input.h"
#include "platform/host/streams/terminal_echo.h"

namespace kelm::host {

class StandardStreams final : public CharDevice {
 public:
  explicit StandardStreams(MachineServices& events) : events_(events) {}
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  // Attaches handles 0, 1 and 2 of `kernel` to the process's descriptors:
  // the console's as the standard CON, the others as these streams.
  void AttachStandard(DosKernel& kernel);

  // Bytes that standard input gives first, before any of its own: keys
  // typed ahead for the program (kelm --format). Its own bytes are read
  // only for what the program asks after them.
  void TypeAhead(std::string bytes) {
    typed_ahead_ = std::move(bytes);
    typed_taken_ = 0;
  }

  // CON by name: standard input for reading, else standard output.
  DriverAnswer Open(std::uint8_t access) override;
  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override;
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override;
  DriverAnswer Seek(DriverFile file, std::int32_t offset, SeekFrom from) override;
  DriverAnswer Close(DriverFile file) override;

  // The host descriptor of a driver file.
  static int Descriptor(DriverFile file) { return static_cast<int>(file & 0xFF); }
  // Whether what is written to `file` is held back, and whether bytes of
  // `file` are held now.
  bool HeldBack(DriverFile file) const;
  bool Holding(DriverFile file) const;
  // Whether a read of `file` is answered from what was read ahead.
  bool AtHand(DriverFile file) const;
  // Writes what is held back. A full disk drops what did not fit, without a
  // report, as a short write would; any other fault reaches the
  // critical-error handler.
  void WriteHeld();
  // Sets a regular file on standard input back to the first byte that was
  // read ahead and not handed out.
  void GiveBackInput() { input_.GiveBack(0); }

 private:
  // CON opened by name: written at once, never held back.
  static constexpr DriverFile kByName = 0x100;
  // Reads descriptor `fd`, waiting for a stream that has nothing yet with
  // the screen shown. `*interrupted`: a Ctrl-C typed at the cooked terminal
  // that `fd` is came instead of bytes.
  DriverAnswer ReadHost(int fd, bool file, Byte* buffer, std::uint16_t count, bool* interrupted);
  DriverAnswer ReadLineEnds(bool file, Byte* buffer, std::uint16_t count);
  // Writes all of buffer[0, count): the count written (short when the disk
  // is full) or the mapped fault.
  DriverAnswer WriteAll(int fd, bool file, const Byte* buffer, std::uint16_t count);
  DriverAnswer FailErrno(int host_errno, HostOp op, bool device);
  bool IsFile(DriverFile file) const {
    return (file & kByName) == 0 && disk_[Descriptor(file) % 3];
  }

  MachineServices& events_;
  // Per standard descriptor: a regular file; its output held back.
  bool disk_[3] = {};
  bool held_back_[3] = {};
  HeldOutput held_;
  LineEndInput input_;
  bool echo_terminal_ = false;
  TerminalEcho echo_;
  std::string typed_ahead_;
  std::size_t typed_taken_ = 0;
};

}  // namespace kelm::host
