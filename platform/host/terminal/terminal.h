// The controlling terminal, /dev/tty: raw mode on and off, its size, writing
// and reading with a bounded wait, the cursor-position query (with the
// cursor-style request at start), and a restore that a signal handler may run.
//
// Raw mode clears exactly ICANON, ECHO, ISIG (Ctrl-C arrives as byte 3),
// IEXTEN, IXON (Ctrl-S and Ctrl-Q arrive) and ICRNL (Enter stays CR), with
// VMIN 1 and VTIME 0, and leaves OPOST as found so that stray standard-error
// output stays readable. Every mode change is TCSANOW (TCSADRAIN when the
// terminal is given to a child): never a flush, so keys typed ahead survive.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/monotonic_clock.h"
#include "platform/host/terminal/key_decoder.h"

namespace kelm::host {

// How long the terminal gets to answer a cursor-position query.
inline constexpr int kDefaultReportWaitMs = 200;

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Opens `path` (O_RDWR | O_CLOEXEC | O_NOCTTY) and saves its modes. False,
  // with errno kept, when it cannot be opened or is not a terminal (ENXIO:
  // there is no controlling terminal).
  bool Open(const char* path);
  bool is_open() const { return fd_ >= 0; }
  // Gives the modes back (TCSANOW) and closes the terminal. Idempotent.
  void Close();
  int fd() const { return fd_; }
  // Whether this process group is the terminal's foreground group (else a
  // mode change or a read would stop the process).
  bool IsForeground() const;
  // The erase character found (VERASE), 127 when it is disabled.
  Byte EraseChar() const;
  // The window size; false when the terminal does not know it (0 x 0).
  bool WindowSize(int* rows, int* columns) const;

  // Raw mode (see the file comment). True when it is set.
  bool EnterRaw();
  // The modes found at Open(), TCSADRAIN when `drain` (output written before
  // reaches the terminal first, for a child), else TCSANOW. Idempotent;
  // errors (a terminal that is gone) are ignored.
  void RestoreModes(bool drain);
  bool raw() const { return raw_ != 0; }

  // The bytes written by RestoreFromSignal() before the modes are put back
  // (at most 63 bytes). Set by the display when it takes the screen over.
  void SetSignalRestoreBytes(const std::string& bytes);
  // Async-signal-safe: when raw mode is on, writes the restore bytes and puts
  // the saved modes back, with only write() and tcsetattr(). Idempotent.
  void RestoreFromSignal();

  // Writes all of `data`, retrying on EINTR and short writes. False when the
  // terminal is gone (EIO and the like); the terminal is then marked dead
  // and later writes are skipped.
  bool Write(const std::string& data);
  bool dead() const { return dead_; }
  // Reads what is there, waiting at most `timeout_ms` (-1 for ever, 0 not at
  // all) for the terminal or for `wake_fd` (if >= 0) to become readable.
  // Returns the bytes read (0 on timeout or wake-up) or -1 when the terminal
  // reached its end or failed (also marked dead). *woken is set when
  // wake_fd became readable.
  long ReadSome(Byte* buffer, std::size_t size, int timeout_ms, int wake_fd, bool* woken);

  // Sends a cursor-position query and reads until its answer comes or
  // `wait_ms` has passed. Bytes that arrive before the answer are keys, fed
  // to `decoder` in order. True and the 0-based position when answered.
  //
  // With `cursor_style`, the cursor style is asked first in the same write
  // (DECRQSS for DECSCUSR): terminals answer in order, so the position
  // report is also the sign that no style answer is coming, and asking costs
  // no wait of its own. *cursor_style is the DECSCUSR Ps the terminal
  // reported, or -1 when it refused, did not answer before the position
  // report, or the wait ran out.
  bool QueryCursor(KeyDecoder* decoder, int wait_ms, int* row, int* column,
                   int* cursor_style = nullptr);

 private:
  int fd_ = -1;
  termios saved_{};
  bool have_saved_ = false;
  volatile std::sig_atomic_t raw_ = 0;
  bool dead_ = false;
  char signal_bytes_[64] = {};
  volatile std::size_t signal_bytes_size_ = 0;
};

}  // namespace kelm::host
