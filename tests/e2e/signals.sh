#!/bin/bash
# Signals from outside while kelm waits at the prompt: SIGTERM ends it with
# the terminal given back, SIGINT is a Ctrl-Break key, SIGTSTP and fg bring
# the prompt back with the typed text intact.
source "$(dirname "$0")/lib.sh"

PIDFILE="$E2E_DIR/pid"
start_kelm() {
  rm -f "$PIDFILE"
  e2e_clear
  e2e_type "clear; bash -c 'echo \$\$ >$PIDFILE; exec $KELM_BIN/kelm'; echo \"KELM_STATUS=\$?\""
  e2e_keys Enter
  e2e_wait_for 'Please enter your choice: \?' 10
}
kelm_pid() { cat "$PIDFILE"; }

e2e_start 80 25

# SIGTERM: status 128 + 15, the terminal cooked and echoing again.
start_kelm
e2e_type "4"
kill -TERM "$(kelm_pid)"
e2e_wait_for 'KELM_STATUS=143' 5
e2e_type "stty -a > $E2E_DIR/stty.txt; echo STTY_DONE"; e2e_keys Enter
e2e_wait_for '^STTY_DONE' 5
for mode in icanon echo; do
  tr ' ' '\n' <"$E2E_DIR/stty.txt" | grep -qx -- "$mode" || fail "terminal left without $mode"
done
[[ -e "$KELM_DRIVE_C/FORMAT.RPT" && ! -s "$KELM_DRIVE_C/FORMAT.RPT" ]] ||
  fail "the setup file was not closed empty"

# SIGINT: the break report at the typed text, then the pause.
start_kelm
e2e_type "2"
e2e_wait_for 'Please enter your choice: \? 2 *$' 5
kill -INT "$(kelm_pid)"
e2e_wait_for 'Please enter your choice: \? 2\*Break\*' 5
e2e_wait_for 'Hit any key to return to system' 5
e2e_past_pause_delay
e2e_type "x"
e2e_wait_for 'KELM_STATUS=4' 5

# SIGTSTP, then fg: the prompt and the typed text are back.
start_kelm
e2e_type "12"
e2e_wait_for 'Please enter your choice: \? 12 *$' 5
kill -TSTP "$(kelm_pid)"
e2e_wait_for 'Stopped' 5
e2e_type "fg"; e2e_keys Enter
e2e_wait_for 'Please enter your choice: \? 12' 5
e2e_keys BSpace; e2e_keys Enter
# (A stopped job leaves the rest of the shell's command list behind.)
e2e_wait_for '^Printing complete' 10
[[ "$(od -An -tx1 "$KELM_DRIVE_C/FORMAT.RPT" | tr -d ' \n')" == "1b266c3261304f1b28733070313048"0d0a ]] ||
  fail "after fg the entry was not 1"
echo PASS
