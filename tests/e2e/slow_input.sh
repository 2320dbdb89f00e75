#!/bin/bash
# Standard input redirected from a pipe that is slow to deliver, with the
# screen on a real terminal: while kelm waits for the pipe, the terminal
# shows the menu and the prompt with the cursor after "? ", and after the
# first entry the message and the next prompt, before the next byte comes.
source "$(dirname "$0")/lib.sh"

FIFO="$E2E_DIR/fifo"
mkfifo "$FIFO"
MESSAGE='You did not enter a valid selection, please try again'

e2e_start 80 25
e2e_clear
e2e_type "clear; $KELM_BIN/kelm < $FIFO; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
exec 3>"$FIFO"  # kelm has the pipe open from here on, and nothing in it

e2e_wait_for '^Please enter your choice: \? *$' 5
[[ "$(e2e_row 1)" == "Enter one of the following:"* ]] || fail "row 1 is not the menu"
[[ "$(e2e_cursor)" == "28,9" ]] || fail "cursor at $(e2e_cursor), expected after the prompt"
[[ "$(e2e_tmux display -p -t t '#{cursor_flag}')" == 1 ]] || fail "the cursor is hidden"

printf '7\r' >&3
e2e_wait_for "^$MESSAGE" 5
e2e_wait_for '^Please enter your choice: \? *$' 5
[[ "$(e2e_cursor)" == "28,23" ]] || fail "cursor at $(e2e_cursor) after the first entry"

printf '6\r' >&3
exec 3>&-
e2e_wait_for 'KELM_STATUS=' 10
e2e_screen | grep -q 'KELM_STATUS=0' || fail "kelm did not end with status 0"
e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "1b 26 6c 32 61 31 4f 1b 28 73 30 70 31 36 2e 36 37 68 38 2e 35 76 30 54 0d 0a"
echo PASS
