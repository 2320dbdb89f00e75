#!/bin/bash
# Resizes of a real terminal's window at the prompt, from 1 x 1 to 200 x 60,
# with an entry typed before and after each: kelm keeps its 80 x 25 screen,
# and after every resize the window shows exactly that screen for its size
# (at the top left, cut to the window; a window with fewer rows shows those
# up to the cursor's row, one with fewer columns those up to the cursor's
# column), with the cursor where the next character goes. The screens to
# expect come from a first run of the same entries in a window of 80 x 25.
source "$(dirname "$0")/lib.sh"

SIZES=(30x6 1x1 40x25 80x24 81x26 120x40 200x60 20x30 80x25 10x3 80x25)
ENTRIES=(7 8 9 0 a b c d x y z)
PROMPT_RE='^Please enter your choice: \? *$'
declare -a MODEL MODEL_CURSOR

# The pane as text, trailing blanks dropped.
screen_text() { e2e_screen | sed 's/ *$//'; }

# Waits until the 80 x 25 pane shows the prompt after entry N (1-based; 0:
# the first prompt) and keeps that screen as MODEL[N].
take_model() {
  local n=$1 i want
  for ((i = 0; i < 200; i++)); do
    if ((n == 0)); then
      [[ "$(e2e_row 10)" =~ $PROMPT_RE ]] && break
    else
      want="Please enter your choice: ? ${ENTRIES[n - 1]}"
      [[ "$(e2e_row 10 | sed 's/ *$//')" == "$want" && "$(e2e_row 24)" =~ $PROMPT_RE ]] && break
    fi
    sleep 0.05
  done
  ((i < 200)) || fail "no prompt after entry $n"
  [[ "$(e2e_cursor)" == 28,* ]] || fail "cursor at $(e2e_cursor) after entry $n"
  MODEL[n]=$(screen_text)
  MODEL_CURSOR[n]=$(e2e_cursor)
}

# MODEL[N] as a window of COLS x ROWS shows it.
view_of() {
  local n=$1 cols=$2 rows=$3 cx cy top=0 left=0 t line
  IFS=, read -r cx cy <<<"${MODEL_CURSOR[n]}"
  if ((rows < 25)); then
    top=$((cy - rows + 1)); ((top < 0)) && top=0; ((top > 25 - rows)) && top=$((25 - rows))
  fi
  if ((cols < 80)); then
    left=$((cx - cols + 1)); ((left < 0)) && left=0; ((left > 80 - cols)) && left=$((80 - cols))
  fi
  mapfile -t lines <<<"${MODEL[n]}"
  # As $(screen_text) gives it: trailing empty rows dropped.
  local body
  body=$(for ((t = 0; t < rows; t++)); do
    line="${lines[t + top]:-}"
    printf '%s\n' "${line:left:cols}" | sed 's/ *$//'
  done)
  printf '%s\nCURSOR %s\n' "$body" "$((cx - left)),$((cy - top))"
}

# Waits until the window shows MODEL[N] for its size COLS x ROWS.
expect_view() {
  local n=$1 cols=$2 rows=$3 want got i
  want=$(view_of "$n" "$cols" "$rows")
  for ((i = 0; i < 200; i++)); do
    got="$(screen_text)"$'\n'"CURSOR $(e2e_cursor)"
    [[ "$got" == "$want" ]] && return 0
    sleep 0.05
  done
  diff <(echo "$want") <(echo "$got") >&2 || true
  fail "the ${cols} x ${rows} window does not show the screen after entry $n"
}

# First run: the screens at 80 x 25.
e2e_start 80 25
e2e_run_kelm
take_model 0
for ((n = 1; n <= ${#ENTRIES[@]}; n++)); do
  e2e_type "${ENTRIES[n - 1]}"; e2e_keys Enter
  take_model "$n"
done
e2e_type "1"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=0' 10

# Second run: each resize, then the entry typed in the resized window.
e2e_run_kelm
e2e_wait_for "$PROMPT_RE" 10
for ((n = 0; n < ${#SIZES[@]}; n++)); do
  cols=${SIZES[n]%x*} rows=${SIZES[n]#*x}
  e2e_tmux resize-window -t t -x "$cols" -y "$rows"
  expect_view "$n" "$cols" "$rows"
  e2e_type "${ENTRIES[n]}"; e2e_keys Enter
  expect_view $((n + 1)) "$cols" "$rows"
done
e2e_type "1"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=0' 10
echo PASS
