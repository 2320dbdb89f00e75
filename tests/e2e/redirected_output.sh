#!/bin/bash
# kelm in a real terminal of 80 x 25 with standard output redirected to a
# file: the file receives every screen line ended by CR LF, the prompts, the
# entered lines and the interpreter's own line, byte for byte, for a run with
# an invalid entry and then a valid one; the display shows none of it, only
# the echo of the typed keys between the clears.
source "$(dirname "$0")/lib.sh"

OUT="$E2E_DIR/out.txt"
TWO="1b 26 6c 32 61 30 4f 1b 28 73 30 70 31 32 48 0d 0a"

# Waits until the output file holds exactly COUNT copies of the prompt.
wait_for_prompts() {
  local count=$1 i
  for ((i = 0; i < 200; i++)); do
    if [[ -f "$OUT" ]] && [[ "$(grep -a -o 'Please enter your choice: ? ' "$OUT" | wc -l)" -eq "$count" ]]; then
      return 0
    fi
    sleep 0.05
  done
  fail "the output file does not hold $count prompts"
}

e2e_start 80 25
e2e_type "clear; $KELM_BIN/kelm > $OUT; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
wait_for_prompts 1
e2e_wait_at_rest  # all that kelm writes before the key is written
e2e_screen | grep -q 'Enter one of the following' && fail "the menu reached the display"
e2e_screen | grep -q 'Please enter' && fail "the prompt reached the display"

e2e_type "7"; e2e_keys Enter
wait_for_prompts 2
e2e_screen | grep -q 'You did not enter' && fail "the message reached the display"
# The echo of the entry stays on the display, on the row where the clear
# left the cursor.
[[ "$(e2e_row 1)" == "7"* ]] || fail "the echo of 7 is not on row 1"

e2e_type "2"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=' 10
e2e_screen | grep -q 'KELM_STATUS=0' || fail "kelm did not end with status 0"
e2e_screen | grep -q 'Printing complete' && fail "Printing complete reached the display"

menu='Enter one of the following:\r\nPortrait Printing\r\n   1 =  60 lines/page 10 cpi\r\n'
menu+='   2 =  60 lines/page 12 cpi\r\n   3 =  60 lines/page 16 cpi\r\nLandscape Printing\r\n'
menu+='   4 =  45 lines/page 10 cpi\r\n   5 =  45 lines/page 12 cpi\r\n   6 =  45 lines/page 16 cpi\r\n'
want="${menu}Please enter your choice: ? 7\r\n"
want+='\r\nYou did not enter a valid selection, please try again\r\n\r\n\r\n'
want+="${menu}Please enter your choice: ? 2\r\n"
want+='Now printing file...\r\n\r\n        1 file(s) copied\r\nPrinting complete\r\n'
printf '%b' "$want" >"$E2E_DIR/want.txt"
cmp "$E2E_DIR/want.txt" "$OUT" || {
  echo "--- got ---" >&2; od -c "$OUT" | tail -20 >&2
  fail "the output file differs from the expected bytes"
}

e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "$TWO"
e2e_expect_bytes "$KELM_LPT1" "$TWO"
echo "PASS"
