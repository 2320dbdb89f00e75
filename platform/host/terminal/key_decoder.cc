// The key decoder: tables of BIOS codes and the sequences that name them.
#include "platform/host/terminal/key_decoder.h"

#include <string_view>

#include "platform/common/bios_keys.h"
#include "platform/host/terminal/cp437.h"

namespace kelm::host {
namespace {

constexpr Byte kEsc = 0x1B;
constexpr Byte kCan = 0x18;
constexpr Byte kSub = 0x1A;
constexpr Byte kSt = 0x9C;  // the 8-bit string terminator

// Keys that take modifiers, with their BIOS scan codes: plain, Shift, Ctrl,
// Alt (character 0 for all).
enum Named : int {
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kCenter,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kNamedCount,
  kNone = -1,
};
struct Scans {
  Byte plain, shift, ctrl, alt;
};
constexpr Scans kNamedScans[kNamedCount] = {
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0},  // Up, Down
    {0x4D, 0x4D, 0x74, 0x9D}, {0x4B, 0x4B, 0x73, 0x9B},  // Right, Left
    {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F},  // Home, End
    {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1},  // PgUp, PgDn
    {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3},  // Ins, Del
    {0x4C, 0x4C, 0x8F, 0x4C},                            // keypad 5
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69},  // F1, F2
    {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},  // F3, F4
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},  // F5, F6
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},  // F7, F8
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71},  // F9, F10
    {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},  // F11, F12
};

constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

KeyCode NamedKey(int named, int modifiers) {
  const Scans& s = kNamedScans[named];
  Byte scan = s.plain;
  if (modifiers & kAlt) {
    scan = s.alt;
  } else if (modifiers & kCtrl) {
    scan = s.ctrl;
  } else if (modifiers & kShift) {
    scan = s.shift;
  }
  return static_cast<KeyCode>(scan << 8);
}

// The xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8) as bits.
int Modifiers(int parameter) {
  if (parameter < 2) return 0;
  const int bits = parameter - 1;
  return (bits & (kShift | kAlt | kCtrl)) | ((bits & 8) ? kAlt : 0);
}

// The key tables: one row a sequence, looked up by the first field.
// Find() gives the row whose `match` is `value`, or nullptr.
template <typename Row, std::size_t N, typename Value>
constexpr const Row* Find(const Row (&rows)[N], Value value) {
  for (const Row& row : rows) {
    if (row.match == value) return &row;
  }
  return nullptr;
}

// Keys named by a final letter after CSI or SS3 (CSI A, SS3 A, CSI 1;5A,
// SS3 5P), with the modifier the letter itself carries in each form: rxvt's
// a to d are the Shift-arrows after CSI and the Ctrl-arrows after SS3.
struct LetterRow {
  Byte match;  // the final byte
  Named named;
  int after_csi;
  int after_ss3;
};
// clang-format off
constexpr LetterRow kLetterKeys[] = {
    {'A', kUp,     0,      0},
    {'B', kDown,   0,      0},
    {'C', kRight,  0,      0},
    {'D', kLeft,   0,      0},
    {'H', kHome,   0,      0},
    {'F', kEnd,    0,      0},
    {'E', kCenter, 0,      0},
    {'G', kCenter, 0,      0},
    {'P', kF1,     0,      0},
    {'Q', kF2,     0,      0},
    {'R', kF3,     0,      0},
    {'S', kF4,     0,      0},
    {'a', kUp,     kShift, kCtrl},
    {'b', kDown,   kShift, kCtrl},
    {'c', kRight,  kShift, kCtrl},
    {'d', kLeft,   kShift, kCtrl},
};
// clang-format on

