// The terminal a test plays on a pseudo-terminal: a model of where a
// VT100-like terminal puts its cursor for the bytes a program writes, which
// answers the program's cursor-position queries as such a terminal would.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace kelm::test {

// A place on the screen, counted from 0.
struct Position {
  int row = 0;
  int column = 0;
  bool operator==(const Position&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Position& p) {
  return out << "(" << p.row << "," << p.column << ")";
}

// Where a VT100-like terminal of a given size puts its cursor for the bytes seen:
// the moves kelm's output makes (cursor position, the scrolling region,
// which homes the cursor, save and restore, line ends and text), no more.
class CursorModel {
 public:
  explicit CursorModel(int rows = 25, int columns = 80)
      : rows_(rows), columns_(columns), bottom_(rows - 1) {}

  // Takes in `bytes` from `*at` on; an unfinished sequence at the end is
  // left for the next call. Each cursor-position query's answer is added to
  // `answers`.
  void Feed(const std::string& bytes, std::size_t* at, std::string* answers) {
    std::size_t i = *at;
    while (i < bytes.size()) {
      const std::size_t used = Step(bytes, i, answers);
      if (used == 0) break;
      i += used;
    }
    *at = i;
  }
  Position cursor() const { return cursor_; }

 private:
  std::size_t Step(const std::string& b, std::size_t i, std::string* answers);

  void Csi(const std::string& params, char final, std::string* answers);

  void LineFeed() {
    wrap_pending_ = false;
    if (cursor_.row == bottom_) return;  // the region scrolls
    if (cursor_.row < rows_ - 1) ++cursor_.row;
  }
  static int Clamp(int v, int size) { return v < 0 ? 0 : v >= size ? size - 1 : v; }

  int rows_;
  int columns_;
  Position cursor_;
  Position saved_;
  int top_ = 0;
  int bottom_;
  bool wrap_pending_ = false;
};

}  // namespace kelm::test
