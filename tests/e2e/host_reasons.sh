#!/bin/bash
# Reports that the host caused, through runs of the real kelm with standard
# input and output redirected to files: a drive folder that the host does not
# let kelm read or write, and a FORMAT.RPT that is a link leading out of the
# drive. Each ends with status 3 and its report on standard output, and one
# line on standard error naming the setting or the path and the host's reason,
# and the configuration file's line when the setting came from there.
# Root is not refused by permission bits: as root, the runs that need them are
# made as the user nobody (setpriv), with the test's folder open to it.
source "$(dirname "$0")/lib.sh"
# The folders taken away are given back first, so that all of them go.
trap 'chmod -R u+rwx "$E2E_DIR" 2>/dev/null; e2e_cleanup' EXIT

REPORT='^Path/File access error in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4}$'

# As whom the runs that meet permission bits are made.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  command -v setpriv >/dev/null || {
    echo "SKIP: running as root, and no setpriv to drop to nobody"
    exit 77
  }
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$E2E_DIR"
fi

# check WHAT DRIVE ERR [COMMAND...]: runs kelm (after COMMAND, when given) on
# drive C: DRIVE with input 1, and checks the report and that standard error
# is exactly ERR; with DRIVE "" KELM_DRIVE_C is unset, for the file to set.
check() {
  local what=$1 drive=$2 want_err=$3
  shift 3
  local status=0 setting=(KELM_DRIVE_C="$drive")
  [[ -n $drive ]] || setting=(-u KELM_DRIVE_C)
  printf '1\r' | env "${setting[@]}" "$@" "$KELM_BIN/kelm" >"$E2E_DIR/out" \
    2>"$E2E_DIR/err" || status=$?
  [[ $status -eq 3 ]] || fail "$what: status $status, expected 3: $(cat "$E2E_DIR/err")"
  tr -d '\r' <"$E2E_DIR/out" | grep -Eq -- "$REPORT" ||
    fail "$what: output $(cat -A "$E2E_DIR/out" | tail -2)"
  [[ "$(cat "$E2E_DIR/err")" == "$want_err" ]] ||
    fail "$what: standard error [$(cat "$E2E_DIR/err")], expected [$want_err]"
}

shut="$E2E_DIR/shut"
mkdir -m 000 "$shut"
check "a drive folder with mode 000" "$shut" "kelm: KELM_DRIVE_C=$shut: Permission denied" \
  "${as_user[@]}"

read_only="$E2E_DIR/read_only"
mkdir "$read_only"
# Its interpreter is linked there already, as kelm links it on a first run.
ln -s "$KELM_BIN/kelm-command" "$read_only/COMMAND.COM"
chmod 555 "$read_only"
check "a drive folder without write permission" "$read_only" \
  "kelm: C:\\FORMAT.RPT ($read_only/FORMAT.RPT): Permission denied; KELM_DRIVE_C=$read_only" \
  "${as_user[@]}"

# The same folders named in the configuration file, ~/ for the home folder:
# the file and the line of the setting are named too.
config="$XDG_CONFIG_HOME/kelm/config"
mkdir -p "${config%/*}"
chmod 755 "$XDG_CONFIG_HOME" "${config%/*}"
printf '# drives\nKELM_DRIVE_C=~/missing\n' >"$config"
REPORT='^Disk not ready in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4}$' check \
  "a missing drive folder from the file" "" \
  "kelm: KELM_DRIVE_C=$E2E_DIR/missing (from $config:2): No such file or directory" HOME="$E2E_DIR"
[[ ! -e "$E2E_DIR/missing" ]] || fail "a drive folder that a setting names was made"
printf 'KELM_DRIVE_C=~/read_only\n' >"$config"
REPORT='^Path/File access error in module KELM     at address [0-9A-F]{4}:[0-9A-F]{4}$' check \
  "a drive folder without write permission from the file" "" \
  "kelm: C:\\FORMAT.RPT ($read_only/FORMAT.RPT): Permission denied; KELM_DRIVE_C=$read_only (from $config:1)" \
  HOME="$E2E_DIR" "${as_user[@]}"
rm "$config"

linked="$E2E_DIR/linked"
mkdir "$linked"
echo outside >"$E2E_DIR/outside.txt"
ln -s "$E2E_DIR/outside.txt" "$linked/FORMAT.RPT"
check "a FORMAT.RPT link out of the drive" "$linked" \
  "kelm: C:\\FORMAT.RPT ($linked/FORMAT.RPT): a link that leads outside KELM_DRIVE_C=$linked"
[[ "$(cat "$E2E_DIR/outside.txt")" == outside ]] || fail "the file outside was written"
echo PASS