// "CSI n ~" and rxvt's "CSI n ^", "CSI n $", "CSI n @": the key by its
// number, with any Shift the number itself carries (the console's and
// VT220's F13 and up are Shift-F1 and up).
struct NumberRow {
  int match;  // n
  Named named;
  int modifiers;
};
// clang-format off
constexpr NumberRow kNumberKeys[] = {
    {1,  kHome,  0},
    {7,  kHome,  0},
    {2,  kIns,   0},
    {3,  kDel,   0},
    {4,  kEnd,   0},
    {8,  kEnd,   0},
    {5,  kPgUp,  0},
    {6,  kPgDn,  0},
    {11, kF1,    0},
    {12, kF2,    0},
    {13, kF3,    0},
    {14, kF4,    0},
    {15, kF5,    0},
    {17, kF6,    0},
    {18, kF7,    0},
    {19, kF8,    0},
    {20, kF9,    0},
    {21, kF10,   0},
    {23, kF11,   0},  // also rxvt's Shift-F1: xterm's meaning wins
    {24, kF12,   0},
    {25, kF1,    kShift},
    {26, kF2,    kShift},
    {28, kF3,    kShift},
    {29, kF4,    kShift},
    {31, kF5,    kShift},
    {32, kF6,    kShift},
    {33, kF7,    kShift},
    {34, kF8,    kShift},
};
// The final bytes of the numbered keys and the modifiers each carries.
struct NumberFinalRow {
  Byte match;
  int modifiers;
};
constexpr NumberFinalRow kNumberFinals[] = {
    {'~', 0},
    {'^', kCtrl},           // rxvt
    {'$', kShift},          // rxvt
    {'@', kCtrl | kShift},  // rxvt
};
// clang-format on

// The keypad in application mode (SS3 j-y, M, X), as the BIOS gives the
// keypad keys.
struct KeypadRow {
  Byte match;  // the final byte
  KeyCode key;
};
// clang-format off
constexpr KeypadRow kKeypadKeys[] = {
    {'M', key::kEnter},
    {'j', 0x372A},  // *
    {'k', 0x4E2B},  // +
    {'l', 0x332C},  // ,
    {'m', 0x4A2D},  // -
    {'n', 0x532E},  // .
    {'o', 0x352F},  // /
    {'X', 0x0D3D},  // =
    {'p', 0x5230},  // 0
    {'q', 0x4F31},  // 1
    {'r', 0x5032},  // 2
    {'s', 0x5133},  // 3
    {'t', 0x4B34},  // 4
    {'u', 0x4C35},  // 5
    {'v', 0x4D36},  // 6
    {'w', 0x4737},  // 7
    {'x', 0x4838},  // 8
    {'y', 0x4939},  // 9
};
// clang-format on

// Up to four numeric parameters of a CSI sequence; an empty one is absent
// (0). `count` is how many there are, 0 when the text has none.
struct Parameters {
  int numbers[4];
  int count;
};
Parameters ParseParameters(std::string_view text) {
  Parameters p{{0, 0, 0, 0}, 0};
  int count = 0;
  bool any = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (count < 4 && p.numbers[count] < 10000)
        p.numbers[count] = p.numbers[count] * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      ++count;
      any = true;
    }
  }
  p.count = any ? count + 1 : 0;
  return p;
}

