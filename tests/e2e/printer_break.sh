#!/bin/bash
# Ctrl-C at the console while the interpreter waits for a printer that takes
# no more bytes (a FIFO standing in for a device, held open and never read):
# the wait ends at once, the job is given up, the Retry question is answered
# by the break as Abort, and the copy fails with status 1.
source "$(dirname "$0")/lib.sh"

fifo="$E2E_DIR/lp0"
mkfifo "$fifo"
# A reader that never reads; ended by its pid with the test.
sleep 600 <>"$fifo" &
reader=$!
trap 'kill "$reader" 2>/dev/null || true; e2e_cleanup' EXIT
head -c 1048576 /dev/zero >"$KELM_DRIVE_C/BIG.TXT"

e2e_start 100 25
e2e_type "clear; KELM_LPT1=$fifo $KELM_BIN/kelm-command '/C COPY C:\\BIG.TXT LPT1:'; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
sleep 0.5
e2e_screen | grep -q 'KELM_STATUS=' && fail "the copy did not wait for the printer"
e2e_keys C-c
e2e_wait_for 'KELM_STATUS=' 2
e2e_screen | grep -q '^Unable to write to LPT1: - General failure' || fail "no interpreter message"
e2e_screen | tr -d '\n' | grep -q "LPT1: $fifo: stopped at the console (Ctrl-C); the job was broken off" ||
  fail "the account does not say that the job was stopped"
e2e_screen | grep -q '^Retry or Abort (R/A)? A' || fail "the break did not answer Abort"
e2e_screen | grep -q '0 file(s) copied' || fail "no 0 file(s) copied"
e2e_screen | grep -q 'KELM_STATUS=1' || fail "status not 1"
echo PASS
