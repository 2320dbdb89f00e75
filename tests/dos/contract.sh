#!/bin/bash
# The shared table of Files cases and file name parses
# (tests/dos/contract_table.h) on all three backends: CONTRACT.COM in DOSBox
# on an empty C:, and the simulated PC and the Linux host through kelm_tests
# (FilesContractTest and SystemContractTest, TheShared...Transcript). The
# three transcripts of each must be the same bytes, and the same as the one
# kept in tests/dos/contract.expected (contract_parse.expected). A case that DOSBox departs from DOS in says
# so in its heading; its result lines ("  ~ ...") are the stand-ins' alone.
#
# Usage: contract.sh BUILD_DIR. Status 77 without DOSBox or without the DOS
# build.
set -euo pipefail
source "$(dirname "$0")/dosbox_lib.sh" "${1:-}"
[[ -f "$DOS_BUILD/dos/CONTRACT.COM" ]] || skip "the DOS build has no CONTRACT.COM"
[[ -x "$DOS_BUILD/kelm_tests" ]] || skip "kelm_tests is not built (no GoogleTest)"
expected="$(dirname "$0")/contract.expected"

dos="$DOS_WORK/d"
mkdir -p "$dos" "$DOS_WORK/c" "$DOS_WORK/out"
cp "$DOS_BUILD/dos/CONTRACT.COM" "$dos/"
dos_status_batch "$dos/STATUS.BAT"
dos_batch "$dos/RUN.BAT" "@echo off" "mount c \"$DOS_WORK/c\"" "c:" "D:\\CONTRACT.COM" \
  "call D:\\STATUS.BAT D:\\STATUS.TXT" "d:"
(cd "$DOS_WORK" && dosbox_session "$dos" RUN.BAT)
status=$(tr -d '\r\n ' <"$dos/STATUS.TXT" 2>/dev/null || echo none)
[[ "$status" == 0 ]] || fail "CONTRACT.COM ended with status $status"
[[ -f "$DOS_WORK/c/CONTRACT.TXT" && -f "$DOS_WORK/c/PARSE.TXT" ]] ||
  fail "CONTRACT.COM wrote no transcript"

KELM_CONTRACT_OUT="$DOS_WORK/out" "$DOS_BUILD/kelm_tests" \
  --gtest_filter='*ContractTest.TheShared*TableGivesTheKeptTranscript/*' >"$DOS_WORK/gtest.log" 2>&1 ||
  fail "the stand-ins' run: $(grep -E 'Failure|FAILED' "$DOS_WORK/gtest.log" | head -5)"

failed=0
# The stand-ins' lines of the cases DOSBox cannot show are theirs alone.
grep -v '^  ~ ' "$expected" >"$DOS_WORK/expected.dos"
# against KEPT GOT: the transcripts must be the same bytes.
same() {
  [[ -f "$2" ]] && cmp -s "$1" "$2" && return 0
  echo "DIFFERS: $2 against $(basename "$1"):"
  diff "$1" "$2" | head -40 | sed 's/^/  /' || true
  failed=1
}
parse_expected="$(dirname "$0")/contract_parse.expected"
grep -v '^  ~ ' "$parse_expected" >"$DOS_WORK/parse_expected.dos"
for side in Sim Host; do
  same "$expected" "$DOS_WORK/out/$side.TXT"
  same "$parse_expected" "$DOS_WORK/out/${side}_PARSE.TXT"
done
same "$DOS_WORK/expected.dos" "$DOS_WORK/c/CONTRACT.TXT"
same "$DOS_WORK/parse_expected.dos" "$DOS_WORK/c/PARSE.TXT"
((failed == 0)) || fail "the transcripts differ"
cases=$(grep -c '^case ' "$expected")
departures=$(grep -c '^case .*: on the stand-ins only: ' "$expected" || true)
parses=$(grep -c 'Parse(' "$parse_expected")
departures=$((departures + $(grep -c '^on the stand-ins only: ' "$parse_expected")))
echo "the same transcripts on the simulated PC, the Linux host and DOSBox: $cases cases and $parses file name parses, $departures of them kept on the stand-ins with their reason"
