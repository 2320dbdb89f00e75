#!/bin/bash
# A read-only FORMAT.RPT (no write permission bits; kelm checks the bits
# itself, so this holds when the test runs as root too) in a real terminal
# of 80 x 25: kelm ends before the menu. On the cleared screen row 1 stays
# empty, row 2 holds "Path/File access error" with its location, row 3 is
# empty and row 4 reads "Hit any key to return to system"; a key ends kelm
# with status 3 (a fatal report) and the file keeps its contents. A second run shows the same
# address.
source "$(dirname "$0")/lib.sh"

REPORT='^Path/File access error in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4} *$'

printf 'old\r\n' >"$KELM_DRIVE_C/FORMAT.RPT"
chmod a-w "$KELM_DRIVE_C/FORMAT.RPT"

# One run: the rows, the key, the end. Prints the address.
run_once() {
  e2e_run_kelm
  e2e_wait_for '^Hit any key to return to system' 10
  [[ -z "$(e2e_row 1 | tr -d ' ')" ]] || fail "row 1 is [$(e2e_row 1)], expected empty"
  e2e_row 2 | grep -Eq -- "$REPORT" || fail "row 2 is [$(e2e_row 2)]"
  [[ -z "$(e2e_row 3 | tr -d ' ')" ]] || fail "row 3 is [$(e2e_row 3)], expected empty"
  [[ "$(e2e_row 4 | sed 's/ *$//')" == "Hit any key to return to system" ]] ||
    fail "row 4 is [$(e2e_row 4)]"
  e2e_screen | grep -q 'Enter one of the following' && fail "the menu was shown"
  e2e_past_pause_delay
  e2e_keys Space
  e2e_wait_for 'KELM_STATUS=' 10
  [[ "$(e2e_row 5 | sed 's/ *$//')" == "KELM_STATUS=3" ]] || fail "row 5 is [$(e2e_row 5)]"
  e2e_row 2 | sed -E 's/.* at address ([0-9A-F:]{9}).*/\1/' >"$E2E_DIR/address.$1"
}

e2e_start 80 25
run_once 1
run_once 2
cmp -s "$E2E_DIR/address.1" "$E2E_DIR/address.2" ||
  fail "the address changed from run to run: $(cat "$E2E_DIR"/address.*)"
[[ "$(cat "$KELM_DRIVE_C/FORMAT.RPT")" == $'old\r' ]] || fail "FORMAT.RPT was changed"
echo "PASS"
