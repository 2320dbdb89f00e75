#!/bin/bash
# kelm on Linux (build/kelm) against KELM.COM on MS-DOS 4.00 under qemu: the
# redirected runs of differential.sh's table (but those of another DOS
# version: MS-DOS reports 4.00, and the Linux side is told the same), each
# run on both, then a COPY of a text file to LPT1: through KELMCMD.COM.
# Standard output, C:\FORMAT.RPT (or its absence), the exit status and the
# output of the later COPY must be the same bytes and value for each case,
# and the whole stream that reached the printer (qemu's parallel port, a
# file) the same as the Linux jobs one after the other. Unlike DOSBox,
# MS-DOS prints through the BIOS to the port, so no PRNKEEP.COM is needed.
#
# Twice: with COMSPEC the project's interpreter (D:\KELMCMD.COM, and
# build/kelm-command on Linux), then with MS-DOS's own COMMAND.COM, whose
# COPY prints its own count of files copied ("1 File(s) copied") into
# KELM.COM's standard output, where the project's interpreter prints "1
# file(s) copied": there the lines of that text, in either case, are left
# out of the comparison, and nothing else. Each case's C:\FORMAT.RPT is
# renamed for the next case to find none (a COPY would leave out an empty
# one, as DOS's COPY does).
#
# Usage: msdos_differential.sh BUILD_DIR. Status 77 without the MS-DOS boot
# files (KELM_MSDOS_DIR), qemu, mtools or the DOS build.
set -euo pipefail
source "$(dirname "$0")/msdos_lib.sh" "${1:-}"
[[ -x "$DOS_BUILD/kelm" && -x "$DOS_BUILD/kelm-command" ]] || skip "build/kelm is not built"
for program in KELM KELMCMD ENVFILL RUNSTAT; do
  [[ -f "$DOS_BUILD/dos/$program.COM" ]] || skip "the DOS build has no $program.COM"
done

# name | standard input (printf format) | old C:\FORMAT.RPT (printf format,
# "-" for none) | COMSPEC, "=" for the interpreter of the pass | entries of
# 64 bytes before KELM.COM's environment (ENVFILL.COM), none when empty.
cases=(
  "entry1|1\r\n|-|="
  "entry2|2\r\n|-|="
  "entry3|3\r\n|-|="
  "entry4|4\r\n|-|="
  "entry5|5\r\n|-|="
  "entry6|6\r\n|-|="
  "blanks|  5  \r\n|-|="
  "invalid|7\r\n0\r\na\r\n\r\n01\r\n1.\r\n6\r\n|-|="
  "redo|1,2\r\n\"3\r\n\"4\"x\r\n3\r\n|-|="
  "no_cr|4|-|="
  "empty_input||-|="
  "ctrl_c|\003\r\n1\r\n|-|="
  "ctrl_c_old|2\003\r\n|old setup line, longer than any new one\r\n|="
  "no_interpreter|1\r\n|-|D:\NOSUCH.COM"
  "interpreter_fails|1\r\n|-|D:\RET3.COM"
  "old_longer|1\r\n|old setup line, longer than any new one\r\n|="
  "old_shorter|6\r\n|x|="
  "environment_3_kb|1\r\n|-|=|50"
  "environment_31_kb|1\r\n|-|=|500"
)

linux="$MSDOS_WORK/linux"
mkdir -p "$linux/d" "$MSDOS_WORK/d"
printf 'after the setup\r\nline end LF\n\x80\xfe\xff\r\n' >"$MSDOS_WORK/d/TEXT.TXT"
cp "$MSDOS_WORK/d/TEXT.TXT" "$linux/d/TEXT.TXT"
printf '\xb8\x03\x4c\xcd\x21' >"$MSDOS_WORK/d/RET3.COM"
ln -s "$DOS_BUILD/kelm-command" "$linux/d/KELMCMD.COM"
printf '#!/bin/sh\nexit 3\n' >"$linux/d/RET3.COM"
chmod +x "$linux/d/RET3.COM"
cp "$DOS_BUILD/dos/KELM.COM" "$DOS_BUILD/dos/KELMCMD.COM" "$DOS_BUILD/dos/ENVFILL.COM" \
  "$DOS_BUILD/dos/RUNSTAT.COM" "$MSDOS_WORK/d/"
