#!/bin/bash
# Compiles the code that the DOS build shares with the Linux build (every
# .cc of platform/dos/shared_sources.list: app/, services/, command/ and the
# stand-in's shared kernel rules in platform/common) as the DOS build of
# kelm will: 16-bit i386 code, freestanding, no exceptions, no RTTI, nothing
# linked. Compile only. Also refuses includes of POSIX headers and of the
# heap-based parts of the C++ library in every file of the list. Fails when
# any file fails. The list is REPO's own, or this script's tree's when REPO
# has none.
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

list="$repo/platform/dos/shared_sources.list"
[[ -f "$list" ]] || list="$(cd "$(dirname "$0")/.." && pwd)/platform/dos/shared_sources.list"
shopt -s nullglob
files=()
while read -r group pattern; do
  [[ -n "$group" && "$group" != \#* ]] || continue
  # shellcheck disable=SC2206 # the pattern is a glob, expanded here
  files+=("$repo"/$pattern)
done <"$list"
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
