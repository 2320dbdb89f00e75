// HostDisplay: the video BIOS, text memory and BIOS keyboard of the host
// machine, on the controlling terminal or, without one, on a headless model.
#include "platform/host/terminal/host_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/bios_keys.h"
#include "platform/common/bios_video.h"

namespace kelm::host {
namespace {

constexpr int kDefaultRows = 25;
constexpr int kDefaultColumns = 80;
constexpr int kMaxSize = 255;

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

bool TermIs(const char* name) {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, name) == 0;
}

// A terminal without cursor addressing: TERM=dumb (an editor's shell
// buffer), or no TERM at all.
bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// The bytes typed ahead into the terminal while it is still cooked that
// end in a line end: in them the line discipline has already turned Enter
// into a line feed. While the terminal is canonical, FIONREAD counts just
// these complete lines.
std::size_t CookedLinesWaiting(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return 0;
  if ((t.c_lflag & ICANON) == 0 || (t.c_iflag & ICRNL) == 0 || (t.c_iflag & INLCR) != 0) return 0;
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return 0;
  return static_cast<std::size_t>(waiting);
}

}  // namespace

HostDisplay::HostDisplay() : HostDisplay(Options{}) {}

HostDisplay::HostDisplay(const Options& options, MachineServices& events)
    : options_(options), events_(events) {
  if (!StartTerminal(options)) StartHeadless();
}

HostDisplay::~HostDisplay() {
  Shutdown();
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

// Headless, the text memory and the keyboard buffer are made when first
// needed: until then every cell is a blank in attribute 7, the cursor (at
// first at the start of the bottom row) is kept in headless_cursor_, and no
// key is waiting. A redirected run that only clears the screen and sets the
// cursor never builds them.
void HostDisplay::StartHeadless() {
  terminal_.Close();
  decoder_.reset();
  mirror_.reset();
}

ScreenMirror& HostDisplay::Mirror() {
  if (!mirror_) {
    mirror_ = std::make_unique<ScreenMirror>(kDefaultRows, kDefaultColumns, false);
    mirror_->SetCursor(headless_cursor_.row, headless_cursor_.column);
    mirror_->SetCursorShape(headless_cursor_.start_line, headless_cursor_.end_line);
  }
  return *mirror_;
}

KeyDecoder& HostDisplay::Decoder() {
  if (!decoder_) decoder_ = std::make_unique<KeyDecoder>(0x7F, options_.escape_wait_ms);
  return *decoder_;
}

bool HostDisplay::StartTerminal(const Options& options) {
  if (options.tty_path == nullptr || DumbTerminal()) return false;
  if (!terminal_.Open(options.tty_path)) return false;
  // A background process would be stopped by its first mode change or read.
  if (!terminal_.IsForeground()) {
    terminal_.Close();
    return false;
  }
  const std::size_t cooked = CookedLinesWaiting(terminal_.fd());
  if (!terminal_.EnterRaw()) {
    terminal_.Close();
    return false;
  }
  decoder_ = std::make_unique<KeyDecoder>(terminal_.EraseChar(), options.escape_wait_ms);
  decoder_->ExpectCookedBytes(cooked);
  int rows = kDefaultRows;
  int columns = kDefaultColumns;
  if (terminal_.WindowSize(&rows, &columns)) {
    rows = Clamp(rows, 1, kMaxSize);
    columns = Clamp(columns, 1, kMaxSize);
  }
  int row = rows - 1;  // no answer in time: the bottom row
  int column = 0;
  // The user's cursor style is asked with the position, except on the Linux
  // console, whose parser knows no DCS and would show the request.
  int* style = TermIs("linux") ? nullptr : &cursor_style_;
  if (!terminal_.QueryCursor(decoder_.get(), options.report_wait_ms, &row, &column, style)) {
    row = rows - 1;
    column = 0;
  }
  mirror_ = std::make_unique<ScreenMirror>(rows, columns, TermIs("linux"));
  mirror_->SetShapeRestore(ShapeRestore());
  // Written and read in the locale's codeset.
  const TerminalCharset charset = TerminalCharset::FromLocale();
  mirror_->SetCharset(charset);
  if (!charset.utf8()) decoder_->SetSingleByteCodes(charset.keys());
  TakeOver(Clamp(row, 0, rows - 1), Clamp(column, 0, columns - 1));
  return true;
}

void HostDisplay::TakeOver(int row, int column) {
  mirror_->SetCursor(row, column);
  mirror_->Start(row, column);
  terminal_.SetSignalRestoreBytes(RestoreBytes());
  WriteOut();
}

std::string HostDisplay::RestoreBytes() const {
  // Resetting the scrolling region homes the cursor: it is saved before and
  // put back after (DECSC, DECRC), so that after a signal it stays where the
  // program's output left it, at its text.
  std::string bytes =
      "\x1b"
      "7"
      "\x1b[r\x1b"
      "8"
      "\x1b[0m";
  bytes += ShapeRestore();
  bytes += "\x1b[?25h";
  return bytes;
}

std::string HostDisplay::ShapeRestore() const {
  if (TermIs("linux")) return "\x1b[?0c";
  // The style the terminal reported at start, else 0: the user's default in
  // most terminals (xterm makes it a blinking block).
  return "\x1b[" + std::to_string(cursor_style_ >= 0 ? cursor_style_ : 0) + " q";
}

void HostDisplay::WriteEnd() {
  mirror_->End();
  std::string bytes = mirror_->TakeOutput();
  if (!bytes.empty() && terminal_.is_open() && !suspended_ && !background_) {
    terminal_.Write(bytes);
  }
}

void HostDisplay::WriteOut() {
  std::string bytes = mirror_->TakeOutput();
  if (bytes.empty() || !terminal_.is_open() || suspended_ || background_) return;
  terminal_.Write(bytes);
}

// --- Video -----------------------------------------------------------------

VideoState HostDisplay::GetState() {
  if (!mirror_) return VideoState{mode_, page_, kDefaultRows, kDefaultColumns};
  return VideoState{mode_, page_, static_cast<std::uint8_t>(mirror_->rows()),
                    static_cast<std::uint8_t>(mirror_->columns())};
}

void HostDisplay::SetMode(std::uint8_t mode) {
  mode_ = mode;
  ScreenMirror& mirror = Mirror();
  mirror.Clear();
  mirror.SetCursor(0, 0);
  mirror.SetCursorShape(ModeCursor(mode).start_line, ModeCursor(mode).end_line);
  page_ = 0;
}

void HostDisplay::SetActivePage(std::uint8_t page) {
  if (page < TextPages(mode_)) page_ = page;  // the BIOS ignores a page it lacks
}

CursorState HostDisplay::GetCursor() {
  if (!mirror_) return headless_cursor_;
  return CursorState{static_cast<std::uint8_t>(mirror_->cursor_row()),
                     static_cast<std::uint8_t>(mirror_->cursor_column()), mirror_->cursor_start(),
                     mirror_->cursor_end()};
}

void HostDisplay::SetCursorPosition(std::uint8_t row, std::uint8_t column) {
  const VideoState state = GetState();
  if (row >= state.rows || column >= state.columns) return;
  if (!mirror_) {
    headless_cursor_.row = row;
    headless_cursor_.column = column;
    return;
  }
  mirror_->SetCursor(row, column);
}

void HostDisplay::SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  if (!mirror_) {
    headless_cursor_.start_line = start_line;
    headless_cursor_.end_line = end_line;
    return;
  }
  mirror_->SetCursorShape(start_line, end_line);
}

