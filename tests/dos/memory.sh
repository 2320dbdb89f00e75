#!/bin/bash
# KELM.COM in DOSBox with little memory left for it (MEMLEFT.COM leaves a
# number of paragraphs free and runs it there); only a real DOS machine can
# be short of memory this way, so the Linux build is the reference only
# where the run is a normal one.
#
#   about 36 KB: the image with its stack does not fit (it needs about
#     47 KB): the start-up report "Out of memory" (line end, message, line
#     end; no location), status 3, nothing written;
#   about 49 KB: the image fits, though not the layout of 76 KB that the
#     stand-ins model: the program runs as on Linux until the interpreter,
#     for which no memory is left: error 7 "Out of memory";
#   84 KB: the whole run as on Linux, byte for byte.
#
# Where DOS loaded the program decides the address in a report: its
# segment is the program's own, and its offset is the place just after the
# utility's call of the failing service in KELM.COM (checked against the
# linker's symbols in KELM.elf and the bytes of the call). An input that
# ends before its CR, with KELM.COM loaded low (run straight from the
# shell) and high (by MEMLEFT.COM), must give two segments and one offset.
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
printf '4' >"$dos/NOCR.TXT"

batch=("@echo off" "set COMSPEC=D:\\KELMCMD.COM")
i=0
for paragraphs in 0900 0C40 1500; do
  i=$((i + 1))
  mkdir -p "$dos/c$i"
  batch+=("mount c \"$dos/c$i\"" "c:"
          "D:\\MEMLEFT.COM $paragraphs D:\\KELM.COM < D:\\IN.TXT > D:\\OUT$i.TXT"
          "call D:\\STATUS.BAT D:\\ST$i.TXT" "d:" "mount -u c")
done
# 4 and 5: the input ends before its CR, at two places in memory.
mkdir -p "$dos/c4" "$dos/c5"
batch+=("mount c \"$dos/c4\"" "c:" "D:\\KELM.COM < D:\\NOCR.TXT > D:\\OUT4.TXT"
        "call D:\\STATUS.BAT D:\\ST4.TXT" "d:" "mount -u c"
        "mount c \"$dos/c5\"" "c:" "D:\\MEMLEFT.COM 1400 D:\\KELM.COM < D:\\NOCR.TXT > D:\\OUT5.TXT"
        "call D:\\STATUS.BAT D:\\ST5.TXT" "d:" "mount -u c")
dos_batch "$dos/RUN.BAT" "${batch[@]}"
(cd "$DOS_WORK" && dosbox_session "$dos" RUN.BAT)

# The normal run on Linux.
status=0
env -i PATH="$PATH" HOME="$linux" XDG_DATA_HOME="$linux/data" XDG_STATE_HOME="$linux/state" \
  KELM_DRIVE_C="$linux/c" KELM_DRIVE_D="$linux/d" KELM_LPT1=null: COMSPEC='D:\KELMCMD.COM' \
  "$DOS_BUILD/kelm" <"$dos/IN.TXT" >"$linux/OUT.TXT" 2>/dev/null || status=$?
dos_status() { tr -d '\r\n ' <"$dos/ST$1.TXT"; }

