#!/bin/bash
# The settings as a user writes them down once, in the configuration file
# ${XDG_CONFIG_HOME:-$HOME/.config}/kelm/config, with redirected runs: the
# interpreter prints where the file says, the environment counts over the
# file, a bad line ends the run with status 2 before drive C: is touched,
# kelm-command alone reads the same file; and where the job went when no
# setting names the printer; a configuration file that is not a file.
source "$(dirname "$0")/lib.sh"

SIX="1b 26 6c 32 61 31 4f 1b 28 73 30 70 31 36 2e 36 37 68 38 2e 35 76 30 54 0d 0a"
config="$XDG_CONFIG_HOME/kelm/config"
mkdir -p "${config%/*}"
printf '6\r' >"$E2E_DIR/in"
unset KELM_LPT1
# run [VAR=VALUE...]: one redirected run of kelm; the status in $status.
run() {
  status=0
  env "$@" setsid -w "$KELM_BIN/kelm" <"$E2E_DIR/in" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
}

# The file names the printer: the job goes there, nothing more is said.
printf '# the printer\n\nKELM_LPT1=dir:%s\n' "$E2E_DIR/jobs" >"$config"
run
[[ $status -eq 0 ]] || fail "status $status with the printer in the file: $(cat "$E2E_DIR/err")"
e2e_expect_bytes "$E2E_DIR/jobs/lpt1-0001.prn" "$SIX"
[[ ! -s "$E2E_DIR/err" ]] || fail "standard error with the printer in the file: $(cat "$E2E_DIR/err")"
cp "$E2E_DIR/out" "$E2E_DIR/out.chosen"

# The environment counts over the file.
run KELM_LPT1="$E2E_DIR/env.prn"
[[ $status -eq 0 ]] || fail "status $status with the printer in the environment"
e2e_expect_bytes "$E2E_DIR/env.prn" "$SIX"
[[ ! -e "$E2E_DIR/jobs/lpt1-0002.prn" ]] || fail "the file counted over the environment"

# kelm-command alone reads the file too, and hands a network printer that
# only the file names to kelm-command-net (nothing listens on port 1).
(cd "$E2E_DIR" && "$KELM_BIN/kelm-command" '/C copy c:\format.rpt lpt1:' </dev/null \
  >"$E2E_DIR/copy.out" 2>&1) ||
  fail "kelm-command alone did not copy to the file's printer: $(cat "$E2E_DIR/copy.out")"
e2e_expect_bytes "$E2E_DIR/jobs/lpt1-0002.prn" "$SIX"
echo 'KELM_LPT1=socket://127.0.0.1:1' >"$config"
(cd "$E2E_DIR" && "$KELM_BIN/kelm-command" '/C copy c:\format.rpt lpt1:' </dev/null \
  >"$E2E_DIR/copy.out" 2>&1) || true
grep -qi "refused" "$E2E_DIR/copy.out" ||
  fail "the file's socket:// did not reach kelm-command-net: $(cat "$E2E_DIR/copy.out")"
# The printer's reason is the host's: once on standard error, in the
# interpreter's own name, from kelm-command alone and from kelm; standard
# output holds the DOS dialogue alone.
refused="kelm-command: LPT1: socket://127.0.0.1:1: cannot connect to 127.0.0.1 port 1: connection refused; is it on, and is this its address?"
status=0
(cd "$E2E_DIR" && "$KELM_BIN/kelm-command" '/C copy c:\format.rpt lpt1:' </dev/null \
  >"$E2E_DIR/copy.out" 2>"$E2E_DIR/copy.err") || status=$?
[[ $status -eq 1 ]] || fail "kelm-command to a refusing printer: status $status"
[[ "$(cat "$E2E_DIR/copy.err")" == "$refused" ]] ||
  fail "kelm-command's standard error: [$(cat "$E2E_DIR/copy.err")]"
[[ "$(cat "$E2E_DIR/copy.out")" == $'Unable to write to lpt1: - Device not ready\r\n        0 file(s) copied\r' ]] ||
  fail "kelm-command's standard output: $(cat -A "$E2E_DIR/copy.out")"
