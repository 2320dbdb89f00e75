#!/bin/bash
# kelm on Linux (build/kelm) against KELM.COM in DOSBox, a DOS that nobody
# here wrote: a table of cases with standard input and output redirected,
# each run on both, then a COPY of a text file to LPT1: through the
# interpreter. Standard output, C:\FORMAT.RPT (or its absence), the exit
# status, the output of the later COPY and the whole stream of bytes that
# reached the printer (the setup job, then the text after it, as a printer
# on a parallel port keeps its setup) must be the same bytes and the same
# value, but for the digits of a report's address (each machine's own).
#
# Both sides run the same interpreter, KELMCMD.COM (build/kelm-command on
# Linux), named by COMSPEC=D:\KELMCMD.COM: DOSBox's own COMMAND.COM prints
# other texts for COPY and answers a copy to LPT1: with "Illegal Path.", so
# the comparison is made with the project's interpreter on both machines.
# Where DOSBox departs from DOS, the table leaves the case to other tests:
# DOSBox never raises the critical error (INT 24h), so no disk or printer
# faults here (DosFaultTest plays the faulting driver and compares
# with the simulated PC). DOSBox's printer device drops what it is sent
# without a call of INT 17h, so PRNKEEP.COM (tests/dos/prnkeep.S), resident
# for the session, appends what each write to LPT1 or PRN gave the printer
# to C:\PRINTED.PRN; on Linux, KELM_LPT1 names a file, appended to. Input with
# line ends of a lone LF is not compared either: the Linux host reads those
# as CR LF at its edge, which DOS does not.
#
# Usage: differential.sh BUILD_DIR. Status 77 without DOSBox or without the
# DOS build. KELM_DOS_KEEP=1 keeps the folders.
set -euo pipefail
source "$(dirname "$0")/dosbox_lib.sh" "${1:-}"

# name | standard input (printf format) | old C:\FORMAT.RPT (printf format,
# "-" for none) | COMSPEC | DOS version (DOSBox's VER SET, KELM_DOS_VERSION)
# | entries of 64 bytes before all others in KELM.COM's environment, none
# when empty (ENVFILL.COM, tests/dos/envfill.S, puts them there: DOS puts a
# variable that is set again at the end, after any others, so on a machine
# with a long environment COMSPEC is far into it; DOSBox's own shell keeps
# about 1 KB of variables)
k='D:\KELMCMD.COM'
cases=(
  "entry1|1\r\n|-|$k|5.00"
  "entry2|2\r\n|-|$k|5.00"
  "entry3|3\r\n|-|$k|5.00"
  "entry4|4\r\n|-|$k|5.00"
  "entry5|5\r\n|-|$k|5.00"
  "entry6|6\r\n|-|$k|5.00"
  "blanks|  5  \r\n|-|$k|5.00"
  "invalid|7\r\n0\r\na\r\n\r\n01\r\n1.\r\n6\r\n|-|$k|5.00"
  "redo|1,2\r\n\"3\r\n\"4\"x\r\n3\r\n|-|$k|5.00"
  "no_cr|4|-|$k|5.00"
  "empty_input||-|$k|5.00"
  "ctrl_c|\003\r\n1\r\n|-|$k|5.00"
  "ctrl_c_old|2\003\r\n|old setup line, longer than any new one\r\n|$k|5.00"
  "no_interpreter|1\r\n|-|D:\NOSUCH.COM|5.00"
  "interpreter_fails|1\r\n|-|D:\RET3.COM|5.00"
  "old_longer|1\r\n|old setup line, longer than any new one\r\n|$k|5.00"
  "old_shorter|6\r\n|x|$k|5.00"
  "dos_1_00|1\r\n|-|$k|1.00"
  "dos_2_00|1\r\n|old\r\n|$k|2.00"
  "dos_2_10|3\r\n|-|$k|2.10"
  "dos_3_30|4\r\n|-|$k|3.30"
  "environment_3_kb|1\r\n|-|$k|5.00|50"
  "environment_31_kb|1\r\n|-|$k|5.00|500"
)

dos="$DOS_WORK/d"
linux="$DOS_WORK/linux"
mkdir -p "$dos" "$linux/d"
cp "$DOS_BUILD/dos/KELM.COM" "$DOS_BUILD/dos/KELMCMD.COM" "$DOS_BUILD/dos/ENVFILL.COM" \
  "$DOS_BUILD/dos/PRNKEEP.COM" "$dos/"
# The text copied to LPT1: after each run: line ends of both kinds and bytes
# above 127, which reach the printer as they are.
printf 'after the setup\r\nline end LF\n\x80\xfe\xff\r\n' >"$dos/TEXT.TXT"
cp "$dos/TEXT.TXT" "$linux/d/TEXT.TXT"
# RET3.COM: an interpreter that ends at once with status 3
# (MOV AX,4C03h; INT 21h), and its Linux counterpart.
printf '\xb8\x03\x4c\xcd\x21' >"$dos/RET3.COM"
ln -s "$DOS_BUILD/kelm-command" "$linux/d/KELMCMD.COM"
printf '#!/bin/sh\nexit 3\n' >"$linux/d/RET3.COM"
chmod +x "$linux/d/RET3.COM"
dos_status_batch "$dos/STATUS.BAT"

