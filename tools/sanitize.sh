#!/bin/bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer
# (the KELM_SANITIZE option) and runs every test there: the unit and
# scenario tests, the host tests and the end-to-end tests of the sanitized
# binaries. Any sanitizer report fails the run: ASan and LeakSanitizer
# end the process with an error, UBSan is built not to recover.
#
# Usage: tools/sanitize.sh [CTEST ARGUMENTS...]   (e.g. -R Item)
# Environment: KELM_ASAN_BUILD (default REPO/build-asan),
#              KELM_SANITIZE_JOBS (ctest -j, default 1).
set -euo pipefail
exec </dev/null

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELM_ASAN_BUILD:-$repo/build-asan}"
jobs="${KELM_SANITIZE_JOBS:-1}"

# The options reach every sanitized process, the children that the host
# tests start and the test discovery at build time included. Leaks are
# checked; a report names the code with a full stack.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S "$repo" -B "$build" -DKELM_SANITIZE=ON -DKELM_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

# Every test runs: none needs to be left out under the sanitizers.
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
echo "sanitize: every test passed under AddressSanitizer and UndefinedBehaviorSanitizer"
