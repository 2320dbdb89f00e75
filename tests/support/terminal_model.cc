// The cursor model's reading of escape sequences and text.
#include "tests/support/terminal_model.h"

#include <vector>

namespace kelm::test {

// Returns the number of bytes used, or 0 when the buffer ends inside an escape sequence. No state
// has changed when 0 comes back, so Feed can offer the same sequence again from its ESC once more
// bytes are there.
std::size_t CursorModel::Step(const std::string& b, std::size_t i, std::string* answers) {
  const unsigned char c = static_cast<unsigned char>(b[i]);
  if (c == 0x1b) {
    if (i + 1 >= b.size()) return 0;
    const char next = b[i + 1];
    if (next != '[') {
      if (next == '7') saved_ = cursor_;
      if (next == '8') cursor_ = saved_;
      if (next == 'D') LineFeed();
      if (next == 'M' && cursor_.row > top_) --cursor_.row;
      wrap_pending_ = false;
      return 2;
    }
    std::size_t j = i + 2;
    while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 &&
           static_cast<unsigned char>(b[j]) <= 0x3f) {
      ++j;
    }
    if (j >= b.size()) return 0;
    // Here `j` stands on the final byte: for "\x1b[6n" at i = 0 it is 3, the parameters are "6"
    // and 4 bytes are used.
    Csi(b.substr(i + 2, j - i - 2), b[j], answers);
    return j - i + 1;
  }
  if (c == '\r') {
    cursor_.column = 0;
    wrap_pending_ = false;
  } else if (c == '\n') {
    LineFeed();
  } else if (c == 8) {
    if (cursor_.column > 0) --cursor_.column;
    wrap_pending_ = false;
  } else if (c >= 0x20 && c != 0x7f && (c & 0xC0) != 0x80) {  // a glyph's first byte
    // The wrap waits for a further glyph: on 80 columns the 80th leaves the cursor in column 79,
    // and the 81st goes to column 0 of the next line, then on to column 1.
    if (wrap_pending_) {
      cursor_.column = 0;
      LineFeed();
    }
    if (cursor_.column == columns_ - 1) {
      wrap_pending_ = true;
    } else {
      ++cursor_.column;
    }
  }
  return 1;
}

void CursorModel::Csi(const std::string& params, char final, std::string* answers) {
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params.back() == ' ')) return;
  std::vector<int> n;
  int value = 0;
  for (char ch : params) {
    if (ch == ';') {
      n.push_back(value);
      value = 0;
    } else if (ch >= '0' && ch <= '9') {
      value = value * 10 + (ch - '0');
    }
  }
  n.push_back(value);
  // A missing parameter and a 0 both take the fallback: "\x1b[;5H" gives n = {0, 5}, so row 0 and
  // column 4.
  auto arg = [&](std::size_t k, int fallback) {
    return k < n.size() && n[k] != 0 ? n[k] : fallback;
  };
  switch (final) {
    case 'H':
    case 'f':
      cursor_ = {Clamp(arg(0, 1) - 1, rows_), Clamp(arg(1, 1) - 1, columns_)};
      break;
    case 'r':
      top_ = arg(0, 1) - 1;
      bottom_ = arg(1, rows_) - 1;
      cursor_ = {0, 0};
      break;
    case 'A':
      cursor_.row = Clamp(cursor_.row - arg(0, 1), rows_);
      break;
    case 'B':
      cursor_.row = Clamp(cursor_.row + arg(0, 1), rows_);
      break;
    case 'C':
      cursor_.column = Clamp(cursor_.column + arg(0, 1), columns_);
      break;
    case 'D':
      cursor_.column = Clamp(cursor_.column - arg(0, 1), columns_);
      break;
    case 'G':
      cursor_.column = Clamp(arg(0, 1) - 1, columns_);
      break;
    case 'd':
      cursor_.row = Clamp(arg(0, 1) - 1, rows_);
      break;
    case 'n':
      if (arg(0, 0) == 6) {
        *answers += "\x1b[" + std::to_string(cursor_.row + 1) + ";" +
                    std::to_string(cursor_.column + 1) + "R";
      }
      // A query moves nothing, so it returns past the reset below and a pending wrap survives it.
      return;
    default:
      return;
  }
  wrap_pending_ = false;
}

}  // namespace kelm::test
