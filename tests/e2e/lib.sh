# Helpers for end-to-end tests of the real binaries in a detached tmux
# server of its own: a pane of a fixed size running an interactive shell,
# keys sent as a person types them, the screen read back with capture-pane.
#
# Usage: source lib.sh; e2e_start COLS ROWS; ...; e2e_finish
set -euo pipefail

: "${KELM_BIN:?KELM_BIN must name the build directory}"
E2E_DIR=$(mktemp -d)
# The server's socket lies in the test's own folder, so nothing of it stays.
E2E_SOCKET="$E2E_DIR/tmux.socket"
export KELM_DRIVE_C="$E2E_DIR/drive_c"
export KELM_LPT1="$E2E_DIR/lpt1.prn"
export XDG_DATA_HOME="$E2E_DIR/data"
export XDG_STATE_HOME="$E2E_DIR/state"
# The user's own configuration file is not read (a build tree reads no
# system one).
export XDG_CONFIG_HOME="$E2E_DIR/config"
mkdir -p "$KELM_DRIVE_C"

e2e_tmux() { tmux -S "$E2E_SOCKET" -f /dev/null "$@"; }

e2e_cleanup() {
  e2e_tmux kill-server >/dev/null 2>&1 || true
  rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT
# A command that fails outside a check ends the test under set -e: say which.
trap 'echo "FAIL: line $LINENO: [$BASH_COMMAND] exited $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  e2e_tmux capture-pane -p -N -t t >&2 2>/dev/null || true
  exit 1
}

# Starts a shell in a pane of COLS x ROWS with the test's environment.
e2e_start() {
  local cols=$1 rows=$2
  e2e_tmux new-session -d -s t -x "$cols" -y "$rows" \
    -e TERM=xterm-256color -e LANG=C.UTF-8 \
    -e KELM_DRIVE_C="$KELM_DRIVE_C" -e KELM_LPT1="$KELM_LPT1" \
    -e XDG_DATA_HOME="$XDG_DATA_HOME" -e XDG_STATE_HOME="$XDG_STATE_HOME" \
    -e XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
    -e PS1='$ ' "env -u HISTFILE bash --norc --noprofile"
  e2e_tmux set-option -g window-size manual >/dev/null
  e2e_tmux set-option -g remain-on-exit on >/dev/null
  e2e_wait_for '[$#] $' 5
}

# The screen as text, one line per row, trailing blanks kept.
e2e_screen() { e2e_tmux capture-pane -p -N -t t; }
# Row N (1-based) of the screen.
e2e_row() { e2e_screen | sed -n "${1}p"; }
# Waits until the screen matches the extended regular expression.
e2e_wait_for() {
  local pattern=$1 seconds=${2:-10} i
  for ((i = 0; i < seconds * 20; i++)); do
    if e2e_screen | grep -Eq -- "$pattern"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for /$pattern/"
}
e2e_keys() { e2e_tmux send-keys -t t "$@"; }
e2e_type() { e2e_tmux send-keys -t t -l -- "$1"; }
# The processes below PID: its children, theirs, and so on.
e2e_descendants() {
  local child
  for child in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do
    echo "$child"
    e2e_descendants "$child"
  done
}
# Whether process PID is asleep in a wait that is not a timed sleep: it has
# done all it can until something reaches it (a key, a printer, a child).
e2e_at_rest() {
  local stat wchan
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ "${stat##*\) }" == S* ]] || return 1
  wchan=$(cat "/proc/$1/wchan" 2>/dev/null) || return 1
  [[ "$wchan" != *nanosleep* ]]
}
# Waits until every process that the pane's shell runs is at rest.
e2e_wait_at_rest() {
  local seconds=${1:-10} shell pids pid i rest
  shell=$(e2e_tmux display -p -t t '#{pane_pid}')
  for ((i = 0; i < seconds * 100; i++)); do
    pids=$(e2e_descendants "$shell")
    rest=0
    if [[ -n "$pids" ]]; then
      rest=1
      for pid in $pids; do
        e2e_at_rest "$pid" || {
          rest=0
          break
        }
      done
    fi
    ((rest)) && return 0
    sleep 0.01
  done
  fail "the run did not come to rest"
}
# The pause after a report shows "Hit any key to return to system" before
# its short delay and discards what was typed during it: a key for the
# pause is typed after this, which waits until the delay is over and kelm
# waits for the key.
e2e_past_pause_delay() { e2e_wait_at_rest 10; }
e2e_cursor() { e2e_tmux display -p -t t '#{cursor_x},#{cursor_y}'; }

# Clears the pane through its shell and waits until only the prompt is left,
# so that a wait that follows cannot match what an earlier run left there.
e2e_clear() {
  local i
  e2e_type clear
  e2e_keys Enter
  for ((i = 0; i < 200; i++)); do
    if [[ "$(e2e_screen | sed 's/ *$//' | grep -c .)" == 1 &&
      "$(e2e_row 1)" =~ [\$#]\ *$ ]]; then return 0; fi
    sleep 0.05
  done
  fail "the pane was not cleared"
}

# Runs kelm in the pane's shell on a cleared pane and prints its exit status
# when it ends.
e2e_run_kelm() {
  e2e_clear
  e2e_type "clear; $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
  e2e_keys Enter
}

e2e_expect_bytes() {
  local file=$1 want=$2 got
  got=$(od -An -tx1 -v "$file" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  [[ "$got" == "$want" ]] || fail "$file holds [$got], expected [$want]"
}
