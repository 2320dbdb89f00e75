// The controlling terminal: modes, size, reads with a bounded wait, the
// cursor-position query and the signal-safe restore.
#include "platform/host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelm::host {

// Runs one session on a terminal descriptor, from saving its modes to putting them back. Open()
// stores the modes in saved_, EnterRaw() derives raw mode from that copy, and both restore paths
// write the copy back, with raw_ telling them whether there is anything to undo. Reads and writes
// share dead_: once either finds the terminal gone, both return at once until the next successful
// Open(). QueryCursor() is built on the two, passing what it reads through the key decoder.
Terminal::~Terminal() { Close(); }

bool Terminal::Open(const char* path) {
  // A terminal still open gets its modes back first, since tcgetattr() below overwrites saved_; so
  // even a failed Open() leaves the earlier one closed.
  Close();
  int fd;
  do {
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (tcgetattr(fd, &saved_) != 0) {
    // close() may change errno, and the caller is to see why tcgetattr() failed.
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  have_saved_ = true;
  dead_ = false;
  return true;
}

void Terminal::Close() {
  if (fd_ < 0) return;
  // Must come before close(), as it needs the descriptor.
  RestoreModes(false);
  close(fd_);
  fd_ = -1;
  have_saved_ = false;
}

bool Terminal::IsForeground() const { return fd_ >= 0 && tcgetpgrp(fd_) == getpgrp(); }

Byte Terminal::EraseChar() const {
  const cc_t erase = saved_.c_cc[VERASE];
  return erase == _POSIX_VDISABLE ? 0x7F : static_cast<Byte>(erase);
}

bool Terminal::WindowSize(int* rows, int* columns) const {
  winsize ws{};
  if (fd_ < 0 || ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    return false;
  }
  *rows = ws.ws_row;
  *columns = ws.ws_col;
  return true;
}

bool Terminal::EnterRaw() {
  if (fd_ < 0 || !have_saved_) return false;
  // Starting from the saved modes rather than the current ones makes repeated calls give the same
  // result.
  termios t = saved_;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  int result;
  do {
    result = tcsetattr(fd_, TCSANOW, &t);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  raw_ = 1;
  return true;
}

void Terminal::RestoreModes(bool drain) {
  if (fd_ < 0 || !raw_) return;
  raw_ = 0;
  int result;
  do {
    result = tcsetattr(fd_, drain ? TCSADRAIN : TCSANOW, &saved_);
  } while (result != 0 && errno == EINTR);
}

void Terminal::SetSignalRestoreBytes(const std::string& bytes) {
  // With the size at 0, a signal that lands during the copy writes no half-filled buffer; the real
  // size is published last.
  signal_bytes_size_ = 0;
  const std::size_t size =
      bytes.size() < sizeof signal_bytes_ ? bytes.size() : sizeof signal_bytes_ - 1;
  std::memcpy(signal_bytes_, bytes.data(), size);
  signal_bytes_size_ = size;
}

void Terminal::RestoreFromSignal() {
  if (fd_ < 0 || !raw_) return;
  // The interrupted code may be about to test errno, so the handler's calls must not leave their
  // own value there.
  const int saved_errno = errno;
  raw_ = 0;
  const std::size_t size = signal_bytes_size_;
  if (size > 0 && !dead_) {
    const ssize_t ignored = write(fd_, signal_bytes_, size);
    (void)ignored;
  }
  tcsetattr(fd_, TCSANOW, &saved_);
  errno = saved_errno;
}

bool Terminal::Write(const std::string& data) {
  if (fd_ < 0 || dead_) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      dead_ = true;
      return false;
    }
  }
  return true;
}

long Terminal::ReadSome(Byte* buffer, std::size_t size, int timeout_ms, int wake_fd, bool* woken) {
  *woken = false;
  if (fd_ < 0 || dead_) return -1;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // With no wake_fd only the first entry is polled.
  const int result = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (result < 0) return 0;  // EINTR: the caller looks again
  // The wake-up is only reported; its bytes stay unread in wake_fd for the caller.
  if (wake_fd >= 0 && (fds[1].revents & POLLIN)) *woken = true;
  // A hang-up or error is read too, since the read() result is what tells an end from a passing
  // condition.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    const ssize_t n = read(fd_, buffer, size);
    if (n > 0) return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    dead_ = true;  // end of file or EIO: the terminal hung up
    return -1;
  }
  return 0;
}

bool Terminal::QueryCursor(KeyDecoder* decoder, int wait_ms, int* row, int* column,
                           int* cursor_style) {
  int r = 0;
  int c = 0;
  // A leftover answer would otherwise be taken for the reply to this query.
  while (decoder->TakeCursorReport(&r, &c)) {
  }  // stale answers of earlier queries
  std::string query = "\x1b[6n";
  if (cursor_style != nullptr) {
    *cursor_style = -1;
    int stale = 0;
    decoder->TakeCursorStyleReport(&stale);
    query = "\x1bP$q q\x1b\\" + query;  // DECRQSS "SP q", then the position
  }
  if (!Write(query)) return false;
  decoder->ExpectCursorReport();
  if (cursor_style != nullptr) decoder->ExpectCursorStyleReport();
  // The style answer, if any, came before the position report; after that
  // (or the wait) a DCS is no answer any more.
  auto finish_style = [&] {
    if (cursor_style == nullptr) return;
    decoder->CancelCursorStyleReport();
    decoder->TakeCursorStyleReport(cursor_style);
  };
  const std::int64_t end = MonotonicMs() + wait_ms;
  for (;;) {
    // Checked before the time limit, so an answer that came with the last read still counts.
    // Reports are 1-based: row 5, column 1 is returned as 4 and 0.
    if (decoder->TakeCursorReport(&r, &c)) {
      finish_style();
      *row = r - 1;
      *column = c - 1;
      return true;
    }
    const std::int64_t now = MonotonicMs();
    if (now >= end) {
      finish_style();
      return false;
    }
    std::int64_t timeout = end - now;
    const std::int64_t deadline = decoder->Deadline();
    // Wakes early for the decoder's own deadline: with 150 ms left and a deadline 30 ms away, the
    // wait is 30 ms; one already past gives 0, so Expire() runs without delay.
    if (deadline >= 0 && deadline - now < timeout) timeout = deadline > now ? deadline - now : 0;
    Byte buffer[256];
    bool woken = false;
    const long n = ReadSome(buffer, sizeof buffer, static_cast<int>(timeout), -1, &woken);
    if (n < 0) {
      finish_style();
      return false;
    }
    const std::int64_t after = MonotonicMs();
    if (n > 0) decoder->Feed(buffer, static_cast<std::size_t>(n), after);
    decoder->Expire(after);
  }
}

}  // namespace kelm::host
