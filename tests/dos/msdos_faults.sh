#!/bin/bash
# KELM.COM on MS-DOS 4.00 under qemu meeting faults that are real: DOS's
# own critical error (INT 24h) from the driver's error, answered by
# KELM.COM's handler. For MsDosFaultTest (tests/msdos_test.cc), which
# compares each run with the simulated PC under the same fault; this
# script only runs them and leaves, in OUT_DIR, NAME.OUT (standard output)
# and NAME.ST (the exit status) for each:
#
#   write_errors: every write to drive C: fails in qemu's block layer
#   (its error-injecting driver), as a disk whose writes all fail does;
#   reads succeed (DOS reads the disk's partition and boot sector to give
#   it a letter at all).
#   held: SHARE loaded, C:\FORMAT.RPT ("old" CR LF) held open by
#   HOLDOPEN.COM for reading and writing, denying every other opening.
#
# Each run's input is "1" CR LF, COMSPEC D:\KELMCMD.COM, D: current.
#
# Usage: msdos_faults.sh BUILD_DIR OUT_DIR. Status 77 without the MS-DOS
# boot files (KELM_MSDOS_DIR), qemu, mtools or the DOS build.
set -euo pipefail
source "$(dirname "$0")/msdos_lib.sh" "${1:-}"
out=${2:?usage: $0 BUILD_DIR OUT_DIR}
for program in KELM KELMCMD RUNSTAT HOLDOPEN; do
  [[ -f "$DOS_BUILD/dos/$program.COM" ]] || skip "the DOS build has no $program.COM"
done

printf '1\r\n' >"$MSDOS_WORK/IN.TXT"
printf '[inject-error]\nevent = "write_aio"\nerrno = "5"\n' >"$MSDOS_WORK/write_errors.rules"
run=("D:" "SET COMSPEC=D:\\KELMCMD.COM"
     "D:\\RUNSTAT.COM D:\\ST.TXT D:\\KELM.COM < D:\\IN.TXT > D:\\OUT.TXT")
for name in write_errors held; do
  msdos_disk c
  msdos_disk d
  msdos_put d "$DOS_BUILD/dos/KELM.COM" "$DOS_BUILD/dos/KELMCMD.COM" "$DOS_BUILD/dos/RUNSTAT.COM" \
    "$DOS_BUILD/dos/HOLDOPEN.COM" "$MSDOS_WORK/IN.TXT"
  before=()
  MSDOS_C_FILE=
  case $name in
    write_errors) MSDOS_C_FILE="blkdebug:$MSDOS_WORK/$name.rules:$MSDOS_WORK/c.img" ;;
    held) before=("A:\\SHARE.EXE > NUL" "ECHO old> C:\\FORMAT.RPT" "D:\\HOLDOPEN.COM C:\\FORMAT.RPT") ;;
  esac
  MSDOS_C_FILE=$MSDOS_C_FILE msdos_session "$name" "${before[@]}" "${run[@]}"
  msdos_get d OUT.TXT "$out/$name.OUT" || fail "$name: KELM.COM wrote no output"
  msdos_get d ST.TXT "$out/$name.ST" || fail "$name: no status"
done
