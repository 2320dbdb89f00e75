// The display and keyboard of the host machine: the PC's video BIOS, text
// memory and BIOS keyboard on the controlling terminal.
//
// With a terminal (/dev/tty opens, is a terminal, and this process is in its
// foreground): the text memory is R x C as the terminal's window is at start
// (at most 255 x 255; 25 x 80 when it reports 0 x 0), the cursor where the
// terminal's cursor-position report puts it (the bottom row when no answer
// comes within the report wait), the terminal's own cursor shape as it
// answers the cursor-style request sent just before that report (given back
// at every end sequence and in the signal-time restore; DECSCUSR 0 when it
// does not answer, the Linux console's default size there), and every change of the text memory is
// mirrored to the terminal, written once per Flush() (ReadKey, PeekKey and
// the suspend and end calls flush too). Keys come from the terminal in raw
// mode through KeyDecoder. The screen is taken over as found: no clear, no
// alternate screen; what the program leaves stays.
//
// Without one (no controlling terminal, as in CI, where /dev/tty fails with
// ENXIO; or a background process): the text memory is a 25 x 80 model that
// nothing shows, PeekKey finds no key and ReadKey answers kCtrlBreakKey at
// once (keys put in with InjectKey() come first), so that a program waiting
// for a key ends through its break handling instead of hanging.
//
// Signals. The system layer's handlers do no more than async-signal-safe
// work: RestoreFromSignal() for a fatal signal or a stop, and one byte
// written to WakeFd() for anything that must be acted on in the program's own
// flow (SIGINT as Ctrl-Break, SIGTERM or SIGHUP as an end request, SIGCONT).
// While ReadKey waits, and whenever ReadKey or PeekKey runs, a readable wake
// pipe is drained and the wake handler (SetWakeHandler) is called there, in
// normal context: it may call InjectKey(), FlushKeys(), ResumeAfterStop() or
// end the program (it need not return). After the handler, ReadKey goes on
// waiting unless a key is now waiting.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/host_events.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/screen_mirror.h"
#include "platform/host/terminal/terminal.h"
#include "platform/platform.h"

namespace kelm::host {

class HostDisplay final : public kelm::Video, public kelm::Keyboard {
 public:
  struct Options {
    // The terminal to drive; a path that does not open gives the headless
    // display.
    const char* tty_path = "/dev/tty";
    int escape_wait_ms = kDefaultEscapeWaitMs;
    int report_wait_ms = kDefaultReportWaitMs;
  };

  // Opens the terminal, sets raw mode, reads size and cursor and takes the
  // screen over; headless when any of that is impossible.
  HostDisplay();
  explicit HostDisplay(const Options& options, MachineServices& events = NoServices());
  // Shutdown().
  ~HostDisplay();
  HostDisplay(const HostDisplay&) = delete;
  HostDisplay& operator=(const HostDisplay&) = delete;