bool IsParameterByte(Byte b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediateByte(Byte b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinalByte(Byte b) { return b >= 0x40 && b <= 0x7E; }

// The longest sequence held while waiting for its end; anything longer is
// not a key and is dropped.
constexpr std::size_t kMaxSequence = 64;
// The longest DCS held whole; the rest of a longer one is dropped as it
// comes (a cursor-style answer is a few bytes).
constexpr std::size_t kMaxDcs = 256;

}  // namespace

KeyDecoder::KeyDecoder(Byte erase_char, int escape_wait_ms)
    : erase_char_(erase_char == 0x08 ? 0x08 : 0x7F), escape_wait_ms_(escape_wait_ms) {}

void KeyDecoder::Feed(const Byte* data, std::size_t size, std::int64_t now_ms) {
  // Bytes held longer than the wait were not continued by these ones.
  if (now_ms >= last_feed_ms_ + escape_wait_ms_) {
    if (!pending_.empty()) Decode(true);
    in_dcs_ = false;
  }
  const std::size_t held = pending_.size();
  pending_.append(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = held; i < pending_.size() && cooked_left_ > 0; ++i, --cooked_left_) {
    if (pending_[i] == '\n') pending_[i] = '\r';
  }
  last_feed_ms_ = now_ms;
  Decode(false);
}

void KeyDecoder::Expire(std::int64_t now_ms) {
  const std::int64_t deadline = Deadline();
  if (deadline < 0 || now_ms < deadline) return;
  if (!pending_.empty()) Decode(true);
  in_dcs_ = false;
}

std::int64_t KeyDecoder::Deadline() const {
  return pending_.empty() && !in_dcs_ ? -1 : last_feed_ms_ + escape_wait_ms_;
}

bool KeyDecoder::NextKey(KeyCode* key) {
  if (keys_.empty()) return false;
  *key = keys_.front();
  keys_.pop_front();
  return true;
}

bool KeyDecoder::PeekKey(KeyCode* key) const {
  if (keys_.empty()) return false;
  *key = keys_.front();
  return true;
}

void KeyDecoder::Clear() {
  keys_.clear();
  pending_.clear();
  // The rest of a DCS too long to hold is dropped with it: what comes next
  // is read afresh.
  in_dcs_ = false;
}

bool KeyDecoder::TakeCursorReport(int* row, int* column) {
  if (reports_.empty()) return false;
  *row = reports_.front().row;
  *column = reports_.front().column;
  reports_.pop_front();
  return true;
}

bool KeyDecoder::TakeCursorStyleReport(int* style) {
  if (!have_style_) return false;
  *style = style_;
  have_style_ = false;
  return true;
}

void KeyDecoder::Decode(bool force) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    std::size_t used = 0;
    const Match match = in_dcs_ ? SkipDcs(pos, force, &used) : DecodeOne(pos, force, &used);
    if (match == Match::kPartial) break;
    pos += used;
  }
  pending_.erase(0, pos);
}

KeyDecoder::Match KeyDecoder::DecodeOne(std::size_t pos, bool force, std::size_t* used) {
  const Byte b = static_cast<Byte>(pending_[pos]);
  if (b == kEsc) return DecodeEscape(pos, force, used);
  *used = 1;
  if (b == 0x08 || b == 0x7F) {
    if (b == erase_char_) {
      Emit(key::kBackspace);
    } else {
      Emit(b == 0x08 ? key::kCtrlH : key::kCtrlBackspace);
    }
  } else if (b < 0x7F) {
    Emit(UsKeyboardKey(b));
  } else {
    return DecodeUtf8(pos, force, used);
  }
  return Match::kComplete;
}

void KeyDecoder::EmitAltOf(Byte b) {
  if (b == 0x08 || b == 0x7F) {
    Emit(b == erase_char_ ? scan::kAltBackspace << 8 : 0x2300);  // Alt-Backspace; else Alt-H
  } else if (b == 0x09) {
    Emit(scan::kShiftTab << 8);  // the console's Shift-Tab is Esc Tab
  } else if (b == 0x0D) {
    Emit(scan::kAltEnter << 8);
  } else if (b < 0x20) {
    Emit(static_cast<KeyCode>(UsKeyboardKey(b) & 0xFF00));  // Ctrl-Alt-x as Alt-x
  } else if (b == ' ') {
    Emit(0x3920);
  } else {
    const Byte scan = static_cast<Byte>(UsKeyboardKey(b) >> 8);
    // The digit row, minus and equals have their own Alt codes (78h-83h).
    if (scan >= 0x02 && scan <= 0x0D) {
      Emit(static_cast<KeyCode>((scan + 0x76) << 8));
    } else {
      Emit(static_cast<KeyCode>(scan << 8));
    }
  }
}

