#!/bin/bash
# The command hand-off with the real binaries: the DOS version setting, an
# interpreter that records what it is given, and one that does not exist.
source "$(dirname "$0")/lib.sh"

# Standard input from files, not pipes: a kelm that ends without reading
# would otherwise make the writer fail with SIGPIPE now and then.
printf '1\r' >"$E2E_DIR/in1"
printf '2\r' >"$E2E_DIR/in2"

# DOS 2.00: the start-up message and nothing else of the utility.
status=0
KELM_DOS_VERSION=2.00 "$KELM_BIN/kelm" <"$E2E_DIR/in1" >"$E2E_DIR/out" || status=$?
out=$(od -An -c "$E2E_DIR/out" | tr -s ' \n' ' ')
[[ "$out" == " \r \n R e q u i r e s D O S 2 . 1 0 o r l a t e r \r \n " ]] ||
  fail "DOS 2.00 gave [$out]"
[[ $status -eq 3 ]] || fail "status $status after the start-up message"
[[ ! -e "$KELM_DRIVE_C/FORMAT.RPT" ]] || fail "DOS 2.00 created the setup file"

# An interpreter that records its arguments and environment, then holds on
# until the test lets it end, so that a kelm that does not wait is seen
# ending first.
mkfifo "$E2E_DIR/go"
cat >"$KELM_DRIVE_C/REC.COM" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$#" "\$@" >"$E2E_DIR/args"
env >"$E2E_DIR/env.part"
mv "$E2E_DIR/env.part" "$E2E_DIR/env"
read -r go <"$E2E_DIR/go"
echo done >"$E2E_DIR/done"
exit 3
SCRIPT
chmod +x "$KELM_DRIVE_C/REC.COM"
COMSPEC='C:\REC.COM' KELM_MARK=seen "$KELM_BIN/kelm" <"$E2E_DIR/in2" >"$E2E_DIR/out" &
kelm=$!
for ((i = 0; i < 1000; i++)); do
  [[ -e "$E2E_DIR/env" ]] && break
  sleep 0.01
done
[[ -e "$E2E_DIR/env" ]] || fail "the interpreter did not run"
state=$(cat "/proc/$kelm/stat")
[[ "${state##*\) }" != Z* ]] || fail "kelm did not wait for its interpreter"
echo go >"$E2E_DIR/go"
status=0
wait "$kelm" || status=$?
# The interpreter's status 3 is a failed print: never reported as complete.
[[ $status -eq 1 ]] || fail "status $status with an interpreter that failed"
[[ -e "$E2E_DIR/done" ]] || fail "kelm did not wait for its interpreter"
[[ "$(cat "$E2E_DIR/args")" == $'1\n/C Copy c:\\format.rpt LPT1:' ]] ||
  fail "the interpreter got [$(cat "$E2E_DIR/args")]"
grep -qx 'KELM_MARK=seen' "$E2E_DIR/env" || fail "the interpreter did not get the environment"
grep -qx 'COMSPEC=C:\\REC.COM' "$E2E_DIR/env" || fail "COMSPEC missing in the child"
grep -q $'^Printing failed\r$' "$E2E_DIR/out" || fail "no Printing failed"
! grep -q 'Printing complete' "$E2E_DIR/out" || fail "a failed print reported as complete"

# An interpreter that does not exist: the report after two empty rows, status
# 3, and on standard error the setting and the host's reason.
e2e_start 80 25
e2e_type "clear; COMSPEC='C:\\NONE.COM' $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'Please enter your choice: \?' 10
e2e_type "3"; e2e_keys Enter
e2e_wait_for 'Hit any key to return to system' 10
[[ "$(e2e_row 11)" == "Now printing file..."* ]] || fail "row 11: [$(e2e_row 11)]"
[[ -z "$(e2e_row 12 | tr -d ' ')" && -z "$(e2e_row 13 | tr -d ' ')" ]] || fail "rows 12, 13 not empty"
e2e_row 14 | grep -Eq '^Illegal function call in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4}' ||
  fail "row 14: [$(e2e_row 14)]"
e2e_past_pause_delay
e2e_type "x"
e2e_wait_for 'KELM_STATUS=3' 5
# The host's reason follows on standard error, after the pause, as one line
# (wrapped by the terminal) just above the status.
reason="kelm: COMSPEC=C:\NONE.COM: $KELM_DRIVE_C/NONE.COM: No such file or directory"
e2e_tmux capture-pane -p -J -t t | sed 's/ *$//' | grep -A1 -xF -- "$reason" | tail -1 |
  grep -qx 'KELM_STATUS=3' || fail "no reason line before the status"
[[ "$(e2e_row 16 | sed 's/ *$//')" == "Hit any key to return to system" ]] || fail "row 16: [$(e2e_row 16)]"
echo PASS