TextCell HostDisplay::ReadCell(std::uint8_t row, std::uint8_t column) {
  const VideoState state = GetState();
  if (!mirror_ || row >= state.rows || column >= state.columns) return TextCell{};
  return mirror_->Cell(row, column);
}

void HostDisplay::WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) {
  const VideoState state = GetState();
  if (row >= state.rows || column >= state.columns) return;
  if (!mirror_ && cell == TextCell{}) return;  // a blank where all is blank
  Mirror().WriteCell(row, column, cell);
}

void HostDisplay::ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                           std::uint8_t attribute) {
  if (top > bottom || bottom >= GetState().rows) return;
  if (!mirror_ && attribute == TextCell{}.attribute) return;  // blanks moved over blanks
  Mirror().ScrollUp(top, bottom, lines, attribute);
}

// --- Keyboard --------------------------------------------------------------

KeyCode HostDisplay::ReadKey(bool extended) {
  for (;;) {
    DrainWake();
    KeyCode key;
    if (decoder_ && decoder_->NextKey(&key)) {
      KeyCode reported = 0;
      if (!ReportedKey(key, extended, &reported)) continue;  // function 00h drops it
      return reported;
    }
    if (!terminal_.is_open() || terminal_.dead() || suspended_) {
      if (mirror_) mirror_->TakeOutput();  // nothing shows it
      return kCtrlBreakKey;
    }
    ShowForWait();
    const std::int64_t deadline = decoder_->Deadline();
    int timeout = -1;
    if (deadline >= 0) {
      const std::int64_t left = deadline - MonotonicMs();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    Pump(timeout);
  }
}

void HostDisplay::ShowForWait() {
  if (terminal_.is_open() && !suspended_) {
    mirror_->Flush(ScreenMirror::CursorAfter::kShown);
    WriteOut();
  } else if (mirror_) {
    mirror_->TakeOutput();  // nothing shows it
  }
  events_.FlushOutput();
}

bool HostDisplay::WaitForInput(int fd, bool break_is_input) {
  for (;;) {
    DrainWake();
    if (break_is_input) {
      KeyCode key = 0;
      if (decoder_ && decoder_->PeekKey(&key) && key == kCtrlBreakKey) {
        decoder_->NextKey(&key);
        return false;
      }
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}};
    const int ready = poll(fds, 1, 0);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // readable, at its end, or failed
    // Again after each wake-up, which may have changed the screen (a
    // resize); a screen without changes writes nothing.
    ShowForWait();
    PrepareWakePipeForWait();
    fds[1].fd = wake_read_;
    (void)poll(fds, wake_read_ >= 0 ? 2 : 1, -1);
  }
}

