// Turns the bytes a terminal sends for keys into BIOS key codes (scan code in
// the high byte, character in the low byte, as interrupt 16h delivers them).
//
// Pure and table-driven: no I/O and no clock of its own. The host feeds it the
// bytes of each read with the time of the read, asks Deadline() for how long
// it may wait for more, and calls Expire() when that time has come, so that a
// lone Esc becomes the Esc key after a short wait (an Esc and a key in the
// same burst are the Alt key).
//
// Why a decoder of its own: what it must do rules out a general terminal
// input library. A lone Esc must be the Esc key after a wait the caller sets
// (tens of milliseconds), and Esc with a key in one burst the Alt key, never
// Esc and then the key; a cursor-position report "CSI r;c R" must be told
// from a modified F3 by whether one is awaited; Home, End and the function
// keys must be known in every form the common terminals send, whatever $TERM
// describes; and reading keys must not touch the screen (no alternate
// screen, no clear), since what kelm leaves there stays. The sequences are
// few and known.
//
// What is accepted: xterm, VTE and tmux CSI and SS3 keys with xterm modifier
// parameters (1 + Shift 1, Alt 2, Ctrl 4, Meta as Alt), rxvt forms (CSI 7~/8~,
// SS3 a-d, CSI a-d, CSI n^ / n$ / n@), the Linux console (CSI [A-E for F1-F5,
// CSI 25~... for Shift-F1...), Esc-prefixed Alt keys and sequences, and UTF-8
// characters. Unknown and unwanted sequences (bracketed-paste markers,
// device-attribute replies, late cursor reports) are dropped whole: no byte of
// them ever becomes a key. So are device control strings (ESC P ... ST, ST
// being ESC \ or 8-bit 9Ch, of any length, split over any reads; a DCS that
// its end does not reach within the wait is dropped too, and a new Esc or CAN
// or SUB breaks it off). Only an awaited cursor-style answer is kept from them.
// Esc P alone in its read is Alt-P, as any Esc and character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/bios_keys.h"
#include "platform/platform.h"

namespace kelm::host {

// The key returned for a typed character that has no glyph in code page 437:
// Ctrl-2 (scan 03h, character 0), which the line editor answers with a beep
// and nothing else.
inline constexpr KeyCode kUnmappedCharacterKey = key::kCtrl2;

// How long a lone Esc (or an unfinished sequence) waits for the rest.
inline constexpr int kDefaultEscapeWaitMs = 30;

class KeyDecoder {
 public:
  // `erase_char` is the terminal's erase character (termios VERASE): that
  // byte is Backspace 0E08h. Of 8 and 127 the other one is Ctrl-H 2308h, or
  // Ctrl-Backspace 0E7Fh when the erase character is 8.
  explicit KeyDecoder(Byte erase_char, int escape_wait_ms = kDefaultEscapeWaitMs);

  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Takes `size` bytes read at `now_ms` (any monotonic clock in milliseconds)
  // and decodes every complete key among them and the bytes held before.
  void Feed(const Byte* data, std::size_t size, std::int64_t now_ms);
  void Feed(const std::string& data, std::int64_t now_ms) {
    Feed(reinterpret_cast<const Byte*>(data.data()), data.size(), now_ms);
  }
  // When `now_ms` has reached Deadline(), decodes the held bytes as they are:
  // a lone Esc is Esc, Esc and a character Alt, an unfinished sequence is
  // dropped.
  void Expire(std::int64_t now_ms);
  // The time at which Expire() must be called, or -1 when no bytes are held.
  std::int64_t Deadline() const;

  // Takes the oldest decoded key. False when there is none.
  bool NextKey(KeyCode* key);
  // True when a decoded key is waiting (it stays).
  bool HasKey() const { return !keys_.empty(); }
  // Looks at the oldest decoded key without taking it.
  bool PeekKey(KeyCode* key) const;
  // Puts `key` at the end of the decoded keys.
  void PushKey(KeyCode key) { keys_.push_back(key); }
  // Puts `keys` ahead of every decoded key, in their order.
  void PushKeysFirst(const std::vector<KeyCode>& keys) {
    keys_.insert(keys_.begin(), keys.begin(), keys.end());
  }
  // Discards every decoded key and every held byte (not the awaited reports).
  void Clear();
  // The terminal is read in a codeset of one byte a character: each byte
  // from 80h on is the code page 437 code `codes[byte]`, or an unmapped
  // character for -1 (by default such bytes are UTF-8, or else Latin-1).
  void SetSingleByteCodes(const std::array<int, 256>& codes) {
    single_byte_ = true;
    single_byte_codes_ = codes;
  }

