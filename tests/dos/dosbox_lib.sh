# Helpers for the tests that run the DOS build in DOSBox: one headless
# session per test, with the program folder as drive D: and each case's own
# folder mounted as C: in turn.
#
# Usage: source dosbox_lib.sh BUILD_DIR; dosbox_session D_FOLDER BATCH
set -euo pipefail

DOS_BUILD=${1:?usage: $0 BUILD_DIR}
DOS_BUILD=$(cd "$DOS_BUILD" && pwd)

skip() {
  echo "SKIP: $*"
  exit 77
}

command -v dosbox >/dev/null 2>&1 || skip "dosbox is not installed (apt-get install dosbox)"
[[ -f "$DOS_BUILD/dos/KELM.COM" && -f "$DOS_BUILD/dos/KELMCMD.COM" ]] ||
  skip "the DOS build was skipped (no 16-bit compiler support: apt-get install g++-multilib)"

DOS_WORK=$(mktemp -d)
# KELM_DOS_KEEP=1 keeps the session's folders for a look afterwards.
if [[ -z "${KELM_DOS_KEEP:-}" ]]; then trap 'rm -rf "$DOS_WORK"' EXIT; else echo "keeping $DOS_WORK"; fi
trap 'echo "FAIL: line $LINENO: [$BASH_COMMAND] exited $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Writes a DOS batch file: the arguments are its lines, each ended CR LF.
dos_batch() {
  local file=$1 line
  shift
  : >"$file"
  for line in "$@"; do printf '%s\r\n' "$line" >>"$file"; done
}

# STATUS.BAT FILE: writes the exit status of the last program (0 to 255)
# into FILE. DOSBox's shell does not expand %errorlevel%, so the status is
# found with IF ERRORLEVEL from the top.
dos_status_batch() {
  local file=$1 n lines=("@echo off")
  for ((n = 255; n >= 0; n--)); do lines+=("IF ERRORLEVEL $n GOTO L$n"); done
  for ((n = 255; n >= 0; n--)); do lines+=(":L$n" "echo $n> %1" "GOTO END"); done
  lines+=(":END")
  dos_batch "$file" "${lines[@]}"
}

# Runs D_FOLDER\BATCH (a batch file in D_FOLDER, which becomes D:) in one
# headless DOSBox session and waits for it to end.
dosbox_session() {
  local folder=$1 batch=$2 conf="$DOS_WORK/dosbox.conf"
  cat >"$conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount d "$folder"
d:
call $batch
exit
CONF
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 "${KELM_DOS_TIMEOUT:-120}" \
    dosbox -conf "$conf" -noconsole -exit >"$DOS_WORK/dosbox.log" 2>&1 ||
    fail "DOSBox did not end cleanly: $(tail -5 "$DOS_WORK/dosbox.log")"
}
