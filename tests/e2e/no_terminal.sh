#!/bin/bash
# kelm with no terminal at all (no controlling terminal, standard input and
# output redirected, as in CI) runs the whole dialogue from its input, with
# DOS line ends and with Linux ones (a LF alone reads as CR LF).
source "$(dirname "$0")/lib.sh"

SIX="1b 26 6c 32 61 31 4f 1b 28 73 30 70 31 36 2e 36 37 68 38 2e 35 76 30 54 0d 0a"
printf '7\r6\r' >"$E2E_DIR/in"
setsid -w "$KELM_BIN/kelm" <"$E2E_DIR/in" >"$E2E_DIR/out" 2>"$E2E_DIR/err"
status=$?
[[ $status -eq 0 ]] || fail "status $status: $(cat "$E2E_DIR/err")"
e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "$SIX"
e2e_expect_bytes "$KELM_LPT1" "$SIX"
grep -q $'You did not enter a valid selection, please try again\r$' "$E2E_DIR/out" ||
  fail "no message for the invalid entry"
tail -c 19 "$E2E_DIR/out" | grep -q $'^Printing complete\r$' || fail "output does not end with Printing complete"

# Linux line ends: from a file, and from a pipe as `echo 6 | kelm` gives it.
printf '7\n6\n' >"$E2E_DIR/in"
setsid -w "$KELM_BIN/kelm" <"$E2E_DIR/in" >"$E2E_DIR/out" 2>"$E2E_DIR/err" ||
  fail "status $? with LF line ends: $(cat "$E2E_DIR/err")"
grep -q $'You did not enter a valid selection, please try again\r$' "$E2E_DIR/out" ||
  fail "no message for the invalid entry with LF line ends"
grep -q $'^Please enter your choice: ? 6\r$' "$E2E_DIR/out" || fail "the entry 6 is not its own line"
e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "$SIX"
rm "$KELM_DRIVE_C/FORMAT.RPT"
echo 6 | setsid -w "$KELM_BIN/kelm" >"$E2E_DIR/out" 2>"$E2E_DIR/err" ||
  fail "status $? from echo 6 | kelm: $(cat "$E2E_DIR/err")"
e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "$SIX"
tail -c 19 "$E2E_DIR/out" | grep -q $'^Printing complete\r$' || fail "echo 6 | kelm did not print"

# Input that ends before a CR: the report, no pause, status 3.
printf '6' >"$E2E_DIR/in"
status=0
setsid -w "$KELM_BIN/kelm" <"$E2E_DIR/in" >"$E2E_DIR/out" 2>&1 || status=$?
[[ $status -eq 3 ]] || fail "status $status at the end of input"
grep -Eq $'^Input past end of file in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4}\r$' "$E2E_DIR/out" ||
  fail "no report: $(cat -A "$E2E_DIR/out" | tail -3)"
! grep -q 'Hit any key' "$E2E_DIR/out" || fail "paused with redirected input"
echo PASS
