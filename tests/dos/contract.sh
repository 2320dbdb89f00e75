#!/bin/bash
# The shared tables of contract cases (tests/dos/contract_table.h: Files
# cases and file name parses; contract_system.h, contract_video.h and
# contract_keys.h: the System, Video and Keyboard cases and the console
# reads) on all three backends: CONTRACT.COM in DOSBox on an empty C:, run
# by KEYFEED.COM with the keys of the table, and the simulated PC and the
# Linux host through kelm_tests (the *ContractTest.TheShared...Transcript
# tests, which also write the keys file). The three transcripts of each
# table must be the same bytes, and the same as the one kept in
# tests/dos/contract*.expected. A case that DOSBox departs from DOS in says
# so in its heading; its result lines ("  ~ ...") are the stand-ins' alone
# here, and MS-DOS's too (msdos_contract.sh).
#
# Usage: contract.sh BUILD_DIR. Status 77 without DOSBox or without the DOS
# build.
set -euo pipefail
source "$(dirname "$0")/dosbox_lib.sh" "${1:-}"
[[ -f "$DOS_BUILD/dos/CONTRACT.COM" && -f "$DOS_BUILD/dos/KEYFEED.COM" ]] ||
  skip "the DOS build has no CONTRACT.COM or KEYFEED.COM"
[[ -x "$DOS_BUILD/kelm_tests" ]] || skip "kelm_tests is not built (no GoogleTest)"
kept="$(dirname "$0")"

dos="$DOS_WORK/d"
mkdir -p "$dos" "$DOS_WORK/c" "$DOS_WORK/out"
KELM_CONTRACT_OUT="$DOS_WORK/out" "$DOS_BUILD/kelm_tests" \
  --gtest_filter='*ContractTest.TheShared*TableGivesTheKeptTranscript/*' >"$DOS_WORK/gtest.log" 2>&1 ||
  fail "the stand-ins' run: $(grep -E 'Failure|FAILED' "$DOS_WORK/gtest.log" | head -5)"
[[ -f "$DOS_WORK/out/KEYS.BIN" ]] || fail "the stand-ins' run wrote no keys file"

cp "$DOS_BUILD/dos/CONTRACT.COM" "$DOS_BUILD/dos/KEYFEED.COM" "$DOS_WORK/out/KEYS.BIN" "$dos/"
dos_status_batch "$dos/STATUS.BAT"
dos_batch "$dos/RUN.BAT" "@echo off" "mount c \"$DOS_WORK/c\"" "c:" \
  "D:\\KEYFEED.COM D:\\CONTRACT.COM" "call D:\\STATUS.BAT D:\\STATUS.TXT" "d:"
(cd "$DOS_WORK" && dosbox_session "$dos" RUN.BAT)
status=$(tr -d '\r\n ' <"$dos/STATUS.TXT" 2>/dev/null || echo none)
[[ "$status" == 0 ]] || fail "CONTRACT.COM ended with status $status"

failed=0
# against KEPT GOT: the transcripts must be the same bytes.
same() {
  [[ -f "$2" ]] && cmp -s "$1" "$2" && return 0
  echo "DIFFERS: $2 against $(basename "$1"):"
  if [[ -f "$2" ]]; then diff "$1" "$2" | head -40 | sed 's/^/  /' || true; else echo "  (none)"; fi
  failed=1
}
cases=0
parses=0
departures=0
# TABLE (its .expected file), the stand-ins' transcript suffix, DOSBox's file.
for table in contract::CONTRACT contract_parse:_PARSE:PARSE contract_system:_SYSTEM:SYSTEM \
  contract_video:_VIDEO:VIDEO contract_keys:_KEYS:KEYS contract_console:_CONSOLE:CONSOLE; do
  IFS=: read -r name suffix file <<<"$table"
  expected="$kept/$name.expected"
  for side in Sim Host; do same "$expected" "$DOS_WORK/out/$side$suffix.TXT"; done
  # The stand-ins' lines of the cases DOSBox cannot show are theirs alone.
  grep -v '^  ~ ' "$expected" >"$DOS_WORK/$name.dos" || true
  same "$DOS_WORK/$name.dos" "$DOS_WORK/c/$file.TXT"
  cases=$((cases + $(grep -c '^case ' "$expected" || true)))
  parses=$((parses + $(grep -c '^\(  ~ \)\?Parse(' "$expected" || true)))
  departures=$((departures + $(grep -c '^\(case .*: \)\?on the stand-ins only: ' "$expected" || true)))
done
((failed == 0)) || fail "the transcripts differ"
echo "the same transcripts on the simulated PC, the Linux host and DOSBox: $cases cases and $parses file name parses, $departures of them kept on the stand-ins with their reason"
