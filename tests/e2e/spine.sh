#!/bin/bash
# kelm in a real terminal of 80 x 25: the menu, an invalid entry, then 6;
# the setup file and the printer get the 26 bytes, the screen ends with
# "Printing complete" on row 1, and the shell works normally afterwards.
source "$(dirname "$0")/lib.sh"

SIX="1b 26 6c 32 61 31 4f 1b 28 73 30 70 31 36 2e 36 37 68 38 2e 35 76 30 54 0d 0a"

e2e_start 80 25
e2e_run_kelm
e2e_wait_for 'Please enter your choice: \?' 10
[[ "$(e2e_row 1)" == "Enter one of the following:"* ]] || fail "row 1 is not the menu's first line"
[[ "$(e2e_row 10)" == "Please enter your choice: ?"* ]] || fail "the prompt is not on row 10"
[[ "$(e2e_cursor)" == "28,9" ]] || fail "cursor at $(e2e_cursor), expected column 29 of row 10"

e2e_type "7"; e2e_keys Enter
e2e_wait_for 'You did not enter a valid selection, please try again' 5
e2e_type "6"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=' 10
e2e_screen | grep -q 'KELM_STATUS=0' || fail "kelm did not end with status 0"
[[ "$(e2e_row 1)" == "Printing complete"* ]] || fail "row 1 does not read Printing complete"

e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "$SIX"
e2e_expect_bytes "$KELM_LPT1" "$SIX"

# The terminal is given back: the shell echoes and edits lines again.
e2e_type "stty -a > $E2E_DIR/stty.txt; echo STTY_DONE"; e2e_keys Enter
e2e_wait_for '^STTY_DONE' 5
for mode in icanon echo isig; do
  tr ' ' '\n' <"$E2E_DIR/stty.txt" | grep -qx -- "$mode" || fail "terminal left without $mode"
done
e2e_type "echo ab"; e2e_keys BSpace; e2e_type "c"; e2e_keys Enter
e2e_wait_for '^ac$' 5
echo "PASS"