KeyDecoder::Match KeyDecoder::DecodeEscape(std::size_t pos, bool force, std::size_t* used) {
  const std::size_t size = pending_.size();
  if (pos + 1 >= size) {
    if (!force) return Match::kPartial;
    Emit(key::kEscape);
    *used = 1;
    return Match::kComplete;
  }
  const Byte b = static_cast<Byte>(pending_[pos + 1]);
  if (b == '[') return DecodeCsi(pos, pos + 2, false, force, used);
  if (b == 'O') return DecodeSs3(pos, pos + 2, false, force, used);
  if (b == 'P') return DecodeDcs(pos, pos + 2, force, used);
  if (b == kEsc) {
    // Esc Esc [ ... and Esc Esc O ...: a sequence with Alt.
    if (pos + 2 >= size) {
      if (!force) return Match::kPartial;
      Emit(scan::kAltEscape << 8);  // Alt-Esc
      *used = 2;
      return Match::kComplete;
    }
    const Byte c = static_cast<Byte>(pending_[pos + 2]);
    if (c == '[') return DecodeCsi(pos, pos + 3, true, force, used);
    if (c == 'O') return DecodeSs3(pos, pos + 3, true, force, used);
    Emit(key::kEscape);  // Esc, then whatever the second Esc starts
    *used = 1;
    return Match::kComplete;
  }
  if (b >= 0x80) {
    Emit(key::kEscape);  // Esc, then the character on its own
    *used = 1;
    return Match::kComplete;
  }
  EmitAltOf(b);
  *used = 2;
  return Match::kComplete;
}

KeyDecoder::Match KeyDecoder::DecodeCsi(std::size_t pos, std::size_t start, bool alt, bool force,
                                        std::size_t* used) {
  const std::size_t size = pending_.size();
  auto at = [this](std::size_t i) { return static_cast<Byte>(pending_[i]); };
  if (start >= size) {
    if (!force) return Match::kPartial;
    if (alt) {
      Emit(scan::kAltEscape << 8);
      *used = start - 1 - pos;  // Alt-Esc; the '[' is decoded on its own
    } else {
      Emit(0x1A00);  // Alt-[
      *used = start - pos;
    }
    return Match::kComplete;
  }
  if (at(start) == '[') return DecodeConsoleKey(pos, start, alt, force, used);
  // Parameters, intermediates, final byte.
  std::size_t i = start;
  while (i < size && IsParameterByte(at(i))) ++i;
  const std::size_t parameters_end = i;
  const bool is_private = parameters_end > start && at(start) >= 0x3C;
  // rxvt's Shift keys end in '$' (CSI 2 $); elsewhere '$' is an intermediate.
  bool rxvt_dollar = false;
  if (i < size && at(i) == '$' && !is_private) {
    rxvt_dollar = true;
  } else {
    while (i < size && IsIntermediateByte(at(i))) ++i;
  }
  if (i >= size) {
    if (!force && size - pos < kMaxSequence) return Match::kPartial;
    *used = size - pos;  // unfinished: dropped whole
    return Match::kComplete;
  }
  const Byte final_byte = at(i);
  if (!rxvt_dollar && !IsFinalByte(final_byte)) {
    // Broken off by a byte that cannot be part of it: drop what came, and
    // decode that byte afresh.
    *used = i - pos;
    return Match::kComplete;
  }
  *used = i + 1 - pos;
  if (is_private || (!rxvt_dollar && i != parameters_end)) return Match::kComplete;
  TakeCsi(final_byte, std::string_view(pending_).substr(start, parameters_end - start), alt);
  return Match::kComplete;
}

KeyDecoder::Match KeyDecoder::DecodeConsoleKey(std::size_t pos, std::size_t start, bool alt,
                                               bool force, std::size_t* used) {
  // The Linux console's F1-F5: CSI [ A to CSI [ E.
  const std::size_t size = pending_.size();
  if (start + 1 >= size) {
    if (!force) return Match::kPartial;
    *used = size - pos;
    return Match::kComplete;
  }
  const Byte f = static_cast<Byte>(pending_[start + 1]);
  *used = start + 2 - pos;
  if (f >= 'A' && f <= 'E') Emit(NamedKey(kF1 + (f - 'A'), alt ? kAlt : 0));
  return Match::kComplete;
}