  // The next `count` bytes fed were typed while the terminal was still in
  // its cooked mode, whose line discipline turned Enter (CR) into a line
  // feed: a line feed among them is Enter again.
  void ExpectCookedBytes(std::size_t count) { cooked_left_ = count; }

  // A cursor-position query was sent: the next "CSI r;c R" is its answer, not
  // a key. Each call awaits one more report; the expectation stays until the
  // report comes (a late answer is still an answer, never a key).
  void ExpectCursorReport() { ++reports_awaited_; }
  // Gives up on every awaited report.
  void CancelCursorReports() { reports_awaited_ = 0; }
  int ReportsAwaited() const { return reports_awaited_; }
  // Takes the oldest report received (1-based row and column as sent).
  bool TakeCursorReport(int* row, int* column);

  // A cursor-style request (DECRQSS for DECSCUSR, "DCS $ q SP q ST") was
  // sent: the next answer "DCS 1 $ r Ps SP q ST" (valid) or "DCS 0 $ r ST"
  // (refused) is taken as such. The expectation ends with that answer, with
  // the next awaited cursor report (terminals answer in order: the report of
  // a position query sent after the request shows that no answer is coming)
  // or when the caller cancels it; answers not awaited are dropped like any
  // DCS.
  void ExpectCursorStyleReport() { style_awaited_ = true; }
  void CancelCursorStyleReport() { style_awaited_ = false; }
  // Takes the answer received: *style is the DECSCUSR Ps (0 to 6), or -1 when
  // the terminal refused or answered something else. False when none came.
  bool TakeCursorStyleReport(int* style);

 private:
  bool single_byte_ = false;
  std::array<int, 256> single_byte_codes_{};
  enum class Match { kComplete, kPartial };
  // Decodes what is in pending_; with `force`, an unfinished prefix is
  // resolved instead of held.
  void Decode(bool force);
  // Decodes one key or sequence at pending_[pos]; sets *used to the bytes
  // taken. kPartial when more bytes are needed to decide.
  Match DecodeOne(std::size_t pos, bool force, std::size_t* used);
  Match DecodeEscape(std::size_t pos, bool force, std::size_t* used);
  Match DecodeCsi(std::size_t pos, std::size_t start, bool alt, bool force, std::size_t* used);
  // The Linux console's "CSI [ letter" after the CSI at pos.
  Match DecodeConsoleKey(std::size_t pos, std::size_t start, bool alt, bool force,
                         std::size_t* used);
  // A whole "CSI parameters final" without intermediates: the key it names,
  // or an awaited cursor report.
  void TakeCsi(Byte final_byte, std::string_view parameters, bool alt);
  Match DecodeSs3(std::size_t pos, std::size_t start, bool alt, bool force, std::size_t* used);
  Match DecodeUtf8(std::size_t pos, bool force, std::size_t* used);
  // A device control string whose introducer ESC P is at pos; its text
  // starts at `start`.
  Match DecodeDcs(std::size_t pos, std::size_t start, bool force, std::size_t* used);
  // The rest of a DCS too long to hold, dropped up to its end (in_dcs_).
  Match SkipDcs(std::size_t pos, bool force, std::size_t* used);
  // A whole DCS text (between ESC P and ST): the awaited style answer or
  // nothing.
  void TakeDcs(std::size_t start, std::size_t end);
  void EmitAltOf(Byte byte);
  void Emit(KeyCode key) { keys_.push_back(key); }

  Byte erase_char_;
  int escape_wait_ms_;
  // Bytes received but not yet decoded: always an unfinished prefix of a key.
  std::string pending_;
  std::int64_t last_feed_ms_ = 0;
  std::deque<KeyCode> keys_;
  struct Report {
    int row;
    int column;
  };
  std::deque<Report> reports_;
  int reports_awaited_ = 0;
  std::size_t cooked_left_ = 0;  // bytes still to come that the line discipline cooked
  bool style_awaited_ = false;
  bool have_style_ = false;
  int style_ = -1;
  // Inside a DCS whose beginning is already dropped: bytes up to its end are
  // dropped too.
  bool in_dcs_ = false;
};

}  // namespace kelm::host
