#!/bin/bash
# After the interpreter, kelm reads back where the child left the cursor: a
# child that leaves it on the bottom row makes the text area scroll, and
# kelm's next line comes right after the child's output.
source "$(dirname "$0")/lib.sh"

cat >"$KELM_DRIVE_C/NOISY.COM" <<'SCRIPT'
#!/bin/sh
i=1
while [ $i -le 30 ]; do echo "child line $i"; i=$((i + 1)); done
printf 'last'
exit 1
SCRIPT
chmod +x "$KELM_DRIVE_C/NOISY.COM"

e2e_start 80 25
e2e_type "clear; COMSPEC='C:\\NOISY.COM' $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'Please enter your choice: \?' 10
e2e_type "1"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=1' 10
# Without the read-back, "Printing failed" would overwrite the child's lines
# where kelm's own text had stopped; with it, it follows the child's last
# full row (the shell's lines came after kelm ended and wrote over "last").
screen=$(e2e_screen)
grep -q '^Printing failed' <<<"$screen" || fail "no Printing failed"
before=$(grep -B1 '^Printing failed' <<<"$screen" | head -1)
[[ "$before" == "child line 30"* ]] || fail "the row above Printing failed is [$before]"
[[ $(grep -c '^child line' <<<"$screen") -ge 20 ]] || fail "the child's lines were overwritten"
echo PASS
