#!/bin/bash
# kelm-command used by itself: --help answers and ends without a prompt;
# at the prompt an unknown command is still refused; COPY CON ends at
# Ctrl-Z or the end of redirected input and leaves the commands after it to
# the prompt; at the terminal Ctrl-Z and F6 end the text (shown as ^Z) and
# Ctrl-C breaks the copy (^C), with nothing sent to the printer.
source "$(dirname "$0")/lib.sh"

command_bin="$KELM_BIN/kelm-command"

# --help: the usage and status 0, at once, with no prompt (standard input
# is a FIFO nobody writes to, which a prompt would wait on for ever).
mkfifo "$E2E_DIR/silent"
exec 3<>"$E2E_DIR/silent"
status=0
timeout 10 "$command_bin" --help <"$E2E_DIR/silent" >"$E2E_DIR/out" 2>&1 || status=$?
exec 3>&-
[[ $status -eq 0 ]] || fail "--help: status $status: $(cat "$E2E_DIR/out")"
for words in 'Usage: kelm-command' '/C COMMAND' 'COPY \[/A\|/B\|/V\] SOURCE DESTINATION' \
  'EXIT' 'Ctrl-Z \(F6\)' 'KELM_DRIVE_C' 'KELM_LPT1' 'KELM_KEEP_SETUP' 'KELM_DOS_VERSION'; do
  grep -Eq -- "$words" "$E2E_DIR/out" || fail "--help does not name /$words/: $(cat "$E2E_DIR/out")"
done
! grep -q '^C:\\>' "$E2E_DIR/out" || fail "--help opened the prompt"
[[ $(awk 'length($0) > 80' "$E2E_DIR/out" | wc -l) -eq 0 ]] || fail "--help is wider than 80"
[[ $(wc -l <"$E2E_DIR/out") -le 24 ]] || fail "--help is longer than a screen"

# Redirected input. run NAME INPUT WANT_PRINTED [OUTPUT_PATTERN]: the
# session's input in printf form, and the bytes the printer must hold.
run() {
  local name=$1 input=$2 want=$3 pattern=${4:-}
  rm -f "$E2E_DIR/lpt1.prn"
  # shellcheck disable=SC2059 # the input is written in printf form
  printf "$input" >"$E2E_DIR/in"
  status=0
  timeout 10 "$command_bin" <"$E2E_DIR/in" >"$E2E_DIR/out" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "$name: status $status: $(cat -A "$E2E_DIR/out")"
  # shellcheck disable=SC2059
  [[ "$(cat "$E2E_DIR/lpt1.prn" 2>/dev/null)" == "$(printf "$want")" ]] ||
    fail "$name: the printer holds [$(cat -A "$E2E_DIR/lpt1.prn" 2>/dev/null)]"
  if [[ -n "$pattern" ]]; then
    tr -d '\r' <"$E2E_DIR/out" | grep -Eq -- "$pattern" ||
      fail "$name: output does not match /$pattern/: $(cat -A "$E2E_DIR/out")"
  fi
}
run "an unknown command" 'frobnicate\rexit\r' '' '^C:\\>frobnicate$'
grep -q 'Bad command or file name' "$E2E_DIR/out" || fail "an unknown command was not refused"
run "Ctrl-Z ends the text; the commands after it run" \
  'copy con lpt1\rhello\r\032\rexit\rcopy con lpt1\rnot this\r' 'hello\r' '^C:\\>exit$'
grep -q 'not this' "$E2E_DIR/out" && fail "a command after EXIT ran"
run "the end of the input ends the text" 'copy con lpt1\rlast line' 'last line' \
  '1 file\(s\) copied'
# Where CON is the redirected input itself, the LF of the COPY line's own
# line end is no byte of the text, with Linux line ends and with CR LF.
run "Linux line ends: the text starts after the COPY line" \
  'copy con lpt1\nhello\n\032\nexit\n' 'hello\r\n' '^C:\\>exit$'
run "CR LF line ends: the text starts after the COPY line" \
  'copy con lpt1\r\nhello\r\n\032\r\nexit\r\n' 'hello\r\n' '^C:\\>exit$'

# At the terminal.
rm -f "$E2E_DIR/lpt1.prn"
e2e_start 80 25
e2e_type "clear; $command_bin; echo \"COMMAND_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for '^C:\\>' 10
e2e_type "copy con lpt1"
e2e_keys Enter
e2e_type "hello"
e2e_keys Enter
e2e_type "wor"
e2e_keys C-z Enter
e2e_wait_for '1 file\(s\) copied' 10
e2e_screen | grep -q '^wor\^Z$' || fail "Ctrl-Z is not shown as ^Z"
e2e_type "copy con lpt1"
e2e_keys Enter
e2e_type "abc"
e2e_keys F6 Enter
e2e_wait_for '^abc\^Z$' 10
e2e_wait_for 'C:\\>$' 10
e2e_type "copy con lpt1"
e2e_keys Enter
e2e_type "not printed"
e2e_keys Enter
e2e_type "x"
e2e_keys C-c
e2e_wait_for '^x\^C$' 10
e2e_type "exit"
e2e_keys Enter
e2e_wait_for 'COMMAND_STATUS=0' 10
[[ $(e2e_screen | grep -c 'file(s) copied') -eq 2 ]] || fail "the break counted a copy"
[[ "$(cat "$E2E_DIR/lpt1.prn")" == "$(printf 'hello\r\nworabc')" ]] ||
  fail "the printer holds [$(cat -A "$E2E_DIR/lpt1.prn")]"
# COPY onto any other name of its source is refused before the destination
# is made, and the source keeps its bytes: another spelling, a name folded
# to 8.3, a symbolic or hard link, a link to its folder, another drive on
# the same folder. Another file is copied.
onto=$E2E_DIR/onto
mkdir -p "$onto/SUB"
for destination in 'C:\.\A.TXT' 'C:\SUB\..\A.TXT' 'C:\A.TXTX' 'D:\A.TXT' 'C:\LINK.TXT' \
  'C:\HARD.TXT' 'C:\HERE\A.TXT' 'C:\B.TXT'; do
  rm -f "$onto/A.TXT" "$onto/B.TXT" "$onto/LINK.TXT" "$onto/HARD.TXT" "$onto/HERE"
  printf 'source\r\n' >"$onto/A.TXT"
  ln -s A.TXT "$onto/LINK.TXT"
  ln "$onto/A.TXT" "$onto/HARD.TXT"
  ln -s . "$onto/HERE"
  status=0
  KELM_DRIVE_C="$onto" KELM_DRIVE_D="$onto" "$command_bin" /C "COPY C:\\A.TXT $destination" \
    >"$E2E_DIR/out" 2>&1 || status=$?
  [[ "$(cat "$onto/A.TXT")" == "$(printf 'source\r\n')" ]] ||
    fail "COPY C:\\A.TXT $destination: the source holds [$(cat -A "$onto/A.TXT")]"
  if [[ $destination == 'C:\B.TXT' ]]; then
    [[ $status -eq 0 && "$(cat "$onto/B.TXT")" == "$(printf 'source\r\n')" ]] ||
      fail "COPY C:\\A.TXT C:\\B.TXT: status $status: $(cat -A "$E2E_DIR/out")"
    continue
  fi
  [[ $status -eq 1 ]] || fail "COPY C:\\A.TXT $destination: status $status"
  grep -q '^File cannot be copied onto itself' "$E2E_DIR/out" ||
    fail "COPY C:\\A.TXT $destination: $(cat -A "$E2E_DIR/out")"
done
echo PASS
