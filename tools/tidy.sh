#!/bin/bash
# The clang-tidy checks the project keeps (.clang-tidy), run on the files of
# a build's compile commands that match a pattern; only the findings are
# shown. Status 0 when there are none.
#
# Usage: tidy.sh BUILD_DIR PATTERN, for example
#   tools/tidy.sh build "$PWD/(app|bench|command|platform|programs|services|tests)/"
set -uo pipefail
# The compile commands are GCC's: a warning option that clang does not know
# (GCC's own -Wno-restrict) is passed over, not a finding.
output=$(run-clang-tidy -p "$1" -quiet -extra-arg=-Wno-unknown-warning-option "$2" 2>&1)
status=$?
grep -v -e '^clang-tidy' -e 'warnings generated' -e '^Suppressed ' -e '^Use -header-filter' \
  <<<"$output" || true
exit "$status"