bool HostDisplay::PeekKey(bool extended, KeyCode* key) {
  DrainWake();
  if (terminal_.is_open() && !suspended_) {
    mirror_->Flush(ScreenMirror::CursorAfter::kUnchanged);
    WriteOut();
    if (!decoder_->HasKey()) Pump(0);
  } else if (mirror_) {
    mirror_->TakeOutput();
  }
  if (!decoder_) return false;
  // Function 01h takes out the keys it does not report.
  KeyCode waiting = 0;
  while (decoder_->PeekKey(&waiting)) {
    if (ReportedKey(waiting, extended, key)) return true;
    decoder_->NextKey(&waiting);
  }
  return false;
}

bool HostDisplay::BreakKeyWaiting() {
  DrainWake();
  if (terminal_.is_open() && !suspended_) Pump(0);
  if (!decoder_) return false;
  std::vector<KeyCode> keys;
  for (KeyCode key; decoder_->NextKey(&key);) keys.push_back(key);
  std::size_t first = 0;
  bool found = false;
  for (std::size_t i = 0; i < keys.size() && !found; ++i) {
    if (keys[i] == kCtrlBreakKey || (keys[i] & 0xFF) == 3) {
      first = i;
      found = true;
    }
  }
  for (std::size_t i = first; i < keys.size(); ++i) decoder_->PushKey(keys[i]);
  return found;
}

bool HostDisplay::Pump(int timeout_ms) {
  if (!terminal_.is_open() || terminal_.dead()) return false;
  Byte buffer[512];
  bool woken = false;
  if (timeout_ms != 0) PrepareWakePipeForWait();
  const long n = terminal_.ReadSome(buffer, sizeof buffer, timeout_ms, wake_read_, &woken);
  const std::int64_t now = MonotonicMs();
  if (n > 0) decoder_->Feed(buffer, static_cast<std::size_t>(n), now);
  decoder_->Expire(now);
  if (woken) DrainWake();
  return n >= 0;
}

