#!/bin/bash
# How the DOS side of the build decides, without DOSBox: the freestanding
# check finds the 16-bit support by compiling, as the DOS build does, not by
# asking the package manager; and the DOS tests are registered only with
# BUILD_TESTING, as all the others.
#
# Usage: build_rules.sh SOURCE_DIR CMAKE CTEST
set -euo pipefail
source_dir=$(cd "${1:?usage: $0 SOURCE_DIR CMAKE CTEST}" && pwd)
cmake=${2:-cmake}
ctest=${3:-ctest}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A tree of one freestanding source, and stand-ins for a package manager
# that knows nothing of the compiler's support and for a compiler without it.
mkdir -p "$work/repo/app" "$work/bin"
printf '#include <cstdint>\nstd::uint16_t f(std::uint16_t v) { return v; }\n' >"$work/repo/app/f.cc"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg"
printf '#!/bin/sh\necho "no 16-bit support" >&2\nexit 1\n' >"$work/bin/no16"
chmod +x "$work/bin/dpkg" "$work/bin/no16"
check="$source_dir/tools/freestanding_check.sh"
if ! g++ -m16 -x c++ -c -o /dev/null - <<<'#include <cstdint>' >/dev/null 2>&1; then
  echo "SKIP: g++ cannot compile for -m16 here"
  exit 77
fi

status=0
PATH="$work/bin:$PATH" bash "$check" "$work/repo" >"$work/out" 2>&1 || status=$?
((status == 0)) || fail "freestanding check with a working -m16 compiler and no package: status $status: $(cat "$work/out")"
status=0
CXX_FREESTANDING="$work/bin/no16" bash "$check" "$work/repo" >"$work/out" 2>&1 || status=$?
((status == 77)) || fail "freestanding check with a compiler that cannot compile for -m16: status $status, not the skip 77"
echo "freestanding check: runs by the compiler's support, skips without it"

"$cmake" -S "$source_dir" -B "$work/build" -DBUILD_TESTING=OFF >"$work/configure" 2>&1 ||
  fail "configuring with BUILD_TESTING=OFF: $(tail -5 "$work/configure")"
# In any directory of the tree, not only from the top.
listed=$(find "$work/build" -name CTestTestfile.cmake -exec grep -h '^add_test' {} + || true)
[[ -z "$listed" ]] || fail "BUILD_TESTING=OFF still registers tests: $listed"
echo "BUILD_TESTING=OFF: no tests registered"
