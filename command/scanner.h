// The interpreter's command-line scanner and the small text helpers it and
// COPY share (no C library in the DOS build).
#pragma once

#include <cstddef>

#include "platform/dos_upper.h"
#include "platform/platform.h"

namespace kelm::command {

// The longest command line: a command tail holds at most 127 bytes.
inline constexpr std::size_t kLineMax = 127;

constexpr std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// True when text[0, length) equals the zero-terminated `word`, ignoring case.
constexpr bool EqualNoCase(const char* text, std::size_t length, const char* word) {
  std::size_t i = 0;
  for (; i < length; ++i) {
    if (word[i] == '\0' || DosUpper(text[i]) != DosUpper(word[i])) return false;
  }
  return word[i] == '\0';
}

constexpr bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// A piece of a command line.
struct Word {
  const char* begin = nullptr;
  std::size_t length = 0;
  bool is_switch = false;  // begins with '/'

  bool empty() const { return length == 0; }
};

// Splits a command line into words: runs of characters between blanks or
// tabs; a '/' starts a switch word, also directly after a name.
class Scanner {
 public:
  Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}

  void SkipSeparators() {
    while (p_ != end_ && IsSeparator(*p_)) ++p_;
  }
  bool AtEnd() {
    SkipSeparators();
    return p_ == end_;
  }
  // What is left after the separators, up to the end.
  const char* Rest() {
    SkipSeparators();
    return p_;
  }
  const char* end() const { return end_; }

  // The next word; an empty word at the end of the line.
  Word Next();

 private:
  const char* p_;  // the next character to look at; p_ <= end_
  const char* end_;
};

// Copies a word into a zero-terminated path. The word is part of a line of
// at most kLineMax bytes, so it always fits.
void ToPath(const Word& word, char (&path)[kMaxPath]);

}  // namespace kelm::command