int HostDisplay::WakeFd() {
  if (wake_read_ < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  return wake_write_;
}

void HostDisplay::PrepareWakePipeForWait() {
  if (wake_read_ >= 0 || WakeFd() < 0) return;
  // A wake-up noted before the pipe was there goes into it, so that the
  // wait ends at once and its loop acts on it and then shows what it
  // changed (a resize); acted on here, the wait would begin with the change
  // not drawn.
  if (wake_noted_ != 0) {
    const char byte = 1;
    (void)!write(wake_write_, &byte, 1);
  }
}

void HostDisplay::WakeFromSignal() {
  const char byte = 1;
  // Non-blocking: a full pipe already holds a wake-up.
  if (const int fd = wake_write_; fd >= 0) (void)!write(fd, &byte, 1);
  // Without a pipe (none made yet, or one that cannot be), the next drain
  // finds the note instead.
  wake_noted_ = 1;
}

void HostDisplay::DrainWake() {
  // Cleared only when seen set: a note that a signal makes between the
  // look and the clear is not lost.
  bool any = false;
  if (wake_noted_ != 0) {
    wake_noted_ = 0;
    any = true;
  }
  char bytes[64];
  if (wake_read_ >= 0) {
    while (read(wake_read_, bytes, sizeof bytes) > 0) any = true;
  }
  if (any && wake_handler_) wake_handler_();
}

Byte HostDisplay::ReadBiosByte(std::uint16_t segment, std::uint16_t offset) {
  BiosDataArea area;
  area.video = GetState();
  area.cursor = GetCursor();
  return ReadBiosData(area, segment, offset);
}

// --- For the host's system layer ------------------------------------------

void HostDisplay::Teletype(Byte character) {
  ScreenMirror& mirror = Mirror();
  MirrorText text(mirror);
  auto row = static_cast<std::uint8_t>(mirror.cursor_row());
  auto column = static_cast<std::uint8_t>(mirror.cursor_column());
  if (kelm::Teletype(text, &row, &column, character) == TeletypeEffect::kBell) {
    mirror.Emit('\a');
    return;
  }
  mirror.SetCursor(row, column);
}

void HostDisplay::FlushKeys() {
  if (terminal_.is_open() && !suspended_) {
    // What the terminal already sent counts as typed too.
    while (Pump(0) && terminal_.is_open()) {
      int pending = 0;
      if (ioctl(terminal_.fd(), FIONREAD, &pending) != 0 || pending <= 0) break;
    }
  }
  if (decoder_) decoder_->Clear();
}

void HostDisplay::InjectKey(KeyCode key) { Decoder().PushKey(key); }
void HostDisplay::TypeAhead(const std::vector<KeyCode>& keys) { Decoder().PushKeysFirst(keys); }

void HostDisplay::Flush() {
  if (!mirror_) return;  // headless and never changed: nothing to draw
  mirror_->Flush(ScreenMirror::CursorAfter::kHidden);
  WriteOut();
}

void HostDisplay::SuspendForChild() {
  if (!terminal_.is_open() || suspended_) return;
  WriteEnd();
  terminal_.RestoreModes(true);
  suspended_ = true;
}

void HostDisplay::ResumeAfterChild() {
  if (!terminal_.is_open() || !suspended_) return;
  suspended_ = false;
  const std::size_t cooked = CookedLinesWaiting(terminal_.fd());
  if (!terminal_.EnterRaw()) return;
  decoder_->ExpectCookedBytes(cooked);
  FollowWindowSize();  // resized while the child ran
  int row = mirror_->rows() - 1;
  int column = 0;
  if (!terminal_.QueryCursor(decoder_.get(), options_.report_wait_ms, &row, &column)) {
    row = mirror_->rows() - 1;
    column = 0;
  }
  TakeOver(Clamp(row, 0, mirror_->rows() - 1), Clamp(column, 0, mirror_->columns() - 1));
}

bool HostDisplay::ResumeAfterStop() {
  if (!terminal_.is_open()) return true;
  if (!terminal_.IsForeground()) {
    // Continued in the background (bg): the shell has the terminal, and
    // raw mode or a redraw now would land over its prompt. The modes stay
    // as the stop gave them back, and nothing is drawn until the terminal
    // is taken over again, with the whole screen.
    background_ = true;
    return false;
  }
  background_ = false;
  suspended_ = false;
  terminal_.EnterRaw();
  FollowWindowSize();  // resized while stopped
  mirror_->Redraw();
  WriteOut();
  return true;
}

void HostDisplay::FollowWindowSize() {
  int rows = 0;
  int columns = 0;
  if (terminal_.WindowSize(&rows, &columns) &&
      (rows != mirror_->terminal_rows() || columns != mirror_->terminal_columns())) {
    mirror_->SetTerminalSize(rows, columns);
  }
}

void HostDisplay::TerminalResized() {
  if (!terminal_.is_open() || suspended_ || background_) return;
  int rows = 0;
  int columns = 0;
  if (terminal_.WindowSize(&rows, &columns)) mirror_->SetTerminalSize(rows, columns);
}

void HostDisplay::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (!terminal_.is_open()) return;
  if (!suspended_) WriteEnd();
  terminal_.RestoreModes(true);
  terminal_.Close();
  suspended_ = false;
}

void HostDisplay::RestoreFromSignal() { terminal_.RestoreFromSignal(); }

bool HostDisplay::IsTerminalFd(int fd) const {
  if (!terminal_.is_open() || fd < 0 || !isatty(fd)) return false;
  unsigned int mine = 0;
  unsigned int theirs = 0;
  if (ioctl(terminal_.fd(), TIOCGDEV, &mine) == 0 && ioctl(fd, TIOCGDEV, &theirs) == 0) {
    return mine == theirs;
  }
  // Without TIOCGDEV: only the controlling terminal belongs to our session.
  const pid_t session = tcgetsid(terminal_.fd());
  return session != -1 && tcgetsid(fd) == session;
}

}  // namespace kelm::host
