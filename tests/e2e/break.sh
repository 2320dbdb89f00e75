#!/bin/bash
# A break at the prompt in a real terminal of 80 x 25. Ctrl-C after the
# digit 2 leaves the prompt row reading "Please enter your choice: ? 2*Break*",
# the next row "Hit any key to return to system"; a key ends kelm with status
# 4 (a break) and FORMAT.RPT, which held old contents, is left empty. Then a SIGINT sent
# from outside while kelm waits at the prompt is a Ctrl-Break key: "*Break*"
# right after the prompt, and the same end.
source "$(dirname "$0")/lib.sh"

PROMPT="Please enter your choice: ? "

# Waits until kelm shows the pause, checks the rows, presses a key and
# checks the end: status 4, FORMAT.RPT empty, the terminal given back.
expect_break_end() {
  local prompt_row=$1
  e2e_wait_for '^Hit any key to return to system' 10
  [[ "$(e2e_row 10)" == "$prompt_row" ]] || fail "row 10 is [$(e2e_row 10)], expected [$prompt_row]"
  [[ "$(e2e_row 11)" == "Hit any key to return to system" ]] || fail "row 11 is not the pause"
  for row in 12 13; do
    [[ -z "$(e2e_row "$row" | tr -d ' ')" ]] || fail "row $row is not empty"
  done
  # kelm waits for the key: no status once it is at rest.
  e2e_wait_at_rest
  e2e_screen | grep -q 'KELM_STATUS=' && fail "kelm ended before a key was pressed"
  e2e_type "x"
  e2e_wait_for 'KELM_STATUS=' 10
  e2e_screen | grep -q 'KELM_STATUS=4' || fail "kelm did not end with status 4"
  [[ -f "$KELM_DRIVE_C/FORMAT.RPT" ]] || fail "FORMAT.RPT is missing"
  [[ ! -s "$KELM_DRIVE_C/FORMAT.RPT" ]] || fail "FORMAT.RPT is not empty: $(od -c "$KELM_DRIVE_C/FORMAT.RPT")"
  # The key was read without echo and a line end followed it: the shell's
  # next output starts row 12.
  [[ "$(e2e_row 12 | sed 's/ *$//')" == "KELM_STATUS=4" ]] || fail "row 12 is [$(e2e_row 12)]"
  return 0
}

e2e_start 80 25

# --- Ctrl-C after the digit 2.
printf 'old contents of the setup file\r\n' >"$KELM_DRIVE_C/FORMAT.RPT"
e2e_run_kelm
e2e_wait_for 'Please enter your choice: \?' 10
e2e_type "2"
e2e_wait_for "Please enter your choice: \\? 2" 5
e2e_keys C-c
expect_break_end "${PROMPT}2*Break*"

# --- SIGINT from outside at the prompt: a Ctrl-Break key.
printf 'old contents again\r\n' >"$KELM_DRIVE_C/FORMAT.RPT"
e2e_run_kelm
e2e_wait_for 'Please enter your choice: \?' 10
pid=$(pgrep -n -x kelm -P "$(e2e_tmux display -p -t t '#{pane_pid}')") || fail "no kelm process"
kill -INT "$pid"
expect_break_end "${PROMPT}*Break*"

# The shell works normally afterwards: echo and line editing are back.
e2e_type "echo ab"; e2e_keys BSpace; e2e_type "c"; e2e_keys Enter
e2e_wait_for '^ac$' 5
echo "PASS"
