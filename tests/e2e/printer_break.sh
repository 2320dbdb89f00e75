#!/bin/bash
# Ctrl-C at the console while the interpreter waits for a printer that takes
# no more bytes (a FIFO standing in for a device, held open and never read):
# keys typed in the wait cost it nothing, the Ctrl-C typed after them ends
# the wait at once, the job is given up, the Retry question is answered by
# the break as Abort, and the copy fails with status 1.
source "$(dirname "$0")/lib.sh"

fifo="$E2E_DIR/lp0"
mkfifo "$fifo"
# A reader that never reads; ended by its pid with the test.
sleep 600 <>"$fifo" &
reader=$!
trap 'kill "$reader" 2>/dev/null || true; e2e_cleanup' EXIT
head -c 1048576 /dev/zero >"$KELM_DRIVE_C/BIG.TXT"

cat >"$E2E_DIR/copy.sh" <<EOS
echo \$\$ >"$E2E_DIR/pid"
exec "$KELM_BIN/kelm-command" '/C COPY C:\BIG.TXT LPT1:'
EOS
# The processor time of the interpreter so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$(cat "$E2E_DIR/pid")/stat"; }

e2e_start 100 25
e2e_type "clear; KELM_LPT1=$fifo bash $E2E_DIR/copy.sh; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_at_rest
e2e_screen | grep -q 'KELM_STATUS=' && fail "the copy did not wait for the printer"
# Keys typed during the wait, then a second in which to count the CPU time
# the wait takes (a window of the measure, not a wait for an event).
before=$(cpu_ticks)
e2e_type "x"
e2e_wait_at_rest
e2e_type "y"
e2e_wait_at_rest
sleep 1
(($(cpu_ticks) - before < 20)) || fail "the wait spins on the keys typed: $(($(cpu_ticks) - before)) ticks"
e2e_keys C-c
e2e_wait_for 'KELM_STATUS=' 2
e2e_screen | grep -q '^Unable to write to LPT1: - General failure' || fail "no interpreter message"
e2e_screen | tr -d '\n' | grep -q "LPT1: $fifo: stopped at the console (Ctrl-C); the job was broken off" ||
  fail "the account does not say that the job was stopped"
e2e_screen | grep -q '^Retry or Abort (R/A)? A' || fail "the break did not answer Abort"
e2e_screen | grep -q '0 file(s) copied' || fail "no 0 file(s) copied"
e2e_screen | grep -q 'KELM_STATUS=1' || fail "status not 1"
echo PASS
