// DOS's fold of a letter to upper case, the one rule behind every name the
// system, the program and the interpreter compare or make: a to z become A
// to Z, and every other byte stays as it is (the letters of the code page
// above 127 are not folded).
//
// Freestanding: nothing beyond <cstdint>.
#pragma once

#include <cstdint>

namespace kelm {

constexpr char DosUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr std::uint8_t DosUpper(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace kelm
