#!/bin/bash
# Ten invalid entries in a row in real terminals of 80 x 25 and 120 x 40:
# the text area of rows 1 to R-1 scrolls, the bottom row stays blank, the
# prompt row is row R-1 with the cursor after "? ", and the tenth entry's
# row, its message and the menu lines stand where the 14 rows of each
# attempt put them. A valid entry then ends the run normally.
source "$(dirname "$0")/lib.sh"

PROMPT='Please enter your choice: ?'
PROMPT_RE='Please enter your choice: \?'
MESSAGE='You did not enter a valid selection, please try again'
ENTRIES=(7 8 9 0 a b c x y z)

# Waits until the cursor stands at column COLUMN, row ROW (both 1-based).
wait_for_cursor() {
  local want="$(($1 - 1)),$(($2 - 1))" i
  for ((i = 0; i < 200; i++)); do
    [[ "$(e2e_cursor)" == "$want" ]] && return 0
    sleep 0.05
  done
  fail "cursor at $(e2e_cursor), expected $want"
}

run_at() {
  local cols=$1 rows=$2 entry
  e2e_start "$cols" "$rows"
  e2e_run_kelm
  e2e_wait_for "$PROMPT_RE" 10
  for entry in "${ENTRIES[@]}"; do
    e2e_type "$entry"
    e2e_keys Enter
  done
  # The tenth entry's prompt row is 14 rows above the last prompt row.
  e2e_wait_for "^$PROMPT_RE z *\$" 10
  wait_for_cursor 29 $((rows - 1))

  local last=$((rows - 1)) screen
  screen=$(e2e_screen)
  row() { sed -n "${1}p" <<<"$screen" | sed 's/ *$//'; }  # trailing blanks dropped
  [[ "$(row "$last")" == "$PROMPT" ]] || fail "row $last is not the prompt: [$(row "$last")]"
  [[ -z "$(row "$rows")" ]] || fail "bottom row $rows is not blank: [$(row "$rows")]"
  [[ "$(row $((last - 14)))" == "$PROMPT z" ]] || fail "row $((last - 14)) is not the tenth entry"
  [[ "$(row $((last - 12)))" == "$MESSAGE" ]] || fail "row $((last - 12)) is not the message"
  [[ "$(row $((last - 9)))" == "Enter one of the following:" ]] || fail "menu not above the prompt"
  [[ "$(row $((last - 1)))" == "   6 =  45 lines/page 16 cpi" ]] || fail "menu line 9 not on row $((last - 1))"
  # On a taller screen the ninth attempt is still in sight, 14 rows higher.
  if ((last > 28)); then
    [[ "$(row $((last - 28)))" == "$PROMPT y" ]] || fail "row $((last - 28)) is not the ninth entry"
  fi

  e2e_type "1"
  e2e_keys Enter
  e2e_wait_for 'KELM_STATUS=' 10
  e2e_screen | grep -q 'KELM_STATUS=0' || fail "kelm did not end with status 0 at $cols x $rows"
  # A server of its own for the next size: a new session on a server that
  # is still exiting would fail.
  e2e_tmux kill-server >/dev/null 2>&1 || true
  E2E_SOCKET="$E2E_SOCKET-next"
}

run_at 80 25
run_at 120 40
echo "PASS"
