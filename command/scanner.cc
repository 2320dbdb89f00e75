// The command-line scanner; see scanner.h.
#include "command/scanner.h"

namespace kelm::command {

Word Scanner::Next() {
  SkipSeparators();
  Word word;
  word.begin = p_;
  if (p_ != end_ && *p_ == '/') {
    word.is_switch = true;
    ++p_;
  }
  while (p_ != end_ && !IsSeparator(*p_) && *p_ != '/') ++p_;
  word.length = static_cast<std::size_t>(p_ - word.begin);
  return word;
}

void ToPath(const Word& word, char (&path)[kMaxPath]) {
  std::size_t n = word.length < kMaxPath - 1 ? word.length : kMaxPath - 1;
  for (std::size_t i = 0; i < n; ++i) path[i] = word.begin[i];
  path[n] = '\0';
}

}  // namespace kelm::command