void KeyDecoder::TakeCsi(Byte final_byte, std::string_view parameters, bool alt) {
  const Parameters p = ParseParameters(parameters);
  const int first = p.numbers[0] == 0 ? 1 : p.numbers[0];
  const int modifiers = Modifiers(p.numbers[1]) | (alt ? kAlt : 0);
  if (final_byte == 'R') {
    if (reports_awaited_ > 0 && p.count == 2) {
      reports_.push_back({p.numbers[0], p.numbers[1]});
      --reports_awaited_;
      style_awaited_ = false;  // a style answer would have come first
      return;
    }
    // Otherwise a modified F3 (CSI 1;m R), or a stray report that is dropped.
    if (first != 1 || p.numbers[1] > 16) return;
  }
  if (final_byte == 'Z') {
    Emit(modifiers & kAlt ? 0xA500 : scan::kShiftTab << 8);  // Shift-Tab
  } else if (const NumberFinalRow* numbered = Find(kNumberFinals, final_byte)) {
    if (const NumberRow* row = Find(kNumberKeys, first)) {
      Emit(NamedKey(row->named, modifiers | row->modifiers | numbered->modifiers));
    }
  } else if (const LetterRow* row = Find(kLetterKeys, final_byte)) {
    Emit(NamedKey(row->named, modifiers | row->after_csi));
  }
}

KeyDecoder::Match KeyDecoder::DecodeSs3(std::size_t pos, std::size_t start, bool alt, bool force,
                                        std::size_t* used) {
  const std::size_t size = pending_.size();
  if (start >= size) {
    if (!force) return Match::kPartial;
    if (alt) {
      Emit(scan::kAltEscape << 8);
      *used = start - 1 - pos;
    } else {
      Emit(0x1800);  // Alt-O
      *used = start - pos;
    }
    return Match::kComplete;
  }
  // Some terminals put a modifier between SS3 and the final: SS3 5 P, SS3 1;5P.
  std::size_t i = start;
  int numbers[2] = {0, 0};
  int count = 0;
  while (i < size && i - start < 8 &&
         ((pending_[i] >= '0' && pending_[i] <= '9') || pending_[i] == ';')) {
    if (pending_[i] == ';') {
      count = 1;
    } else if (numbers[count] < 100) {
      numbers[count] = numbers[count] * 10 + (pending_[i] - '0');
    }
    ++i;
  }
  if (i >= size) {
    if (!force) return Match::kPartial;
    *used = size - pos;
    return Match::kComplete;
  }
  const Byte final_byte = static_cast<Byte>(pending_[i]);
  if (!IsFinalByte(final_byte)) {
    *used = i - pos;
    return Match::kComplete;
  }
  *used = i + 1 - pos;
  const int modifiers = Modifiers(count == 1 ? numbers[1] : numbers[0]) | (alt ? kAlt : 0);
  if (const LetterRow* row = Find(kLetterKeys, final_byte)) {
    Emit(NamedKey(row->named, modifiers | row->after_ss3));
  } else if (const KeypadRow* pad = Find(kKeypadKeys, final_byte)) {
    Emit(pad->key);
  }
  return Match::kComplete;
}

