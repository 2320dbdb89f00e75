#!/bin/bash
# Printing to a network printer with the real binaries in a terminal: a
# refused loopback port gives the interpreter's message, the offer to retry,
# "Printing failed" and status 1; a listening port gets exactly the 26 bytes
# of the setup line and kelm says "Printing complete" with status 0. Every
# wait is bounded.
source "$(dirname "$0")/lib.sh"
command -v nc >/dev/null || { echo "SKIP: no nc (Debian package netcat-openbsd)"; exit 0; }

free_port() { echo $((20000 + RANDOM % 30000)); }
expected='1b 26 6c 32 61 31 4f 1b 28 73 30 70 31 36 2e 36 37 68 38 2e 35 76 30 54 0d 0a'

# A refused port: nothing listens there.
port=$(free_port)
KELM_LPT1="socket://127.0.0.1:$port"
e2e_start 80 25
e2e_type "clear; KELM_LPT1=$KELM_LPT1 $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'Please enter your choice: \?' 10
e2e_type "6"; e2e_keys Enter
e2e_wait_for 'Retry or Abort \(R/A\)\?' 15
e2e_screen | grep -q 'Unable to write to LPT1: - Device not ready' || fail "no interpreter message"
# The line is longer than the screen is wide: read the rows joined.
e2e_screen | tr -d '\n' |
  grep -q "LPT1: socket://127.0.0.1:$port: cannot connect to 127.0.0.1 port $port: connection refused" ||
  fail "the message does not name the destination and the reason"
e2e_type "a"
e2e_wait_for 'KELM_STATUS=' 10
e2e_screen | grep -q '0 file(s) copied' || fail "no 0 file(s) copied"
e2e_screen | grep -q '^Printing failed' || fail "no Printing failed"
! e2e_screen | grep -q 'Printing complete' || fail "a failed print reported as complete"
e2e_screen | grep -q 'KELM_STATUS=1' || fail "status not 1"

# A listening port: the 26 bytes of the setup line, and nothing more.
port=$(free_port)
nc -l 127.0.0.1 "$port" >"$E2E_DIR/received" </dev/null &
listener=$!
trap 'kill "$listener" 2>/dev/null || true; e2e_cleanup' EXIT
# Listening once the kernel lists the port on 127.0.0.1 (0100007F) in state
# LISTEN (0A).
listening=":$(printf '%04X' "$port") 00000000:0000 0A"
for ((i = 0; i < 1000; i++)); do
  grep -q "0100007F$listening" /proc/net/tcp && break
  sleep 0.01
done
grep -q "0100007F$listening" /proc/net/tcp || fail "the listener did not listen"
e2e_clear
e2e_type "clear; KELM_LPT1=socket://127.0.0.1:$port $KELM_BIN/kelm; echo \"KELM_STATUS=\$?\""
e2e_keys Enter
e2e_wait_for 'Please enter your choice: \?' 10
e2e_type "6"; e2e_keys Enter
e2e_wait_for 'KELM_STATUS=' 15
[[ "$(e2e_row 1)" == "Printing complete"* ]] || fail "row 1: [$(e2e_row 1)]"
e2e_screen | grep -q 'KELM_STATUS=0' || fail "status not 0"
e2e_expect_bytes "$E2E_DIR/received" "$expected"
echo PASS
