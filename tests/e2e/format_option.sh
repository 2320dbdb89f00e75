#!/bin/bash
# kelm --format N chooses format N without the menu: the same standard
# output, FORMAT.RPT, printer bytes and status as typing N and Enter, with
# standard input redirected (which is then not read) and in a terminal; a
# value other than 1 to 6 is refused with status 2 before drive C: is made.
source "$(dirname "$0")/lib.sh"

# run NAME [ARGUMENT...]: a redirected run of kelm printing to NAME.prn,
# standard input from $E2E_DIR/in; the status in $status, what kelm left of
# its standard input in NAME.rest.
run() {
  local name=$1
  shift
  status=0
  {
    KELM_LPT1="$E2E_DIR/$name.prn" "$KELM_BIN/kelm" "$@" >"$E2E_DIR/$name.out" \
      2>"$E2E_DIR/$name.err" || status=$?
    cat >"$E2E_DIR/$name.rest"
  } <"$E2E_DIR/in"
}

same() {
  cmp -s "$1" "$2" || fail "$3: $1 and $2 differ: $(cat -A "$1" | tail -3) / $(cat -A "$2" | tail -3)"
}

for n in 1 2 3 4 5 6; do
  printf '%s\r' "$n" >"$E2E_DIR/in"
  run typed
  [[ $status -eq 0 ]] || fail "typed $n: status $status: $(cat "$E2E_DIR/typed.err")"
  cp "$KELM_DRIVE_C/FORMAT.RPT" "$E2E_DIR/typed.rpt"
  # Standard input holds another choice, which is left unread.
  other=$((n % 6 + 1))
  printf '%s\r' "$other" >"$E2E_DIR/in"
  for form in "--format $n" "--format=$n"; do
    rm -f "$E2E_DIR/option.prn"
    # shellcheck disable=SC2086 # the form is one or two arguments
    run option $form
    [[ $status -eq 0 ]] || fail "$form: status $status: $(cat "$E2E_DIR/option.err")"
    same "$E2E_DIR/option.out" "$E2E_DIR/typed.out" "$form: standard output"
    same "$KELM_DRIVE_C/FORMAT.RPT" "$E2E_DIR/typed.rpt" "$form: FORMAT.RPT"
    same "$E2E_DIR/option.prn" "$E2E_DIR/typed.prn" "$form: the printer's bytes"
    same "$E2E_DIR/option.rest" "$E2E_DIR/in" "$form: what is left of standard input"
    [[ ! -s "$E2E_DIR/option.err" ]] || fail "$form: standard error: $(cat "$E2E_DIR/option.err")"
  done
  rm "$E2E_DIR/typed.prn"
done
# The arguments after it are the DOS command tail, as without it.
run option --format 2 /X
[[ $status -eq 0 ]] || fail "--format 2 /X: status $status"

# A value that is not a format: status 2, the accepted values named, nothing
# on standard output and no drive C: made.
printf '1\r' >"$E2E_DIR/in"
for form in "--format 0" "--format 7" "--format x" "--format 12" "--format=" "--format"; do
  status=0
  # shellcheck disable=SC2086
  env KELM_DRIVE_C= XDG_DATA_HOME="$E2E_DIR/fresh" "$KELM_BIN/kelm" $form <"$E2E_DIR/in" \
    >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
  [[ $status -eq 2 ]] || fail "$form: status $status"
  grep -q '^kelm: --format.*N one of 1 to 6' "$E2E_DIR/err" || fail "$form: $(cat "$E2E_DIR/err")"
  [[ ! -s "$E2E_DIR/out" ]] || fail "$form: standard output"
  [[ ! -e "$E2E_DIR/fresh" ]] || fail "$form: drive C: was made"
done
status=0
"$KELM_BIN/kelm" --format '' <"$E2E_DIR/in" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
[[ $status -eq 2 && ! -s "$E2E_DIR/out" ]] || fail "an empty --format: status $status"

# In a terminal the keys are typed ahead on the keyboard: the output file is
# the one that typing 3 and Enter gives.
e2e_start 80 25
e2e_type "clear; $KELM_BIN/kelm >$E2E_DIR/typed.out; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
for ((i = 0; i < 200; i++)); do
  grep -q 'Please enter your choice: ? ' "$E2E_DIR/typed.out" 2>/dev/null && break
  sleep 0.05
done
e2e_wait_at_rest
e2e_type "3"
e2e_keys Enter
e2e_wait_for 'KELM_STATUS=0' 10
e2e_clear
e2e_type "clear; $KELM_BIN/kelm --format 3 >$E2E_DIR/option.out; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'KELM_STATUS=0' 10
same "$E2E_DIR/option.out" "$E2E_DIR/typed.out" "--format 3 in a terminal: standard output"
# On the screen: the run ends as a typed one does.
e2e_clear
e2e_type "clear; $KELM_BIN/kelm --format 3; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'KELM_STATUS=0' 10
[[ "$(e2e_row 1)" == "Printing complete"* ]] || fail "row 1: [$(e2e_row 1)]"
echo PASS