run
[[ $status -eq 1 ]] || fail "kelm to a refusing printer: status $status"
[[ "$(cat "$E2E_DIR/err")" == "$refused" ]] || fail "kelm's standard error: [$(cat "$E2E_DIR/err")]"
[[ "$(tail -n 5 "$E2E_DIR/out")" == $'Now printing file...\r\n\r\nUnable to write to LPT1: - Device not ready\r\n        0 file(s) copied\r\nPrinting failed\r' ]] ||
  fail "kelm's standard output: $(cat -A "$E2E_DIR/out" | tail -5)"

# A bad line: status 2, the file and the line named, nothing on standard
# output and no drive C: made; an OSC sequence in it is shown escaped.
printf 'KELM_DOS_VERSION=5.00\nKELM_LTP1=null:\nKELM_LPT1=\033]0;pwned\007\n' >"$config"
run KELM_DRIVE_C= XDG_DATA_HOME="$E2E_DIR/fresh"
[[ $status -eq 2 ]] || fail "status $status with bad lines in the file"
[[ ! -s "$E2E_DIR/out" ]] || fail "standard output with bad lines in the file"
[[ ! -e "$E2E_DIR/fresh" ]] || fail "drive C: was made before the bad lines were told"
grep -q "^kelm: $config:2: \"KELM_LTP1=null:\" is not a setting" "$E2E_DIR/err" ||
  fail "line 2 is not named: $(cat -A "$E2E_DIR/err")"
grep -qF "kelm: $config:3: LPT1: KELM_LPT1=\"\\e]0;pwned\\x07\" is not a printer destination" \
  "$E2E_DIR/err" || fail "line 3 is not named escaped: $(cat -A "$E2E_DIR/err")"
! grep -q $'\033' "$E2E_DIR/err" || fail "an escape character reached standard error"
[[ $(wc -l <"$E2E_DIR/err") -eq 2 ]] || fail "not one line per bad line: $(cat "$E2E_DIR/err")"
# The same refusal from the environment is escaped too.
: >"$config"
run KELM_LPT1=$'\033]0;pwned\007'
[[ $status -eq 2 ]] || fail "status $status with an OSC sequence in KELM_LPT1"
! grep -q $'\033' "$E2E_DIR/err" || fail "KELM_LPT1's escape character reached standard error"
# So is a COMSPEC that leads nowhere, in the host's reason line.
run COMSPEC=$'C:\\\033]0;pwned\007.COM'
[[ $status -eq 3 ]] || fail "status $status with an OSC sequence in COMSPEC"
grep -qF 'COMSPEC=C:\\e]0;pwned\x07.COM' "$E2E_DIR/err" ||
  fail "COMSPEC is not named escaped: $(cat -A "$E2E_DIR/err")"
! grep -q $'\033' "$E2E_DIR/err" || fail "COMSPEC's escape character reached standard error"
# And a drive's folder in the host path of a program that is not there.
odd="$E2E_DIR/"$'\033]0;pwned\007'
mkdir "$odd"
run KELM_DRIVE_C="$odd" COMSPEC='C:\NOPE.COM'
[[ $status -eq 3 ]] || fail "status $status with COMSPEC missing on an oddly named drive"
grep -qF "COMSPEC=C:\NOPE.COM: $E2E_DIR/\e]0;pwned\x07/NOPE.COM: " "$E2E_DIR/err" ||
  fail "the drive's folder is not named escaped: $(cat -A "$E2E_DIR/err")"
! grep -q $'\033' "$E2E_DIR/err" || fail "the drive folder's escape character reached standard error"

