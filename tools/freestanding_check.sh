#!/bin/bash
# Compiles every source of app/, services/ and command/, and the shared
# rules they include (platform/common/bios_*, dos_upper.h), as the DOS build of
# kelm will: 16-bit i386 code, freestanding, no exceptions, no RTTI, nothing
# linked. Compile only. Also refuses includes of POSIX headers and of the
# heap-based parts of the C++ library, there and in the kernel's shared
# rules (platform/common/handle_table.h). Fails when any file fails.
# Usage: tools/freestanding_check.sh [REPO]. Exit status 77 (a skip for
# CTest) when the compiler has no 16-bit support (g++-multilib), found as
# the DOS build finds it: by compiling a probe that includes <cstdint>.
set -euo pipefail

repo="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cxx="${CXX_FREESTANDING:-g++}"
flags=(-m16 -march=i386 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -nostdlib
       -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror -I"$repo")
forbidden='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[^>]*|termios\.h|pthread\.h|poll\.h|dirent\.h|signal\.h|spawn\.h|iostream|fstream|sstream|string|vector|memory)>'

probe='#include <cstdint>
std::uint16_t probe(std::uint16_t v) { return v; }'
if ! "$cxx" "${flags[@]}" -x c++ -c -o /dev/null - <<<"$probe" >/dev/null 2>&1; then
  echo "freestanding check: $cxx cannot compile for -m16 (install g++-multilib)" >&2
  exit 77
fi

shopt -s nullglob
files=("$repo"/app/*.cc "$repo"/app/*.h "$repo"/services/*.cc "$repo"/services/*.h
       "$repo"/command/*.cc "$repo"/command/*.h "$repo"/platform/platform.h
       "$repo"/platform/common/bios_keys.* "$repo"/platform/common/bios_video.*
       "$repo"/platform/common/dos_upper.h "$repo"/platform/common/handle_table.h)
failed=0
checked=0
for file in "${files[@]}"; do
  name="${file#"$repo"/}"
  if grep -nE "$forbidden" "$file" >&2; then
    echo "freestanding check: FAILED $name includes a header the DOS build cannot have" >&2
    failed=$((failed + 1))
  fi
  [[ "$file" == *.cc ]] || continue
  checked=$((checked + 1))
  if ! "$cxx" "${flags[@]}" -c -o /dev/null "$file"; then
    echo "freestanding check: FAILED $name" >&2
    failed=$((failed + 1))
  fi
done
echo "freestanding check: $checked file(s) compiled, $failed failure(s)"
[[ $failed -eq 0 ]]
