#!/bin/bash
# The line editor in a real terminal of 80 x 25: edits judged by the entry
# that lands in FORMAT.RPT (Left and Del, Backspace, Esc, Home and End, Tab,
# Ins), the label line on row 25 and off again, keys typed while kelm
# starts, and the beeps as bytes 7 in a run whose output goes to a file.
source "$(dirname "$0")/lib.sh"

# The setup line of entry N as the bytes od shows.
setup_hex() {
  local n=$1 orientation=0 pitch
  ((n > 3)) && orientation=1
  case $(((n - 1) % 3)) in
    0) pitch=10H ;;
    1) pitch=12H ;;
    2) pitch=16.67h8.5v0T ;;
  esac
  printf '\033&l2a%dO\033(s0p%s\r\n' "$orientation" "$pitch" | od -An -tx1 -v |
    tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

runs=0
# Starts kelm and waits for its prompt.
start_kelm() {
  runs=$((runs + 1))
  rm -f "$KELM_DRIVE_C/FORMAT.RPT"
  e2e_run_kelm
  e2e_wait_for 'Please enter your choice: \?' 10
}
# Waits for kelm's end and checks that it wrote the setup line of entry N.
expect_entry() {
  local n=$1 what=$2
  e2e_wait_for "KELM_STATUS=" 10 || true
  e2e_screen | grep -q 'KELM_STATUS=0' || fail "$what: kelm did not end with status 0"
  e2e_expect_bytes "$KELM_DRIVE_C/FORMAT.RPT" "$(setup_hex "$n")"
}
# A lone Esc is Esc only after a short wait; keys sent right after it in
# one burst would be Alt keys: the next key is typed once the Esc has been
# taken and the line erased.

e2e_start 80 25

# Left and Del: "15", Left, Del leaves "1".
start_kelm
e2e_type "15"; e2e_keys Left DC Enter
expect_entry 1 "Left and Del"

# Backspace: "42", Backspace leaves "4".
start_kelm
e2e_type "42"; e2e_keys BSpace Enter
expect_entry 4 "Backspace"

# Esc erases the line; the entry goes on.
start_kelm
e2e_type "99"
e2e_wait_for 'Please enter your choice: \? 99 *$' 5
e2e_keys Escape
e2e_wait_for 'Please enter your choice: \? *$' 5
e2e_type "5"; e2e_keys Enter
expect_entry 5 "Esc"

# Home and End: "x23", Home, Del gives "23"; End, Backspace gives "2"
# (without End, Backspace at the first position would leave "3").
start_kelm
e2e_type "x23"; e2e_keys Home DC End BSpace Enter
expect_entry 2 "Home and End"

# Tab at the first position enters 8 blanks: the 6 lands in column 37.
start_kelm
e2e_keys Tab; e2e_type "6"
e2e_wait_for '^Please enter your choice: \?         6' 5
[[ "$(e2e_cursor)" == "37,9" ]] || fail "after Tab and 6 the cursor is at $(e2e_cursor)"
e2e_keys Enter
expect_entry 6 "Tab"

# Ins: "3", Home, Ins, blank pushes the 3 right (" 3"); in overwrite mode the
# blank would replace it and the entry would be refused.
start_kelm
e2e_type "3"; e2e_keys Home IC Space Enter
expect_entry 3 "Ins"

# The label line: Ctrl-T shows 1 to 10 eight columns apart on row 25, a
# second Ctrl-T blanks the row; the cursor stays at the entry.
start_kelm
e2e_keys C-t
e2e_wait_for '^1       2       3       4       5       6       7       8       9       10 *$' 5
[[ "$(e2e_row 25)" == "1       2       3       4       5       6       7       8       9       10"* ]] ||
  fail "the label line is not on row 25"
[[ "$(e2e_cursor)" == "28,9" ]] || fail "the label line moved the cursor to $(e2e_cursor)"
e2e_keys C-t
for ((i = 0; i < 100; i++)); do
  [[ -z "$(e2e_row 25 | tr -d ' ')" ]] && break
  sleep 0.05
done
[[ -z "$(e2e_row 25 | tr -d ' ')" ]] || fail "row 25 was not blanked by the second Ctrl-T"
e2e_type "1"; e2e_keys Enter
expect_entry 1 "label line"

# Keys typed while kelm starts, before it set up the terminal (Enter still
# turned into a line feed by the shell's cooked terminal), are the entry.
rm -f "$KELM_DRIVE_C/FORMAT.RPT"
e2e_clear
e2e_type "clear; $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_type "4"; e2e_keys Enter
expect_entry 4 "type-ahead while starting"

# Standard output to a file: the prompt goes there, the echo to the screen,
# and every beep (Up, Down, Up; F1 is silent) is a byte 7 in the file.
OUT="$E2E_DIR/out.txt"
rm -f "$KELM_DRIVE_C/FORMAT.RPT"
e2e_clear
e2e_type "clear; $KELM_BIN/kelm > $OUT; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
for ((i = 0; i < 200; i++)); do
  grep -q 'Please enter your choice: ? ' "$OUT" 2>/dev/null && break
  sleep 0.05
done
grep -q 'Please enter your choice: ? ' "$OUT" || fail "the prompt did not reach the output file"
e2e_keys Up Down F1 Up
e2e_type "2"
e2e_wait_for '^2' 5  # the echo on the screen, at row 1 after the clear
e2e_keys Enter
expect_entry 2 "redirected output"
bells=$(tr -cd '\007' <"$OUT" | wc -c)
[[ "$bells" == 3 ]] || fail "the output file holds $bells bytes 7, expected 3"
grep -q $'Please enter your choice: ? \a\a\a2\r$' "$OUT" || { od -c "$OUT" | tail -5 >&2; fail "the entry and CR LF are not in the output"; }
[[ "$(grep -c $'^2\r$' "$OUT" || true)" == 0 ]] || fail "the entry was written twice"

echo "PASS"
