#!/bin/bash
# The exit status table, through runs of the real kelm with standard input
# and output redirected to files: each status and the output that goes with
# it. (A low-level failure, 255, cannot be brought about on the host; the
# simulated PC's tests cover it.)
source "$(dirname "$0")/lib.sh"

# check WHAT STATUS INPUT PATTERN [VAR=VALUE...]: runs kelm with INPUT (printf
# form) and the settings, and checks the status and that the output matches
# the extended regular expression PATTERN ("" for no output at all).
check() {
  local what=$1 want=$2 input=$3 pattern=$4
  shift 4
  # shellcheck disable=SC2059 # the input is written in printf form
  printf "$input" >"$E2E_DIR/in"
  local status=0
  env "$@" "$KELM_BIN/kelm" <"$E2E_DIR/in" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
  [[ $status -eq $want ]] || fail "$what: status $status, expected $want: $(cat "$E2E_DIR/err")"
  if [[ -z "$pattern" ]]; then
    [[ ! -s "$E2E_DIR/out" ]] || fail "$what: output $(cat -A "$E2E_DIR/out" | tail -3)"
  else
    tr -d '\r' <"$E2E_DIR/out" | grep -Eq -- "$pattern" ||
      fail "$what: output does not match /$pattern/: $(cat -A "$E2E_DIR/out" | tail -3)"
  fi
}

check "the copy completed" 0 '6\r' '^Printing complete$'
check "the copy failed" 1 '6\r' '^Printing failed$' KELM_LPT1=socket://127.0.0.1:1
check "a setting refused before the start" 2 '6\r' '' KELM_DOS_VERSION=five
[[ -s "$E2E_DIR/err" ]] || fail "a refused setting: no reason on standard error"
check "a fatal error report" 3 '6' '^Input past end of file in module KELM     at address '
check "a start-up failure" 3 '6\r' '^Requires DOS 2\.10 or later$' KELM_DOS_VERSION=2.00
check "the operator's break" 4 '2\003' 'choice: \? \*Break\*$'
check "DOS 1: no status" 0 '6\r' '' KELM_DOS_VERSION=1.00

# Ended by a signal: 128 + N. kelm waits for input that does not come.
mkfifo "$E2E_DIR/fifo"
"$KELM_BIN/kelm" <"$E2E_DIR/fifo" >"$E2E_DIR/out" 2>&1 &
pid=$!
exec 3>"$E2E_DIR/fifo"
for ((i = 0; i < 100; i++)); do
  grep -q 'Please enter your choice' "$E2E_DIR/out" 2>/dev/null && break
  sleep 0.05
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
exec 3>&-
[[ $status -eq 143 ]] || fail "SIGTERM: status $status, expected 143"
echo PASS
