// Text: the byte string of 8-bit character codes that every service takes and
// gives. It has a fixed capacity of 255 bytes, the longest text this system
// ever holds, so that it needs no heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm {

class Text {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr Text() = default;
  // From a string literal; bytes past the capacity are dropped.
  template <std::size_t N>
  constexpr Text(const char (&literal)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i + 1 < N && i < kCapacity; ++i) {
      bytes_[size_++] = static_cast<Byte>(literal[i]);
    }
  }
  constexpr Text(const Byte* bytes, std::size_t count) { Assign(bytes, count); }

  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const Byte* data() const { return bytes_; }
  constexpr Byte operator[](std::size_t i) const { return bytes_[i]; }
  constexpr Byte& operator[](std::size_t i) { return bytes_[i]; }

  // Appends one byte; false (and no change) when the text is full.
  constexpr bool Append(Byte b) {
    if (size_ == kCapacity) return false;
    bytes_[size_++] = b;
    return true;
  }
  constexpr void Append(const Text& other) {
    for (std::size_t i = 0; i < other.size(); ++i) Append(other[i]);
  }
  // Inserts `b` before position `at` (at <= size); false when full.
  constexpr bool Insert(std::size_t at, Byte b) {
    if (size_ == kCapacity || at > size_) return false;
    for (std::size_t i = size_; i > at; --i) bytes_[i] = bytes_[i - 1];
    bytes_[at] = b;
    ++size_;
    return true;
  }
  // Removes `count` bytes from position `at`, as far as there are.
  constexpr void Erase(std::size_t at, std::size_t count = 1) {
    if (at >= size_) return;
    if (count > size_ - at) count = size_ - at;
    for (std::size_t i = at; i + count < size_; ++i) bytes_[i] = bytes_[i + count];
    size_ = static_cast<std::uint8_t>(size_ - count);
  }
  constexpr void Truncate(std::size_t size) {
    if (size < size_) size_ = static_cast<std::uint8_t>(size);
  }
  constexpr void Clear() { size_ = 0; }

  constexpr bool operator==(const Text& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t i = 0; i < size_; ++i) {
      if (bytes_[i] != other.bytes_[i]) return false;
    }
    return true;
  }

 private:
  constexpr void Assign(const Byte* bytes, std::size_t count) {
    size_ = 0;
    for (std::size_t i = 0; i < count && i < kCapacity; ++i) bytes_[size_++] = bytes[i];
  }

  std::uint8_t size_ = 0;
  Byte bytes_[kCapacity] = {};
};

// A constant text as read-only data: a string literal's bytes and length,
// made into a Text where a service takes one. Tables of constant texts hold
// these, since a Text always takes its full capacity.
class TextLiteral {
 public:
  template <std::size_t N>
  constexpr TextLiteral(const char (&literal)[N])  // NOLINT: implicit on purpose
      : chars_(literal), size_(N - 1 < Text::kCapacity ? N - 1 : Text::kCapacity) {}

  constexpr std::size_t size() const { return size_; }
  constexpr operator Text() const {  // NOLINT: implicit on purpose
    Text text;
    for (std::size_t i = 0; i < size_; ++i) text.Append(static_cast<Byte>(chars_[i]));
    return text;
  }

 private:
  const char* chars_;
  std::size_t size_;
};

}  // namespace kelm
