#!/bin/bash
# The shared tables of contract cases (see contract.sh) refereed by MS-DOS
# 4.00 under qemu: CONTRACT.COM, run by KEYFEED.COM with the keys of the
# table, on an empty C:, with the programs on D:. Off DOSBox, CONTRACT.COM
# runs every case, those that DOSBox departs in as well, so each table's
# transcript must be the kept one, byte for byte, as the simulated PC and
# the Linux host give it, but for the version DOS reports (4.00 here, 5.00
# on the stand-ins), which the table calls the machine's own; and the
# Video cases that every VGA BIOS departs in, qemu's as DOSBox's, are
# named but not run.
#
# Usage: msdos_contract.sh BUILD_DIR. Status 77 without the MS-DOS boot
# files (KELM_MSDOS_DIR), qemu, mtools or the DOS build.
set -euo pipefail
source "$(dirname "$0")/msdos_lib.sh" "${1:-}"
[[ -f "$DOS_BUILD/dos/CONTRACT.COM" && -f "$DOS_BUILD/dos/KEYFEED.COM" ]] ||
  skip "the DOS build has no CONTRACT.COM or KEYFEED.COM"
[[ -x "$DOS_BUILD/kelm_tests" ]] || skip "kelm_tests is not built (no GoogleTest)"
kept="$(dirname "$0")"

# The keys file comes from the stand-ins' run of the tables.
mkdir -p "$MSDOS_WORK/out"
KELM_CONTRACT_OUT="$MSDOS_WORK/out" "$DOS_BUILD/kelm_tests" \
  --gtest_filter='*ContractTest.TheShared*TableGivesTheKeptTranscript/*' >"$MSDOS_WORK/gtest.log" 2>&1 ||
  fail "the stand-ins' run: $(grep -E 'Failure|FAILED' "$MSDOS_WORK/gtest.log" | head -5)"
[[ -f "$MSDOS_WORK/out/KEYS_ALL.BIN" ]] || fail "the stand-ins' run wrote no keys file"

msdos_disk c
msdos_disk d
msdos_status_batch "$MSDOS_WORK/STATUS.BAT"
# The keys of every case, those DOSBox departs in as well.
cp "$MSDOS_WORK/out/KEYS_ALL.BIN" "$MSDOS_WORK/KEYS.BIN"
msdos_put d "$DOS_BUILD/dos/CONTRACT.COM" "$DOS_BUILD/dos/KEYFEED.COM" "$MSDOS_WORK/KEYS.BIN" \
  "$MSDOS_WORK/STATUS.BAT"
msdos_session "CONTRACT.COM" "C:" "D:\\KEYFEED D:\\CONTRACT.COM" "CALL D:\\STATUS.BAT D:\\STATUS.TXT"
msdos_get d STATUS.TXT "$MSDOS_WORK/STATUS.TXT" || true
status=$(tr -d '\r\n ' <"$MSDOS_WORK/STATUS.TXT" 2>/dev/null || echo none)
[[ "$status" == 0 ]] || fail "CONTRACT.COM ended with status $status"

failed=0
cases=0
departures=0
for table in contract:CONTRACT contract_parse:PARSE contract_system:SYSTEM \
  contract_video:VIDEO contract_keys:KEYS contract_console:CONSOLE; do
  IFS=: read -r name file <<<"$table"
  # The one line that differs by DOS version by design: the version
  # itself, which the table calls the machine's own.
  expected="$MSDOS_WORK/$name.msdos"
  # The cases every VGA BIOS departs in are named but not run.
  sed "s/^  Version() -> 5\.00, the machine's own\$/  Version() -> 4.00, the machine's own/" \
    "$kept/$name.expected" | awk '
      /^case / { vga = /; so does qemu'"'"'s VGA BIOS$/ }
      !(vga && /^  ~ /)' >"$expected"
  got="$MSDOS_WORK/$file.TXT"
  msdos_get c "$file.TXT" "$got" || true
  cases=$((cases + $(grep -c '^case ' "$expected" || true)))
  departures=$((departures + $(grep -c '^\(case .*: \)\?on the stand-ins only: ' "$expected" || true)))
  if [[ ! -f "$got" ]] || ! cmp -s "$expected" "$got"; then
    echo "DIFFERS: MS-DOS's $file.TXT against $name.expected:"
    if [[ -f "$got" ]]; then diff "$expected" "$got" | head -60 | sed 's/^/  /' || true; else echo "  (none)"; fi
    failed=1
  fi
done
((failed == 0)) || fail "MS-DOS's transcripts differ from the kept ones"
echo "MS-DOS 4.00 gives the kept transcripts: $cases cases, $departures of them DOSBox's departures"
