// FNV-1a, 64 bits: a quick hash of a text that keeps texts apart which
// share their start (no secret, no defence against a chosen collision).
#pragma once

#include <cstdint>
#include <string_view>

namespace kelm::host {

inline std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return hash;
}

}  // namespace kelm::host
