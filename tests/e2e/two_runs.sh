#!/bin/bash
# Two runs of the real kelm on one drive, the first waiting at its menu while
# its C:\FORMAT.RPT is removed, renamed, or replaced by a file, a link or a
# folder. The second run is refused whatever the name leads to then, and the
# first prints its own choice or fails: no job ever holds another run's.
source "$(dirname "$0")/lib.sh"

# shellcheck disable=SC2034 # the arrangements use it, through eval
LINE_ONE=$'\e&l2a0O\e(s0p10H\r\n'
LINE_SIX=$'\e&l2a1O\e(s0p16.67h8.5v0T\r\n'

# start_first WHAT: makes the case's folder $run (drive C: and the printer
# file), starts the first run with its input from a FIFO on descriptor 3,
# and waits until it shows its menu; $first is its pid.
start_first() {
  run="$E2E_DIR/$1"
  mkdir -p "$run/c"
  export KELM_DRIVE_C="$run/c" KELM_LPT1="$run/lpt1.prn"
  mkfifo "$run/first.in"
  # Held open for reading and writing, so that neither end waits for the other.
  exec 3<>"$run/first.in"
  "$KELM_BIN/kelm" <"$run/first.in" >"$run/first.out" 2>"$run/first.err" &
  first=$!
  local i
  for ((i = 0; i < 400; i++)); do
    grep -q 'Please enter your choice' "$run/first.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q 'Please enter your choice' "$run/first.out" || fail "$1: the first run shows no menu"
}

# check WHAT OUTCOME ARRANGE: the first run waits at its menu, ARRANGE (a
# command run in the drive's folder) changes the folder, a second run asks
# for format 1, then the first is given 6. OUTCOME is "printed" (status 0,
# the printer has format 6 alone) or "failed" (status 1, nothing printed).
check() {
  local what=$1 outcome=$2 arrange=$3
  local run first
  start_first "$what"

  (cd "$run/c" && eval "$arrange")

  local status=0
  printf '1\r' | "$KELM_BIN/kelm" >"$run/second.out" 2>"$run/second.err" || status=$?
  [[ $status -eq 3 ]] || fail "$what: the second run ended $status, not refused"
  grep -q "^kelm: C:\\\\FORMAT.RPT (.*) is in use by another process (pid $first)\$" \
    "$run/second.err" || fail "$what: second run's reason: $(cat "$run/second.err")"

  printf '6\r' >&3
  exec 3>&-
  status=0
  wait "$first" || status=$?
  local printed=""
  [[ -e "$run/lpt1.prn" ]] && printed=$(cat -v "$run/lpt1.prn")
  case $outcome in
    printed)
      [[ $status -eq 0 ]] || fail "$what: the first run ended $status: $(cat "$run/first.err")"
      [[ "$printed" == "$(printf '%s' "$LINE_SIX" | cat -v)" ]] ||
        fail "$what: the printer has [$printed], not the first run's format 6"
      tr -d '\r' <"$run/first.out" | grep -q '^Printing complete$' ||
        fail "$what: no 'Printing complete'"
      ;;
    failed)
      [[ $status -eq 1 ]] || fail "$what: the first run ended $status, expected 1 [$printed]"
      [[ -z "$printed" ]] || fail "$what: the printer has [$printed]"
      tr -d '\r' <"$run/first.out" | grep -q '^Printing failed$' ||
        fail "$what: no 'Printing failed'"
      ;;
  esac
}

check untouched printed ':'
check removed failed 'rm FORMAT.RPT'
check renamed failed 'mv FORMAT.RPT OLD.RPT'
# Another process (no kelm) writes a new file by the name: not the first
# run's, which it would otherwise copy.
check "replaced by a file" failed "rm FORMAT.RPT && printf '%s' \"\$LINE_ONE\" >FORMAT.RPT"
check "replaced by a link" failed "printf '%s' \"\$LINE_ONE\" >OTHER.RPT && rm FORMAT.RPT &&
  ln -s OTHER.RPT FORMAT.RPT"
check "replaced by a folder" failed 'rm FORMAT.RPT && mkdir FORMAT.RPT'
# A link to the first run's own file, renamed: its own choice is printed.
check "renamed and linked back" printed 'mv FORMAT.RPT OLD.RPT && ln -s OLD.RPT FORMAT.RPT'

# check_folder WHAT ARRANGE: the first run waits at its menu, ARRANGE (run
# in the folder that holds the drive's) puts another folder in the drive's
# place, a second run prints format 6 there, then the first is given 2. The
# first run's interpreter finds no file of its run in the new folder: it
# fails, and the printer has the second run's job alone.
check_folder() {
  local what=$1 arrange=$2
  local run first
  start_first "$what"

  (cd "$run" && eval "$arrange")

  local status=0
  printf '6\r' | "$KELM_BIN/kelm" >"$run/second.out" 2>"$run/second.err" || status=$?
  [[ $status -eq 0 ]] || fail "$what: the second run ended $status: $(cat "$run/second.err")"

  printf '2\r' >&3
  exec 3>&-
  status=0
  wait "$first" || status=$?
  local printed
  printed=$(cat -v "$run/lpt1.prn")
  [[ $status -eq 1 ]] || fail "$what: the first run ended $status, expected 1 [$printed]"
  [[ "$printed" == "$(printf '%s' "$LINE_SIX" | cat -v)" ]] ||
    fail "$what: the printer has [$printed], not the second run's job alone"
  tr -d '\r' <"$run/first.out" | grep -q '^Printing failed$' || fail "$what: no 'Printing failed'"
  grep -q "^kelm-command: KELM_DRIVE_C=.*: not the folder that was the drive when this run first used it" \
    "$run/first.err" || fail "$what: the interpreter's reason: $(cat "$run/first.err")"
}

check_folder "folder moved away" 'mv c c.old && mkdir c'
check_folder "folder removed" 'rm -r c && mkdir c'

# A printer file that is the run's own C:\FORMAT.RPT, by its name or a hard
# link, is refused at once: its job would wait for the run's own lock. (The
# bound only ends the test should it wait.)
printer_is_setup_file() {
  local what=$1 printer=$2
  local status=0
  printf '1\r' | KELM_LPT1="$printer" timeout 60 "$KELM_BIN/kelm" >"$E2E_DIR/own.out" \
    2>"$E2E_DIR/own.err" || status=$?
  [[ $status -eq 1 ]] || fail "$what: kelm ended $status, expected 1"
  tr -d '\r' <"$E2E_DIR/own.out" | grep -q '^Printing failed$' || fail "$what: no 'Printing failed'"
  grep -q "^kelm-command: LPT1: .*: a file that this run holds" "$E2E_DIR/own.err" ||
    fail "$what: no reason: $(cat "$E2E_DIR/own.err")"
}
mkdir -p "$E2E_DIR/own"
export KELM_DRIVE_C="$E2E_DIR/own"
printer_is_setup_file "the setup file" "$KELM_DRIVE_C/FORMAT.RPT"
ln "$KELM_DRIVE_C/FORMAT.RPT" "$E2E_DIR/own.prn"
printer_is_setup_file "a hard link of it" "$E2E_DIR/own.prn"

# The first run's interpreter, refused a file that is not its run's, says why.
grep -q "c:\\\\format.rpt (.*) is in use by another process (pid [0-9]*): the file there now is not the one it wrote" \
  "$E2E_DIR/replaced by a link/first.err" ||
  fail "the interpreter's reason: $(cat "$E2E_DIR/replaced by a link/first.err")"
echo PASS
