// What the compiler may call on its own in a freestanding program: block
// copies and fills, and the entry of a pure virtual call (which ends the
// program with status 255).
#include <cstddef>

#include "platform/dos/gates.h"

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (count-- > 0) *d++ = *s++;
  return to;
}

void* memmove(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    while (count-- > 0) *d++ = *s++;
  } else {
    while (count-- > 0) d[count] = s[count];
  }
  return to;
}

void* memset(void* to, int value, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  while (count-- > 0) *d++ = static_cast<unsigned char>(value);
  return to;
}

int memcmp(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

[[noreturn]] void __cxa_pure_virtual() { kelm::realdos::EndProcess(255); }

}  // extern "C"