# The address at the end of report OUT$1.TXT, "SSSS:OOOO".
address_of() {
  LC_ALL=C grep -a -o -E ' at address [0-9A-F]{4}:[0-9A-F]{4}'$'\r''$' "$dos/OUT$1.TXT" |
    tail -1 | cut -c13-21
}
# call_before OFFSET: "CALLER CALLEE" for the call that returns to OFFSET
# (hex) in KELM.COM: the 6 bytes before it must be a CALL (66 E8 and a
# displacement of 4 bytes), CALLEE the function at the call's target and
# CALLER the function that holds the call, both by the linker's symbols.
elf="$DOS_BUILD/dos/KELM.elf"
[[ -f "$elf" ]] || fail "no $elf beside KELM.COM"
call_before() {
  local back=$((16#$1)) bytes target caller="?" callee="?" address size type name
  read -r -a bytes <<<"$(od -An -tx1 -j $((back - 0x100 - 6)) -N 6 "$DOS_BUILD/dos/KELM.COM")"
  [[ "${bytes[0]}${bytes[1]}" == 66e8 ]] || { echo "no CALL (${bytes[*]})"; return; }
  target=$(((back + 16#${bytes[5]}${bytes[4]}${bytes[3]}${bytes[2]}) & 0xFFFF))
  while read -r address size type name; do
    [[ "$type" == [Tt] ]] || continue
    name=${name%%(*}
    ((16#$address == target)) && callee=$name
    ((back - 6 >= 16#$address && back - 6 < 16#$address + 16#$size)) && caller=$name
  done < <(nm -C -S "$elf")
  echo "$caller $callee"
}

# 1: no room for the image with its stack.
printf '\r\nOut of memory\r\n' >"$DOS_WORK/no_room"
cmp -s "$DOS_WORK/no_room" "$dos/OUT1.TXT" ||
  fail "36 KB: not the start-up report Out of memory: $(od -An -c "$dos/OUT1.TXT" | head -5)"
[[ "$(dos_status 1)" == 3 ]] || fail "36 KB: status $(dos_status 1), not 3"
[[ ! -e "$dos/c1/FORMAT.RPT" ]] || fail "36 KB: FORMAT.RPT was written"
echo "as expected: about 36 KB left: Out of memory at the start, status 3"

# 2: the image runs; the interpreter finds no memory.
prefix=$(sed -n '/Now printing file/q;p' "$linux/OUT.TXT" | wc -c)
head -c "$prefix" "$linux/OUT.TXT" >"$DOS_WORK/prefix"
cmp -s "$DOS_WORK/prefix" <(head -c "$prefix" "$dos/OUT2.TXT") ||
  fail "49 KB: the dialogue differs from the Linux build's"
after_handoff="Now printing file..."$'\r\n\r\n\r\n'"Out of memory in module KELM     at address "
[[ "$(<"$dos/OUT2.TXT")" == *"$after_handoff"* ]] ||
  fail "49 KB: no error 7 after the hand-off: $(tail -c 120 "$dos/OUT2.TXT" | od -An -c)"
cmp -s "$linux/c/FORMAT.RPT" "$dos/c2/FORMAT.RPT" || fail "49 KB: FORMAT.RPT differs"
at2=$(address_of 2)
[[ "$(call_before "${at2#*:}")" == "kelm::RunFormatUtility kelm::Services::RunCommand" ]] ||
  fail "49 KB: the address $at2 is not the return from RunCommand: $(call_before "${at2#*:}")"
echo "same as expected: about 49 KB left: the run up to the interpreter, then error 7 at $at2"

# 3: the whole run.
cmp -s "$linux/OUT.TXT" "$dos/OUT3.TXT" || fail "84 KB: standard output differs from Linux's"
cmp -s "$linux/c/FORMAT.RPT" "$dos/c3/FORMAT.RPT" || fail "84 KB: FORMAT.RPT differs"
[[ "$(dos_status 3)" == "$status" ]] || fail "84 KB: status $(dos_status 3), Linux $status"
echo "same: 84 KB left: the whole run as on Linux (status $status)"

# 4 and 5: one call site at two places in memory.
for n in 4 5; do
  [[ "$(<"$dos/OUT$n.TXT")" == *$'\r\n'"Input past end of file in module KELM     at address "* ]] ||
    fail "run $n: not the report of the input's end: $(tail -c 120 "$dos/OUT$n.TXT" | od -An -c)"
  [[ "$(dos_status $n)" == 3 ]] || fail "run $n: status $(dos_status $n), not 3"
done
low=$(address_of 4)
high=$(address_of 5)
[[ "${low#*:}" == "${high#*:}" ]] || fail "one call, two offsets: $low and $high"
((16#${low%:*} < 16#${high%:*})) || fail "KELM.COM run high is not at a higher segment: $low, $high"
[[ "$(call_before "${low#*:}")" == "kelm::ChoosePrintFormat kelm::Services::PromptedInput" ]] ||
  fail "the address $low is not the return from PromptedInput: $(call_before "${low#*:}")"
[[ "${at2%:*}" != "${low%:*}" && "${at2%:*}" != "${high%:*}" ]] ||
  fail "three loads, not three segments: $at2, $low, $high"
echo "as expected: the end of the input reported at $low loaded low, at $high loaded high"