  // kelm::Video. The model has one page: SetActivePage only records the
  // number (of a page the mode has, TextPages). SetMode clears the screen,
  // homes the cursor, makes page 0 active and sets the mode's cursor shape
  // (ModeCursor); the size stays the terminal's.
  VideoState GetState() override;
  void SetMode(std::uint8_t mode) override;
  void SetActivePage(std::uint8_t page) override;
  CursorState GetCursor() override;
  void SetCursorPosition(std::uint8_t row, std::uint8_t column) override;
  void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) override;
  TextCell ReadCell(std::uint8_t row, std::uint8_t column) override;
  void WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) override;
  void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                std::uint8_t attribute) override;

  // kelm::Keyboard. ReadKey flushes the screen, shows the cursor when its
  // shape is visible, and waits for a key (see the file comment for the
  // headless case and wake-ups). PeekKey draws what changed (leaving the
  // cursor as it is), reads what the terminal already has without waiting,
  // and reports the oldest key. With `extended` false (functions 00h and
  // 01h) the keys of the enhanced keyboard only are taken out unreported
  // (EnhancedOnlyKey); the decoder makes only codes with character 0 for
  // the cursor block (never the E0h forms). A character
  // typed that code page 437 lacks is kUnmappedCharacterKey (a beep). The
  // terminal is written and read in the locale's codeset (TerminalCharset).
  KeyCode ReadKey(bool extended) override;
  bool PeekKey(bool extended, KeyCode* key) override;
  // Takes in what the terminal has sent, without waiting (also when keys
  // are already waiting, so that a reader of KeyboardFd() sees it drained),
  // and tells whether a Ctrl-C or Ctrl-Break key is among the waiting keys.
  // If so, the keys before it are dropped, as the PC's Ctrl-Break empties
  // the keyboard buffer, and it is the next key: the break that DOS looks
  // for during device output.
  bool BreakKeyWaiting();
  // The BIOS data area as ReadBiosData gives it: an enhanced keyboard on a
  // model AT (FCh), the mode, size, page and cursor as they are.
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override;

  // The BIOS teletype (interrupt 10h function 0Eh) at the cursor, for DOS
  // console output when standard output is this terminal: 7 rings the
  // terminal's bell (BEL), 8 moves left within the row, 13 to column 0, 10 a
  // row down; any other code is written with the cell's attribute kept, and
  // the cursor advances, to the next row after the last column. Below the
  // bottom row the whole screen scrolls up by one (the BIOS rule, Teletype
  // in platform/common/bios_video.h).
  void Teletype(Byte character);
  // Discards every decoded key and every byte the terminal has sent and not
  // yet decoded (DOS function 0Ch).
  void FlushKeys();
  // Puts `key` at the end of the keyboard buffer. Normal context only (not
  // async-signal-safe): from the wake handler, for SIGINT as Ctrl-Break
  // (FlushKeys() first gives the BIOS behaviour, which empties the buffer).
  void InjectKey(KeyCode key);
  // Puts `keys` ahead of every key in the keyboard buffer, as keys typed
  // before the program started (kelm --format).
  void TypeAhead(const std::vector<KeyCode>& keys);
  // Writes out every change of the text memory, cursor left hidden.
  void Flush();
  // Before any wait: writes out every change, the cursor shown when its
  // shape is visible, and has what is held back for a redirected standard
  // output written (MachineServices::FlushOutput).
  void ShowForWait();
  // Waits until `fd` is readable (or at its end, or failed), showing the
  // screen first when it is not readable at once. Signals that come
  // meanwhile are acted on (the wake handler), a resize included. False
  // when `break_is_input` and a Ctrl-Break key reached the keyboard buffer
  // (SIGINT, a Ctrl-C typed at a cooked terminal); that key is taken.
  bool WaitForInput(int fd, bool break_is_input);

  // Around a child program: Flush, end sequence (full margins, SGR 0, cursor
  // at the text memory's cursor, shape restored, cursor shown), modes given
  // back with TCSADRAIN. Keys already decoded stay for the program. The
  // display reads nothing from the terminal until ResumeAfterChild().
  void SuspendForChild();
  // Raw mode again, a fresh cursor-position report (the child may have moved
  // the cursor: the text memory's cursor becomes that position, clamped to
  // the screen), the scrolling region again. What the child left on the
  // terminal stays; cells redraw as the program writes them.
  void ResumeAfterChild();
  // After the process was stopped (SIGTSTP, with RestoreFromSignal() or
  // SuspendForChild() before the stop) and continued: raw mode again, the
  // region again and the whole text memory drawn again, cursor where the
  // program has it. Only in the terminal's foreground process group: a
  // process continued in the background leaves the terminal to the shell,
  // writes nothing to it meanwhile and returns false; a later call in the
  // foreground takes the terminal over. True otherwise.
  bool ResumeAfterStop();
  // The terminal's window changed its size (SIGWINCH): the text memory
  // keeps its size, and the next flush draws the window anew for the new
  // one (see ScreenMirror). Ignored while a child has the terminal.
  void TerminalResized();
  // The end: Flush, end sequence, modes given back. Idempotent; the display
  // is headless afterwards. Tolerates a terminal that is gone.
  void Shutdown();
  // Async-signal-safe (write() and tcsetattr() only): full margins, SGR 0,
  // cursor shape restored and shown, modes given back. Idempotent; a later
  // Shutdown() or Resume...() still works.
  void RestoreFromSignal();

  bool HasTerminal() const { return terminal_.is_open(); }
  // True when `fd` is a terminal and the same device as the controlling
  // terminal this display drives (false when headless).
  bool IsTerminalFd(int fd) const;
  // True once the terminal has hung up or failed; ReadKey then answers
  // kCtrlBreakKey.
  bool TerminalLost() const { return terminal_.dead(); }

  // The terminal's descriptor while keys are read from it (not headless,
  // not suspended for a child), else -1: readable when a key may be there.
  int KeyboardFd() const { return suspended_ ? -1 : terminal_.fd(); }

  // The write end of the wake pipe (non-blocking, close-on-exec): a signal
  // handler writes one byte to it. The pipe is made by the first call, or
  // by the first wait that needs it (a redirected run may never make it),
  // and stays for the display's lifetime; -1 if it cannot be made.
  int WakeFd();
  // For a signal handler (async-signal-safe): a byte to the wake pipe if
  // it is there, and a note that the next drain acts on if it is not.
  void WakeFromSignal();
  // Called, in normal context, when the wake pipe was written (see the file
  // comment). May be empty.
  void SetWakeHandler(std::function<void()> handler) { wake_handler_ = std::move(handler); }

 private:
  void StartHeadless();
  // The text memory and the keyboard buffer, made on first use when
  // headless (a terminal has them from the start).
  ScreenMirror& Mirror();
  KeyDecoder& Decoder();
  bool StartTerminal(const Options& options);
  void TakeOver(int row, int column);
  void WriteOut();
  // Reads the terminal once, waiting at most `timeout_ms`; decodes and
  // expires. False when nothing can come any more (no terminal, dead).
  bool Pump(int timeout_ms);
  void DrainWake();
  // Makes the wake pipe before a wait that watches it; when it is made
  // here, a wake-up noted before it was there is written into it, so that
  // the wait ends at once for it.
  void PrepareWakePipeForWait();
  // The window's size as it is now, when it differs from the one drawn for.
  void FollowWindowSize();
  std::string RestoreBytes() const;
  // The sequence that gives the terminal its own cursor shape back.
  std::string ShapeRestore() const;
  // Flushes with the end sequence of the mirror, the shape restored as
  // ShapeRestore() says, and writes it.
  void WriteEnd();

  Options options_;
  Terminal terminal_;
  std::unique_ptr<KeyDecoder> decoder_;
  std::unique_ptr<ScreenMirror> mirror_;
  std::uint8_t mode_ = 3;
  std::uint8_t page_ = 0;
  bool suspended_ = false;
  // Continued in the background after a stop: nothing is written to the
  // terminal until ResumeAfterStop finds the process in the foreground.
  bool background_ = false;
  bool shut_down_ = false;
  // The DECSCUSR Ps of the terminal's cursor as reported at start; -1 when
  // not known.
  int cursor_style_ = -1;
  // Headless, the cursor until the text memory is made: at first at the
  // start of the bottom row of 25, in the usual shape.
  CursorState headless_cursor_{24, 0};
  int wake_read_ = -1;
  volatile std::sig_atomic_t wake_write_ = -1;
  volatile std::sig_atomic_t wake_noted_ = 0;
  std::function<void()> wake_handler_;
  MachineServices& events_;
};

}  // namespace kelm::host