# A configuration file that is no regular file, or too large, is refused at
# once, unread and unwaited for, by kelm and by kelm-command alone: a FIFO
# that nobody writes to, a device that never ends, a file of over 64 KB.
head -c 65537 /dev/zero | tr '\0' '#' >"$E2E_DIR/large"
mkfifo "$E2E_DIR/fifo"
for target in "$E2E_DIR/fifo" /dev/zero /dev/urandom "$E2E_DIR/large"; do
  why="not a regular file"
  [[ $target == "$E2E_DIR/large" ]] && why="larger than 64 KB"
  if [[ $target == /dev/* ]]; then
    rm -f "$config" && ln -s "$target" "$config"
  else
    rm -f "$config" && mv "$target" "$config"
  fi
  run KELM_DRIVE_C= XDG_DATA_HOME="$E2E_DIR/fresh"
  [[ $status -eq 2 ]] || fail "status $status with $target as the configuration file"
  [[ "$(cat "$E2E_DIR/err")" == "kelm: $config: cannot be read: $why" ]] ||
    fail "$target as the configuration file: $(cat "$E2E_DIR/err")"
  [[ ! -s "$E2E_DIR/out" && ! -e "$E2E_DIR/fresh" ]] ||
    fail "$target as the configuration file: the run went on"
  status=0
  "$KELM_BIN/kelm-command" '/C copy c:\format.rpt lpt1:' </dev/null >"$E2E_DIR/out" \
    2>"$E2E_DIR/err" || status=$?
  [[ $status -eq 2 && "$(cat "$E2E_DIR/err")" == "kelm-command: $config: cannot be read: $why" ]] ||
    fail "kelm-command with $target as the configuration file: status $status: $(cat "$E2E_DIR/err")"
  [[ $target == /dev/* ]] || mv "$config" "$target"
done
rm -f "$config"

# No setting names the printer: one line after the dialogue says where the
# job went; standard output is the same as with a printer chosen.
run
[[ $status -eq 0 ]] || fail "status $status on the default printer file"
e2e_expect_bytes "$XDG_DATA_HOME/kelm/lpt1.prn" "$SIX"
expected="kelm: the job went to $XDG_DATA_HOME/kelm/lpt1.prn; set KELM_LPT1 to choose a printer (kelm --help)"
[[ "$(cat "$E2E_DIR/err")" == "$expected" ]] ||
  fail "standard error on the default file is not the one line: $(cat "$E2E_DIR/err")"
cmp -s "$E2E_DIR/out" "$E2E_DIR/out.chosen" || fail "standard output differs on the default file"
# An empty KELM_LPT1 is no choice either; a failed job went nowhere.
run KELM_LPT1=
grep -qF "$expected" "$E2E_DIR/err" || fail "an empty KELM_LPT1 does not say where the job went"
rm "$XDG_DATA_HOME/kelm/lpt1.prn"
mkdir "$XDG_DATA_HOME/kelm/lpt1.prn"
run
[[ $status -eq 1 ]] || fail "status $status when the default file cannot be written: $(cat "$E2E_DIR/err")"
! grep -q "the job went to" "$E2E_DIR/err" || fail "a failed job is said to have gone to the file"
# An interpreter that kelm starts reads no configuration file of its own:
# kelm handed it the settings, and its path leads through the drive, whose
# content must not choose them. Here C:\COMMAND.COM is a copy of
# kelm-command in a drive folder named bin, beside a planted etc/kelm/config.
rm -f "$config"
mkdir -p "$E2E_DIR/planted/bin" "$E2E_DIR/planted/etc/kelm" "$E2E_DIR/own"
cp "$KELM_BIN/kelm-command" "$E2E_DIR/planted/bin/COMMAND.COM"
printf 'KELM_LPT1=dir:%s\n' "$E2E_DIR/planted-jobs" >"$E2E_DIR/planted/etc/kelm/config"
run KELM_DRIVE_C="$E2E_DIR/planted/bin" XDG_DATA_HOME="$E2E_DIR/own"
[[ $status -eq 0 ]] || fail "status $status with a planted configuration file: $(cat "$E2E_DIR/err")"
[[ ! -e "$E2E_DIR/planted-jobs" ]] || fail "a configuration file beside the drive chose the printer"
e2e_expect_bytes "$E2E_DIR/own/kelm/lpt1.prn" "$SIX"
echo PASS
