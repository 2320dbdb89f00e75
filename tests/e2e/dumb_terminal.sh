#!/bin/bash
# kelm on a terminal without cursor addressing (TERM=dumb, as an editor's
# shell buffer): the terminal stays cooked and gets plain text, no escape
# sequences; the line it hands over ends with LF, which is Enter there, and
# shows once (kelm does not write the terminal's own echo again); Ctrl-C
# ends the entry with "*Break*".
source "$(dirname "$0")/lib.sh"

RAW="$E2E_DIR/raw"
MESSAGE='You did not enter a valid selection, please try again'

e2e_start 80 25
e2e_clear
e2e_tmux pipe-pane -t t -O "cat > $RAW"
e2e_type "echo START; TERM=dumb $KELM_BIN/kelm; echo \"END KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for '^Please enter your choice: \? *$' 10
e2e_type "7"; e2e_keys Enter
e2e_wait_for "^$MESSAGE" 5
e2e_wait_for '^Please enter your choice: \? *$' 5
e2e_type "2"; e2e_keys Enter
e2e_wait_for 'END KELM_STATUS=' 10
e2e_screen | grep -q 'END KELM_STATUS=0' || fail "kelm did not end with status 0"
e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "1b 26 6c 32 61 30 4f 1b 28 73 30 70 31 32 48 0d 0a"
screen=$(e2e_screen | sed 's/ *$//')
grep -qx 'Please enter your choice: ? 2' <<<"$screen" || fail "the entry 2 is not on the prompt's row"
! grep -qx '[72]' <<<"$screen" || fail "an entry shows a second time on a row of its own"
grep -A1 -x 'Please enter your choice: ? 2' <<<"$screen" | grep -qx 'Now printing file...' ||
  fail "Now printing file... does not follow the entry"
# What kelm wrote between the lines of the two echo commands: plain text.
e2e_tmux pipe-pane -t t
kelm_bytes=$(awk '/START\r$/ { on = 1; next } /^END/ { on = 0 } on' "$RAW")
[[ -n "$kelm_bytes" ]] || fail "nothing captured"
! grep -q $'\e' <<<"$kelm_bytes" || fail "escape sequences on the dumb terminal: $(grep $'\e' <<<"$kelm_bytes" | cat -v | head -3)"

# Ctrl-C at the prompt: *Break*, status 4, the setup file left empty.
e2e_clear
e2e_type "TERM=dumb $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for '^Please enter your choice: \? *$' 10
e2e_type "5"
e2e_keys C-c
e2e_wait_for '\*Break\*' 5
e2e_wait_for 'KELM_STATUS=4' 5
[[ -f "$KELM_DRIVE_C/FORMAT.RPT" && ! -s "$KELM_DRIVE_C/FORMAT.RPT" ]] || fail "FORMAT.RPT is not empty"
echo PASS