batch=("@echo off" "D:\\PRNKEEP.COM C:\\PRINTED.PRN")
xs=$(printf 'x%.0s' {1..57})
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name input old comspec version fill <<<"$entry"
  i=$((i + 1))
  fills=()
  for ((n = 0; n < ${fill:-0}; n++)); do
    printf -v f 'F%04X=%s' "$n" "$xs"
    fills+=("$f")
  done
  mkdir -p "$dos/c$i" "$linux/c$i"
  printf -- "$input" >"$dos/IN$i.TXT"
  if [[ "$old" != "-" ]]; then
    printf -- "$old" >"$dos/c$i/FORMAT.RPT"
    printf -- "$old" >"$linux/c$i/FORMAT.RPT"
  fi
  major=${version%%.*}
  minor=$((10#${version#*.}))
  run='D:\KELM.COM'
  [[ -n "$fill" ]] && run=$(printf 'D:\\ENVFILL.COM %04X D:\\KELM.COM' "$fill")
  batch+=("mount c \"$dos/c$i\"" "set COMSPEC=$comspec" "ver set $major $minor" "c:"
          "$run < D:\\IN$i.TXT > D:\\OUT$i.TXT" "call D:\\STATUS.BAT D:\\ST$i.TXT"
          "d:" "ver set 5 0" "D:\\KELMCMD.COM /C Copy D:\\TEXT.TXT LPT1: > D:\\COPY$i.TXT"
          "set COMSPEC=Z:\\COMMAND.COM" "mount -u c")
  # The Linux run: the same drives, the same COMSPEC, the printer a file.
  linux_env=(env -i PATH="$PATH" HOME="$linux" XDG_DATA_HOME="$linux/data"
             XDG_STATE_HOME="$linux/state" KELM_DRIVE_C="$linux/c$i" KELM_DRIVE_D="$linux/d"
             KELM_LPT1="$linux/PRINTED$i.PRN")
  status=0
  "${linux_env[@]}" COMSPEC="$comspec" KELM_DOS_VERSION="$version" "${fills[@]}" \
    "$DOS_BUILD/kelm" <"$dos/IN$i.TXT" >"$linux/OUT$i.TXT" 2>"$linux/ERR$i.TXT" || status=$?
  echo "$status" >"$linux/ST$i.TXT"
  "${linux_env[@]}" "$DOS_BUILD/kelm-command" '/C Copy D:\TEXT.TXT LPT1:' \
    </dev/null >"$linux/COPY$i.TXT" 2>>"$linux/ERR$i.TXT" || true
done
dos_batch "$dos/RUN.BAT" "${batch[@]}"
(cd "$DOS_WORK" && dosbox_session "$dos" RUN.BAT)

# A report's address is where the machine holds the failing call: on DOS
# the real one, which depends on where DOS loaded KELM.COM (tests/dos/memory.sh
# checks it), on Linux a fixed one for each call site. Standard output is
# compared with the address's digits masked, its form kept.
unplaced() {
  LC_ALL=C sed -E 's/ at address [0-9A-F]{4}:[0-9A-F]{4}/ at address SSSS:OOOO/g' "$1" 2>/dev/null
}

failed=0
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name _ <<<"$entry"
  i=$((i + 1))
  problems=()
  [[ -f "$dos/OUT$i.TXT" ]] || problems+=("KELM.COM did not run (no output file)")
  cmp -s <(unplaced "$linux/OUT$i.TXT") <(unplaced "$dos/OUT$i.TXT") ||
    problems+=("standard output differs")
  linux_status=$(tr -d '\r\n ' <"$linux/ST$i.TXT")
  dos_status=$(tr -d '\r\n ' <"$dos/ST$i.TXT" 2>/dev/null || echo none)
  [[ "$linux_status" == "$dos_status" ]] ||
    problems+=("exit status: Linux $linux_status, DOS $dos_status")
  if [[ -f "$linux/c$i/FORMAT.RPT" || -f "$dos/c$i/FORMAT.RPT" ]]; then
    cmp -s "$linux/c$i/FORMAT.RPT" "$dos/c$i/FORMAT.RPT" || problems+=("C:\\FORMAT.RPT differs")
  fi
  cmp -s "$linux/COPY$i.TXT" "$dos/COPY$i.TXT" || problems+=("the later COPY's output differs")
  cmp -s "$linux/PRINTED$i.PRN" "$dos/c$i/PRINTED.PRN" || problems+=("the printer's bytes differ")
  if ((${#problems[@]} == 0)); then
    echo "same: $name (status $linux_status)"
    continue
  fi
  failed=$((failed + 1))
  echo "DIFFERS: $name: ${problems[*]}"
  echo "  input: $(od -An -c "$dos/IN$i.TXT" | tr -s ' ')"
  diff <(unplaced "$linux/OUT$i.TXT" | od -An -c) <(unplaced "$dos/OUT$i.TXT" | od -An -c) |
    head -20 | sed 's/^/  /' || true
  for side in linux dos; do
    base="$linux"
    [[ $side == dos ]] && base="$dos"
    [[ -f "$base/c$i/FORMAT.RPT" ]] &&
      echo "  $side FORMAT.RPT: $(od -An -tx1 "$base/c$i/FORMAT.RPT" | tr -s ' ')"
  done
  echo "  Linux printer: $(od -An -tx1 "$linux/PRINTED$i.PRN" 2>/dev/null | tr -s ' ')"
  echo "  DOS printer: $(od -An -tx1 "$dos/c$i/PRINTED.PRN" 2>/dev/null | tr -s ' ')"
  [[ -s "$linux/ERR$i.TXT" ]] && echo "  Linux stderr: $(cat "$linux/ERR$i.TXT")"
done
((failed == 0)) || fail "$failed of ${#cases[@]} case(s) differ between Linux and DOSBox"
echo "all ${#cases[@]} cases the same on Linux and in DOSBox"
