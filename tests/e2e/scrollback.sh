#!/bin/bash
# kelm's clears on a real terminal keep what the rows showed: the rows that
# hold anything move into the terminal's scrollback first (no alternate
# screen). After a run started below some shell output, the history holds,
# in order, the shell session, the menu dialogue with its invalid entry,
# and the interpreter's output, and the screen "Printing complete".
source "$(dirname "$0")/lib.sh"

e2e_start 80 25
e2e_clear
for n in 1 2 3; do
  e2e_type "echo shell line $n"
  e2e_keys Enter
done
e2e_wait_for '^shell line 3' 5
e2e_type "$KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for '^Please enter your choice: \? *$' 10
[[ "$(e2e_tmux display -p -t t '#{alternate_on}')" == 0 ]] || fail "kelm is on the alternate screen"
e2e_type "7"; e2e_keys Enter
e2e_wait_for '^You did not enter a valid selection' 5
e2e_type "2"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=' 10
e2e_screen | grep -q 'KELM_STATUS=0' || fail "kelm did not end with status 0"
[[ "$(e2e_row 1)" == "Printing complete"* ]] || fail "row 1 is [$(e2e_row 1)]"

history=$(e2e_tmux capture-pane -p -t t -S - -E -1 | sed 's/ *$//')
(($(e2e_tmux display -p -t t '#{history_size}') > 0)) || fail "nothing in the scrollback"
# The lines to find in the history, in this order.
expected=(
  "shell line 1" "shell line 2" "shell line 3"
  "Enter one of the following:" "Please enter your choice: ? 7"
  "You did not enter a valid selection, please try again"
  "Enter one of the following:" "Please enter your choice: ? 2"
  "Now printing file..." "        1 file(s) copied"
)
at=0
for line in "${expected[@]}"; do
  found=$(tail -n +$((at + 1)) <<<"$history" | grep -n -x -F -m1 -- "$line" | cut -d: -f1)
  [[ -n "$found" ]] || { echo "$history" >&2; fail "the history lacks [$line] after line $at"; }
  at=$((at + found))
done
# The shell's lines went in once, not erased and not repeated.
[[ "$(grep -c -x 'shell line 1' <<<"$history")" == 1 ]] || fail "shell line 1 is not in the history once"
echo PASS
