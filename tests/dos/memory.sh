#!/bin/bash
# KELM.COM in DOSBox with little memory left for it (MEMLEFT.COM leaves a
# number of paragraphs free and runs it there); only a real DOS machine can
# be short of memory this way, so the Linux build is the reference only
# where the run is a normal one.
#
#   about 36 KB: the image with its stack does not fit (it needs about
#     47 KB): the start's report R6000, status 255, nothing written;
#   about 49 KB: the image fits, though not the layout of 76 KB that the
#     stand-ins model: the program runs as on Linux until the interpreter,
#     for which no memory is left: error 7 "Out of memory";
#   80 KB: the whole run as on Linux, byte for byte.
#
# Usage: memory.sh BUILD_DIR. Status 77 without DOSBox or the DOS build.
set -euo pipefail
source "$(dirname "$0")/dosbox_lib.sh" "${1:-}"

dos="$DOS_WORK/d"
linux="$DOS_WORK/linux"
mkdir -p "$dos" "$linux/d" "$linux/c"
cp "$DOS_BUILD/dos/KELM.COM" "$DOS_BUILD/dos/KELMCMD.COM" "$DOS_BUILD/dos/MEMLEFT.COM" "$dos/"
ln -s "$DOS_BUILD/kelm-command" "$linux/d/KELMCMD.COM"
dos_status_batch "$dos/STATUS.BAT"
printf '1\r\n' >"$dos/IN.TXT"

batch=("@echo off" "set COMSPEC=D:\\KELMCMD.COM")
i=0
for paragraphs in 0900 0C40 1400; do
  i=$((i + 1))
  mkdir -p "$dos/c$i"
  batch+=("mount c \"$dos/c$i\"" "c:"
          "D:\\MEMLEFT.COM $paragraphs D:\\KELM.COM < D:\\IN.TXT > D:\\OUT$i.TXT"
          "call D:\\STATUS.BAT D:\\ST$i.TXT" "d:" "mount -u c")
done
dos_batch "$dos/RUN.BAT" "${batch[@]}"
(cd "$DOS_WORK" && dosbox_session "$dos" RUN.BAT)

# The normal run on Linux.
status=0
env -i PATH="$PATH" HOME="$linux" XDG_DATA_HOME="$linux/data" XDG_STATE_HOME="$linux/state" \
  KELM_DRIVE_C="$linux/c" KELM_DRIVE_D="$linux/d" KELM_LPT1=null: COMSPEC='D:\KELMCMD.COM' \
  "$DOS_BUILD/kelm" <"$dos/IN.TXT" >"$linux/OUT.TXT" 2>/dev/null || status=$?
dos_status() { tr -d '\r\n ' <"$dos/ST$1.TXT"; }

# 1: no room for the stack.
printf '\r\nrun-time error R6000\r\n- stack overflow\r\n' >"$DOS_WORK/r6000"
cmp -s "$DOS_WORK/r6000" "$dos/OUT1.TXT" ||
  fail "36 KB: not the R6000 report: $(od -An -c "$dos/OUT1.TXT" | head -5)"
[[ "$(dos_status 1)" == 255 ]] || fail "36 KB: status $(dos_status 1), not 255"
[[ ! -e "$dos/c1/FORMAT.RPT" ]] || fail "36 KB: FORMAT.RPT was written"
echo "same as expected: about 36 KB left: R6000, status 255"

# 2: the image runs; the interpreter finds no memory.
prefix=$(sed -n '/Now printing file/q;p' "$linux/OUT.TXT" | wc -c)
head -c "$prefix" "$linux/OUT.TXT" >"$DOS_WORK/prefix"
cmp -s "$DOS_WORK/prefix" <(head -c "$prefix" "$dos/OUT2.TXT") ||
  fail "49 KB: the dialogue differs from the Linux build's"
after_handoff="Now printing file..."$'\r\n\r\n\r\n'"Out of memory in module KELM     at address "
[[ "$(<"$dos/OUT2.TXT")" == *"$after_handoff"* ]] ||
  fail "49 KB: no error 7 after the hand-off: $(tail -c 120 "$dos/OUT2.TXT" | od -An -c)"
cmp -s "$linux/c/FORMAT.RPT" "$dos/c2/FORMAT.RPT" || fail "49 KB: FORMAT.RPT differs"
echo "same as expected: about 49 KB left: the run up to the interpreter, then error 7"

# 3: the whole run.
cmp -s "$linux/OUT.TXT" "$dos/OUT3.TXT" || fail "80 KB: standard output differs from Linux's"
cmp -s "$linux/c/FORMAT.RPT" "$dos/c3/FORMAT.RPT" || fail "80 KB: FORMAT.RPT differs"
[[ "$(dos_status 3)" == "$status" ]] || fail "80 KB: status $(dos_status 3), Linux $status"
echo "same: 80 KB left: the whole run as on Linux (status $status)"