KeyDecoder::Match KeyDecoder::DecodeDcs(std::size_t pos, std::size_t start, bool force,
                                        std::size_t* used) {
  const std::size_t size = pending_.size();
  if (start >= size) {
    if (!force) return Match::kPartial;
    EmitAltOf('P');  // Esc P alone: Alt-P
    *used = 2;
    return Match::kComplete;
  }
  for (std::size_t i = start; i < size; ++i) {
    const Byte b = static_cast<Byte>(pending_[i]);
    if (b == kSt) {
      TakeDcs(start, i);
      *used = i + 1 - pos;
      return Match::kComplete;
    }
    if (b == kCan || b == kSub) {  // cancelled: dropped with the CAN
      *used = i + 1 - pos;
      return Match::kComplete;
    }
    if (b != kEsc) continue;
    if (i + 1 >= size) break;  // ESC \ or a new sequence: not known yet
    if (pending_[i + 1] == '\\') {
      TakeDcs(start, i);
      *used = i + 2 - pos;
    } else {
      // Broken off: the Esc starts something new. Esc P right before it
      // was Alt-P typed ahead of another key.
      if (i == start) EmitAltOf('P');
      *used = i - pos;
    }
    return Match::kComplete;
  }
  if (force) {
    *used = size - pos;  // its end never came: dropped whole
    return Match::kComplete;
  }
  if (size - pos <= kMaxDcs) return Match::kPartial;
  // Too long to hold: drop what came and the rest as it comes. A last Esc
  // stays, as it may begin the terminator.
  in_dcs_ = true;
  *used = size - pos - (static_cast<Byte>(pending_[size - 1]) == kEsc ? 1 : 0);
  return Match::kComplete;
}

KeyDecoder::Match KeyDecoder::SkipDcs(std::size_t pos, bool force, std::size_t* used) {
  const std::size_t size = pending_.size();
  for (std::size_t i = pos; i < size; ++i) {
    const Byte b = static_cast<Byte>(pending_[i]);
    if (b == kSt || b == kCan || b == kSub) {
      in_dcs_ = false;
      *used = i + 1 - pos;
      return Match::kComplete;
    }
    if (b != kEsc) continue;
    if (i + 1 >= size) {
      if (force) break;
      *used = i - pos;
      return i == pos ? Match::kPartial : Match::kComplete;
    }
    in_dcs_ = false;
    // ESC \ ends it; any other Esc breaks it off and is decoded afresh.
    *used = pending_[i + 1] == '\\' ? i + 2 - pos : i - pos;
    return Match::kComplete;
  }
  if (force) in_dcs_ = false;
  *used = size - pos;
  return Match::kComplete;
}

void KeyDecoder::TakeDcs(std::size_t start, std::size_t end) {
  if (!style_awaited_) return;
  // "1$r" Ps " q": the terminal's cursor style; "0$r": not known to it.
  const std::string_view text(pending_.data() + start, end - start);
  if (text.size() < 3 || text.substr(1, 2) != "$r" || (text[0] != '0' && text[0] != '1')) return;
  int style = -1;
  const std::string_view body = text.substr(3);
  if (text[0] == '1' && body.size() == 3 && body[0] >= '0' && body[0] <= '6' &&
      body.substr(1) == " q") {
    style = body[0] - '0';
  }
  style_ = style;
  have_style_ = true;
  style_awaited_ = false;
}

KeyDecoder::Match KeyDecoder::DecodeUtf8(std::size_t pos, bool force, std::size_t* used) {
  const std::size_t size = pending_.size();
  const Byte lead = static_cast<Byte>(pending_[pos]);
  if (single_byte_) {
    *used = 1;
    const int code = single_byte_codes_[lead];
    Emit(code >= 0x20 ? static_cast<KeyCode>(code) : kUnmappedCharacterKey);
    return Match::kComplete;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  }
  bool valid = length != 0;
  std::size_t i = 1;
  for (; valid && i < length; ++i) {
    if (pos + i >= size) {
      if (!force) return Match::kPartial;
      valid = false;
      break;
    }
    const Byte c = static_cast<Byte>(pending_[pos + i]);
    if ((c & 0xC0) != 0x80) {
      valid = false;
      break;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (!valid) {
    // Not UTF-8: the byte as Latin-1, the other common 8-bit input.
    cp = lead;
    length = 1;
  }
  *used = length;
  const int code = UnicodeToCp437(cp);
  // A glyph of a control code is not that control key: typed, it only beeps.
  Emit(code >= 0x20 ? static_cast<KeyCode>(code) : kUnmappedCharacterKey);
  return Match::kComplete;
}

}  // namespace kelm::host
