#!/bin/bash
# A report after an entry that fills the prompt's row to its last column, in
# a real terminal of 80 x 25: with standard input a file that ends there,
# "Input past end of file" stands on the very next row (the line end's CR
# goes back to column 1 of the full row, its LF to the next one); a Ctrl-C
# typed there puts "*Break*" after the text, wrapped to the next row.
source "$(dirname "$0")/lib.sh"

PROMPT='Please enter your choice: ? '
FULL="$PROMPT$(printf 'x%.0s' {1..52})"
printf 'x%.0s' {1..52} >"$E2E_DIR/in"

e2e_start 80 25
e2e_clear
e2e_type "clear; $KELM_BIN/kelm < $E2E_DIR/in; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'KELM_STATUS=' 10
[[ "$(e2e_row 10)" == "$FULL" ]] || fail "row 10 is [$(e2e_row 10)]"
e2e_row 11 | grep -Eq '^Input past end of file in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4} *$' ||
  fail "row 11 is [$(e2e_row 11)], expected the report"
[[ "$(e2e_row 12 | sed 's/ *$//')" == "KELM_STATUS=3" ]] || fail "row 12 is [$(e2e_row 12)]"

e2e_run_kelm
e2e_wait_for '^Please enter your choice: \? *$' 10
e2e_type "$(printf 'x%.0s' {1..52})"
e2e_wait_for "^${FULL/\?/\\?}\$" 5
e2e_keys C-c
e2e_wait_for '^Hit any key to return to system' 5
[[ "$(e2e_row 11 | sed 's/ *$//')" == "*Break*" ]] || fail "row 11 is [$(e2e_row 11)], expected *Break*"
[[ "$(e2e_row 12 | sed 's/ *$//')" == "Hit any key to return to system" ]] || fail "row 12 is [$(e2e_row 12)]"
e2e_past_pause_delay
e2e_type "x"
e2e_wait_for 'KELM_STATUS=4' 5
echo PASS
