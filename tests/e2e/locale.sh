#!/bin/bash
# kelm writes and reads the terminal in the locale's codeset: under LANG=C
# nothing it writes is 80h or above (a character typed as UTF-8 is no key
# there), and under an ISO-8859-1 locale a typed Latin-1 e acute echoes as
# that one byte, not as UTF-8. The ISO-8859-1 locale is made for the test
# (localedef, Debian's locales package); without it that part is skipped.
source "$(dirname "$0")/lib.sh"

RAW="$E2E_DIR/raw"

# Runs kelm with the locale settings ENV... in the pane, types the bytes
# given in hex, and leaves what kelm wrote to the terminal in $RAW.
run_typing() {
  local hex=$1
  shift
  e2e_clear
  e2e_tmux pipe-pane -t t -O "cat > $RAW"
  e2e_type "env $* $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
  e2e_keys Enter
  e2e_wait_for '^Please enter your choice: \?' 10
  # shellcheck disable=SC2086
  e2e_tmux send-keys -t t -H $hex
  e2e_type "x"
  e2e_wait_for '^Please enter your choice: \? .*x' 5
  e2e_keys Escape
  e2e_wait_for '^Please enter your choice: \? *$' 5  # the Esc taken: the line erased
  e2e_type "1"; e2e_keys Enter
  e2e_wait_for 'KELM_STATUS=0' 10
  e2e_tmux pipe-pane -t t
}

# The bytes of $RAW in hex, each after a blank.
kelm_output_hex() { od -An -tx1 -v "$RAW" | tr -s ' \n' ' '; }

e2e_start 80 25
run_typing "c3 a9" LC_ALL=C
hex=$(kelm_output_hex)
grep -Eq ' (8|9|a|b|c|d|e|f)[0-9a-f]' <<<"${hex#* 1b 5b 36 6e}" &&
  fail "bytes of 80h and above under LANG=C: $hex"

mkdir -p "$E2E_DIR/locale"
if ! localedef -i en_US -f ISO-8859-1 "$E2E_DIR/locale/en_US.ISO-8859-1" >/dev/null 2>&1; then
  echo "SKIP: no ISO-8859-1 locale can be made here (localedef with Debian's locales package)"
  exit 77
fi
run_typing "e9" LOCPATH="$E2E_DIR/locale" LC_ALL=en_US.ISO-8859-1
hex=$(kelm_output_hex)
grep -q ' e9 ' <<<"$hex" || fail "the e acute was not echoed as the byte e9: $hex"
! grep -q ' c3 a9' <<<"$hex" || fail "UTF-8 under ISO-8859-1"
echo PASS