msdos_status_batch "$MSDOS_WORK/d/STATUS.BAT"
xs=$(printf 'x%.0s' {1..57})

failed=0
# PASS: the interpreter's name on DOS and on Linux.
for pass in 'D:\KELMCMD.COM' 'A:\COMMAND.COM'; do
  own=0
  [[ "$pass" == 'A:\COMMAND.COM' ]] && own=1
  rm -rf "$linux"/c* "$linux"/*.TXT "$linux"/*.PRN "$MSDOS_WORK/d"/IN*.TXT "$MSDOS_WORK/d"/OLD*.RPT
  batch=()
  : >"$linux/PRINTED.PRN"
  i=0
  for entry in "${cases[@]}"; do
    IFS='|' read -r name input old comspec fill <<<"$entry"
    i=$((i + 1))
    [[ "$comspec" == "=" ]] && comspec=$pass
    linux_comspec=$comspec
    # COMMAND.COM has no Linux side of its own: the project's interpreter
    # stands for it there.
    [[ "$linux_comspec" == 'A:\COMMAND.COM' ]] && linux_comspec='D:\KELMCMD.COM'
    fills=()
    for ((n = 0; n < ${fill:-0}; n++)); do
      printf -v f 'F%04X=%s' "$n" "$xs"
      fills+=("$f")
    done
    mkdir -p "$linux/c$i"
    printf -- "$input" >"$MSDOS_WORK/d/IN$i.TXT"
    if [[ "$old" != "-" ]]; then
      printf -- "$old" >"$MSDOS_WORK/d/OLD$i.RPT"
      printf -- "$old" >"$linux/c$i/FORMAT.RPT"
      batch+=("COPY D:\\OLD$i.RPT C:\\FORMAT.RPT > NUL")
    fi
    # RUNSTAT.COM keeps the status; ENVFILL.COM passes no arguments on,
    # so after it the batch file finds the status.
    run="D:\\RUNSTAT.COM D:\\ST$i.TXT D:\\KELM.COM < D:\\IN$i.TXT > D:\\OUT$i.TXT"
    [[ -n "$fill" ]] &&
      run=$(printf 'D:\\ENVFILL.COM %04X D:\\KELM.COM < D:\\IN%d.TXT > D:\\OUT%d.TXT\nCALL D:\\STATUS.BAT D:\\ST%d.TXT' \
        "$fill" "$i" "$i" "$i")
    readarray -t run_lines <<<"$run"
    batch+=("SET COMSPEC=$comspec" "${run_lines[@]}" "SET COMSPEC=A:\\COMMAND.COM"
            "IF EXIST C:\\FORMAT.RPT REN C:\\FORMAT.RPT RPT$i.TXT"
            "D:\\KELMCMD.COM /C Copy D:\\TEXT.TXT LPT1: > D:\\COPY$i.TXT")
    linux_env=(env -i PATH="$PATH" HOME="$linux" XDG_DATA_HOME="$linux/data"
               XDG_STATE_HOME="$linux/state" KELM_DRIVE_C="$linux/c$i" KELM_DRIVE_D="$linux/d"
               KELM_LPT1="$linux/PRINTED.PRN")
    status=0
    "${linux_env[@]}" COMSPEC="$linux_comspec" KELM_DOS_VERSION=4.00 "${fills[@]}" \
      "$DOS_BUILD/kelm" <"$MSDOS_WORK/d/IN$i.TXT" >"$linux/OUT$i.TXT" 2>"$linux/ERR$i.TXT" ||
      status=$?
    echo "$status" >"$linux/ST$i.TXT"
    "${linux_env[@]}" "$DOS_BUILD/kelm-command" '/C Copy D:\TEXT.TXT LPT1:' \
      </dev/null >"$linux/COPY$i.TXT" 2>>"$linux/ERR$i.TXT" || true
  done

  msdos_disk c
  msdos_disk d
  msdos_put d "$MSDOS_WORK/d"/*
  msdos_session "KELM.COM's runs with COMSPEC=$pass" "C:" "${batch[@]}"

  got="$MSDOS_WORK/got"
  rm -rf "$got"
  mkdir -p "$got"
  # Standard output as it is compared: a report's address masked (on DOS
  # it is where DOS loaded KELM.COM, on Linux a fixed one for each call
  # site), and with MS-DOS's own COMMAND.COM, its COPY's line left out.
  comparable() {
    local masked
    masked=$(LC_ALL=C sed -E 's/ at address [0-9A-F]{4}:[0-9A-F]{4}/ at address SSSS:OOOO/g' "$1" 2>/dev/null)
    if ((own)); then
      grep -aiv '^ *1 File(s) copied' <<<"$masked" || true
    else
      printf '%s\n' "$masked"
    fi
  }
  i=0
  for entry in "${cases[@]}"; do
    IFS='|' read -r name _ <<<"$entry"
    i=$((i + 1))
    for file in OUT ST COPY; do msdos_get d "$file$i.TXT" "$got/$file$i.TXT" || true; done
    msdos_get c "RPT$i.TXT" "$got/RPT$i.TXT" || true
    problems=()
    [[ -f "$got/OUT$i.TXT" ]] || problems+=("KELM.COM did not run (no output file)")
    cmp -s <(comparable "$linux/OUT$i.TXT") <(comparable "$got/OUT$i.TXT") ||
      problems+=("standard output differs")
    linux_status=$(tr -d '\r\n ' <"$linux/ST$i.TXT")
    dos_status=$(tr -d '\r\n ' <"$got/ST$i.TXT" 2>/dev/null || echo none)
    [[ "$linux_status" == "$dos_status" ]] ||
      problems+=("exit status: Linux $linux_status, DOS $dos_status")
    if [[ -f "$linux/c$i/FORMAT.RPT" || -f "$got/RPT$i.TXT" ]]; then
      cmp -s "$linux/c$i/FORMAT.RPT" "$got/RPT$i.TXT" || problems+=("C:\\FORMAT.RPT differs")
    fi
    cmp -s "$linux/COPY$i.TXT" "$got/COPY$i.TXT" || problems+=("the later COPY's output differs")
    if ((${#problems[@]} == 0)); then
      echo "same: $name, COMSPEC=$pass (status $linux_status)"
      continue
    fi
    failed=$((failed + 1))
    echo "DIFFERS: $name, COMSPEC=$pass: ${problems[*]}"
    echo "  input: $(od -An -c "$MSDOS_WORK/d/IN$i.TXT" | tr -s ' ')"
    diff <(od -An -c "$linux/OUT$i.TXT") <(od -An -c "$got/OUT$i.TXT" 2>/dev/null) |
      head -20 | sed 's/^/  /' || true
    [[ -f "$linux/c$i/FORMAT.RPT" ]] &&
      echo "  Linux FORMAT.RPT: $(od -An -tx1 "$linux/c$i/FORMAT.RPT" | tr -s ' ')"
    [[ -f "$got/RPT$i.TXT" ]] && echo "  DOS FORMAT.RPT: $(od -An -tx1 "$got/RPT$i.TXT" | tr -s ' ')"
    [[ -s "$linux/ERR$i.TXT" ]] && echo "  Linux stderr: $(cat "$linux/ERR$i.TXT")"
  done
  if ! cmp -s "$linux/PRINTED.PRN" "$MSDOS_WORK/LPT1.OUT"; then
    failed=$((failed + 1))
    echo "DIFFERS: the printer's bytes, COMSPEC=$pass:"
    diff <(od -An -c "$linux/PRINTED.PRN") <(od -An -c "$MSDOS_WORK/LPT1.OUT") | head -20 |
      sed 's/^/  /' || true
  fi
done
((failed == 0)) || fail "$failed comparison(s) differ between Linux and MS-DOS 4.00"
echo "all ${#cases[@]} cases the same on Linux and on MS-DOS 4.00, with either interpreter, and the same bytes on the printer"
