#!/bin/bash
# The benchmark: how quick and how small kelm is against the floor of its
# work and against the shell one-liner an operator would type instead. The
# floor is two statically linked C programs (bench/floor_write.c and
# bench/floor_copy.c, built here): the first writes the 26-byte setup file
# and starts the second with posix_spawn, the second copies the file to the
# printer file. Measured on this
# machine, side by side in one run, medians of repeated runs; one table of
# figure, value and target at the end.
#
#   bench/run.sh [--short] [BUILD_DIR]     (BUILD_DIR default: build)
#
# BUILD_DIR must hold kelm, kelm-command, kelm-print and kelm-bench (the helper in
# bench/kelm_bench.cc); build it as Release for figures worth quoting.
# --short runs everything a few times only, to check that the benchmark
# works (CI): no figure is ever checked against its target, and a missed
# target never fails the run. The run fails only when a figure cannot be
# measured at all, or kelm does not complete its work.
set -euo pipefail

short=0
if [[ "${1:-}" == "--short" ]]; then
  short=1
  shift
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
kelm="$build/kelm"
command="$build/kelm-command"
helper="$build/kelm-bench"
print="$build/kelm-print"
for program in "$kelm" "$command" "$print" "$helper"; do
  [[ -x "$program" ]] || { echo "bench: $program is missing; build $build first" >&2; exit 2; }
done
if ((short)); then
  runs=3 pty_runs=2 quiet_ms=20
else
  runs=200 pty_runs=20 quiet_ms=40
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kelm-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/c" "$work/shell" "$work/data" "$work/floor" "$work/linked"
for half in write copy; do
  source="$root/bench/floor_$half.c"
  if ! "${CC:-cc}" -O2 -static -o "$work/linked/floor-$half" "$source"; then
    echo "bench: cannot build the floor program $source statically" \
      "(needs a C compiler and the static C library, Debian libc6-dev)" >&2
    exit 2
  fi
done
# Every measured program runs from a copy in the temporary folder, as an
# installed one does. A file just written by the linker (piece by piece)
# sits in the page cache in small pieces, and a start from it costs more:
# on this kind of machine a start of kelm from build/ cost about 0.4 ms more
# than one from a copy. One copy, at the same moment, gives kelm and the
# floor the same start.
mkdir -p "$work/bin" "$work/libexec/kelm"
cp "$kelm" "$command" "$print" "$work/linked/floor-write" "$work/linked/floor-copy" "$work/bin/"
# The network interpreter where an installed kelm-command finds it.
[[ -x "$build/kelm-command-net" ]] && cp "$build/kelm-command-net" "$work/libexec/kelm/"
kelm="$work/bin/kelm"
command="$work/bin/kelm-command"
print="$work/bin/kelm-print"
printf '6\r' >"$work/input"
# Everything kelm touches stays in the temporary folder: drive C:, LPT1 and
# the data home; COMSPEC is the default, so the first run links
# kelm-command into drive C: as COMMAND.COM.
export KELM_DRIVE_C="$work/c" KELM_LPT1="$work/lpt1.prn" XDG_DATA_HOME="$work/data"
unset COMSPEC KELM_DOS_VERSION
setup='\033&l2a1O\033(s0p16.67h8.5v0T\r\n'
one_liner="printf \"$setup\" > FORMAT.RPT; cat FORMAT.RPT >> lpt1.prn"
copy_tail='/C Copy c:\format.rpt LPT1:'

rows=()
failed=0
# row FIGURE VALUE TARGET VERDICT
row() { rows+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$4"); }
# verdict VALUE OP LIMIT: "met" or "missed" ("-" when there is no number).
verdict() {
  [[ "$1" =~ ^[0-9.]+$ ]] || { echo "-"; return; }
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = op == "<=" ? v <= l : v == l; print ok ? "met" : "missed" }'
}
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
# count_stdout_writes STRACE_LOG: the writes to standard output of the first process.
count_stdout_writes() {
  awk 'NR == 1 { pid = $1 } $1 == pid && $2 ~ /^write\(1,/ { n++ } END { print n + 0 }' "$1"
}

# --- 1, 2: wall time against the one-liner; peak resident memory ----------
cd "$work/shell"
# Each program starts 20 times in a row in each round, the whole run on one
# processor (taskset, where there is one: the last this script may use, or
# KELM_BENCH_CPU): a start then never moves to a processor whose caches are
# cold, and the floor and kelm are measured alike. On a shared machine a
# busy processor slows both sides alike; choose an idle one where known.
pin=()
if command -v taskset >/dev/null 2>&1; then
  cpus="$(taskset -pc $$ | sed 's/.*: *//')"
  cpu="${KELM_BENCH_CPU:-${cpus##*[,-]}}"
  pin=(taskset -c "$cpu")
fi
times="$("${pin[@]}" "$helper" time --loop 20 "$runs" "$work/input" "$work/out" \
  -- "$kelm" -- sh -c "$one_liner" -- "$command" "$copy_tail" -- /bin/true \
  -- "$work/bin/floor-write" "$work/floor/FORMAT.RPT" "$work/bin/floor-copy" "$work/floor/lpt1.prn")"
read -r _ _ kelm_us _ _ kelm_rss kelm_fail kelm_cpu <<<"$(grep '^time 0 ' <<<"$times")"
read -r _ _ shell_us _ _ _ shell_fail _ <<<"$(grep '^time 1 ' <<<"$times")"
read -r _ _ _ _ _ command_rss _ _ <<<"$(grep '^time 2 ' <<<"$times")"
read -r _ _ _ _ _ floor_rss _ _ <<<"$(grep '^time 3 ' <<<"$times")"
read -r _ _ floor_us _ _ _ floor_fail floor_cpu <<<"$(grep '^time 4 ' <<<"$times")"
if [[ -z "${kelm_us:-}" || -z "${shell_us:-}" || -z "${floor_us:-}" ]]; then
  echo "bench: the timed runs gave no result" >&2
  exit 1
fi
if ((kelm_fail > 0 || shell_fail > 0 || floor_fail > 0)); then
  echo "bench: $kelm_fail kelm runs, $shell_fail one-liner runs and $floor_fail floor runs" \
    "did not end with status 0" >&2
  failed=1
fi
for other in shell floor; do
  if ! cmp -s "$work/c/FORMAT.RPT" "$work/$other/FORMAT.RPT"; then
    echo "bench: kelm's C:\\FORMAT.RPT differs from the $other's" >&2
    failed=1
  fi
done
ratio="$(awk -v k="$kelm_us" -v s="$shell_us" 'BEGIN { printf "%.2f", k / s }')"
floor_ratio="$(awk -v k="$kelm_us" -v f="$floor_us" 'BEGIN { printf "%.2f", k / f }')"
cpu_ratio="$(awk -v k="$kelm_cpu" -v f="$floor_cpu" 'BEGIN { printf "%.2f", k / f }')"
row "wall time, kelm < '6' CR (median of $runs)" "$(ms "$kelm_us") ms" "-" "-"
row "wall time, the floor: two static programs (median of $runs)" "$(ms "$floor_us") ms" "-" "-"
row "wall time, the sh one-liner (median of $runs)" "$(ms "$shell_us") ms" "-" "-"
row "wall time ratio, kelm / floor" "$floor_ratio" "<= 1.20" \
  "$(verdict "$floor_ratio" "<=" 1.20)"
row "wall time ratio, kelm / one-liner" "$ratio" "<= 1.0" "$(verdict "$ratio" "<=" 1.0)"
row "CPU time, kelm and its child / the floor (medians)" \
  "$(ms "$kelm_cpu") / $(ms "$floor_cpu") ms" "-" "-"
row "CPU time ratio, kelm / floor" "$cpu_ratio" "-" "-"
kib_limit=3072
row "peak resident, kelm and its child (ru_maxrss)" "$kelm_rss KiB" "<= $kib_limit KiB" \
  "$(verdict "$kelm_rss" "<=" "$kib_limit")"
row "peak resident, kelm-command (ru_maxrss)" "$command_rss KiB" "<= $kib_limit KiB" \
  "$(verdict "$command_rss" "<=" "$kib_limit")"
row "peak resident, /bin/true (floor of this measure)" "$floor_rss KiB" "-" "-"

# --- bulk: 50 MB through kelm-command to LPT1 against the plain tools -------
# The same file from drive C: to a file printer (against cat >> FILE) and to
# a network printer on the loopback interface (against nc -N), whole
# processes side by side in one alternating run. Each side empties the
# printer file first (both pay for that), and a network job ends when the
# printer has closed the connection after the last byte, for both.
bulk_mb=50
bulk_runs=10
((short)) && bulk_mb=4 bulk_runs=2
head -c "$((bulk_mb * 1024 * 1024))" /dev/urandom >"$work/c/BULK.BIN"
bulk_tail='/C copy c:\bulk.bin lpt1'
"$helper" sink "$work/sink-port" "$work/sink-jobs" 2>"$work/sink-errors" &
sink_pid=$!
cupsd_pid=
trap 'kill $sink_pid $cupsd_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s "$work/sink-port" ]] && break; sleep 0.05; done
sink_port="$(cat "$work/sink-port" 2>/dev/null || true)"
# The shell's own $1, $2 and $3, not this script's:
# shellcheck disable=SC2016
bulk_commands=(
  -- /bin/sh -c ': >"$1"; exec "$2" "$3"' bulk "$work/bulk-kelm.prn" "$command" "$bulk_tail"
  -- /bin/sh -c ': >"$1"; exec cat "$2" >>"$1"' bulk "$work/bulk-cat.prn" "$work/c/BULK.BIN"
)
if [[ -n "$sink_port" ]] && command -v nc >/dev/null 2>&1; then
  bulk_commands+=(
    -- "KELM_LPT1=socket://127.0.0.1:$sink_port" "$command" "$bulk_tail"
    -- nc -N 127.0.0.1 "$sink_port"
  )
fi
# A raw queue of a private print system on the loopback printer: cupsd on a
# socket of its own in the temporary folder (as tests/lpt1_cups_test.cc
# starts it; its backends run as lp, so only root can start it), against
# lp -o raw. Both are timed to the moment the printer has the whole job
# (kelm-bench delivered), since the print system sends it on its own.
cups="$work/cups"
if [[ -n "$sink_port" && "$(id -u)" == 0 && -x /usr/sbin/cupsd && -x /usr/sbin/lpadmin ]] &&
  command -v lp >/dev/null 2>&1; then
  mkdir -p "$cups/spool" "$cups/cache" "$cups/state" "$cups/tmp"
  chmod 0755 "$work" "$cups"
  printf '%s\n' "Listen $cups/cups.sock" "Browsing No" "WebInterface No" "LogLevel warn" \
    "<Location />" "  Order allow,deny" "  Allow all" "</Location>" \
    "<Policy default>" "  <Limit All>" "    Order deny,allow" "  </Limit>" "</Policy>" \
    >"$cups/cupsd.conf"
  printf '%s\n' "ServerRoot $cups" "RequestRoot $cups/spool" "CacheDir $cups/cache" \
    "StateDir $cups/state" "TempDir $cups/tmp" "ServerBin /usr/lib/cups" \
    "DataDir /usr/share/cups" "DocumentRoot /usr/share/cups/doc-root" \
    "AccessLog $cups/access_log" "ErrorLog $cups/error_log" "PageLog $cups/page_log" \
    "User lp" "Group lp" "SystemGroup root" >"$cups/cups-files.conf"
  /usr/sbin/cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" >"$cups/cupsd.out" 2>&1 &
  cupsd_pid=$!
  for _ in $(seq 200); do [[ -S "$cups/cups.sock" ]] && break; sleep 0.05; done
  if [[ -S "$cups/cups.sock" ]] &&
    /usr/sbin/lpadmin -h "$cups/cups.sock" -p kelmbulk -E -v "socket://127.0.0.1:$sink_port" \
      -m raw >"$cups/lpadmin.out" 2>&1 &&
    CUPS_SERVER="$cups/cups.sock" KELM_LPT1=lp:kelmbulk "$helper" delivered "$work/sink-jobs" \
      "$command" "$bulk_tail" <"$work/input" >"$cups/check.out" 2>&1; then
    bulk_commands+=(
      -- "CUPS_SERVER=$cups/cups.sock" "KELM_LPT1=lp:kelmbulk" "$helper" delivered
      "$work/sink-jobs" "$command" "$bulk_tail"
      -- "CUPS_SERVER=$cups/cups.sock" "$helper" delivered "$work/sink-jobs"
      lp -d kelmbulk -o raw "$work/c/BULK.BIN"
    )
  fi
fi
# The file printer's setting for the first command; the others set their own.
bulk="$(KELM_LPT1="$work/bulk-kelm.prn" "$helper" time "$bulk_runs" "$work/c/BULK.BIN" \
  "$work/bulk-out" "${bulk_commands[@]}")"
read -r _ _ bulk_file_us _ _ bulk_file_rss bulk_file_fail _ <<<"$(grep '^time 0 ' <<<"$bulk")"
read -r _ _ bulk_cat_us _ _ _ bulk_cat_fail _ <<<"$(grep '^time 1 ' <<<"$bulk")"
if ((bulk_file_fail > 0 || bulk_cat_fail > 0)) ||
  ! cmp -s "$work/c/BULK.BIN" "$work/bulk-kelm.prn"; then
  echo "bench: the bulk copy to a file printer did not complete" >&2
  failed=1
fi
bulk_ratio="$(awk -v k="$bulk_file_us" -v c="$bulk_cat_us" 'BEGIN { printf "%.2f", k / c }')"
row "$bulk_mb MB to a file printer, kelm-command (median of $bulk_runs)" \
  "$(ms "$bulk_file_us") ms" "-" "-"
row "$bulk_mb MB to a file, cat >> FILE (median of $bulk_runs)" "$(ms "$bulk_cat_us") ms" "-" "-"
row "file printer ratio, kelm-command / cat" "$bulk_ratio" "<= 1.3" \
  "$(verdict "$bulk_ratio" "<=" 1.3)"
buffer_kib=64
row "peak resident, kelm-command copying $bulk_mb MB (ru_maxrss)" "$bulk_file_rss KiB" \
  "<= $((kib_limit + buffer_kib)) KiB" "$(verdict "$bulk_file_rss" "<=" "$((kib_limit + buffer_kib))")"
# bulk_pair KELM_INDEX PLAIN_INDEX DESTINATION PLAIN_LABEL PLAIN_NAME TARGET:
# the rows of kelm-command and the plain tool on one destination of the
# bulk run, and their ratio against TARGET; status 1 when the run has no
# such pair.
bulk_pair() {
  grep -q "^time $2 " <<<"$bulk" || return 1
  local kelm_us plain_us kelm_fail plain_fail ratio
  read -r _ _ kelm_us _ _ _ kelm_fail _ <<<"$(grep "^time $1 " <<<"$bulk")"
  read -r _ _ plain_us _ _ _ plain_fail _ <<<"$(grep "^time $2 " <<<"$bulk")"
  if ((kelm_fail > 0 || plain_fail > 0)); then
    echo "bench: the bulk copy to $3 did not complete" >&2
    failed=1
  fi
  ratio="$(awk -v k="$kelm_us" -v c="$plain_us" 'BEGIN { printf "%.2f", k / c }')"
  row "$bulk_mb MB to $3, kelm-command (median of $bulk_runs)" "$(ms "$kelm_us") ms" "-" "-"
  row "$bulk_mb MB to $4, $5 (median of $bulk_runs)" "$(ms "$plain_us") ms" "-" "-"
  row "${3#a } ratio, kelm-command / $5" "$ratio" "<= $6" "$(verdict "$ratio" "<=" "$6")"
}
bulk_pair 2 3 "a socket printer" "the same listener" "nc -N" 1.3 ||
  row "socket printer rows (no loopback listener or no nc)" "n/a" "-" "-"
if ! bulk_pair 4 5 "a raw queue" "the same queue" "lp -o raw" 1.2; then
  [[ -s "$cups/check.out" ]] && sed 's/^/bench: raw queue: /' "$cups/check.out" >&2
  row "raw queue rows (a private cupsd needs root, cupsd, lpadmin and lp)" "n/a" "-" "-"
fi
rm -f "$work/bulk-kelm.prn" "$work/bulk-cat.prn" "$work/bulk-out"

# --- kelm-print: 50 MB of text to a file printer -----------------------------
# The same text file (lines of 64 characters, one in eight with a UTF-8
# letter) sent as it is (--raw) against cat >> FILE, and converted (CR LF,
# code page 437 from UTF-8, the form feed) against the same bytes with
# --raw, in one alternating run; each side empties its printer file first.
awk -v size="$((bulk_mb * 1024 * 1024))" 'BEGIN {
  plain = "The quick brown fox jumps over the lazy dog, 0123456789 times."
  accented = "Caf\303\251 au lait, cr\303\250me br\303\273l\303\251e, 40 \342\202\254 the lot."
  for (n = 1; bytes < size; ++n) { line = n % 8 == 0 ? accented : plain; print line; bytes += length(line) + 1 }
}' >"$work/TEXT.TXT"
# shellcheck disable=SC2016
print_commands=(
  -- /bin/sh -c ': >"$1"; exec "$2" --raw -d "$1" "$3"' print
  "$work/print-raw.prn" "$print" "$work/TEXT.TXT"
  -- /bin/sh -c ': >"$1"; exec cat "$2" >>"$1"' print "$work/print-cat.prn" "$work/TEXT.TXT"
  -- "LC_ALL=C.UTF-8" /bin/sh -c ': >"$1"; exec "$2" -d "$1" "$3" 2>/dev/null'
  print "$work/print-text.prn" "$print" "$work/TEXT.TXT"
)
printed="$("$helper" time "$bulk_runs" "$work/input" "$work/print-out" "${print_commands[@]}")"
read -r _ _ print_raw_us _ _ _ print_raw_fail _ <<<"$(grep '^time 0 ' <<<"$printed")"
read -r _ _ print_cat_us _ _ _ print_cat_fail _ <<<"$(grep '^time 1 ' <<<"$printed")"
read -r _ _ print_text_us _ _ _ print_text_fail _ <<<"$(grep '^time 2 ' <<<"$printed")"
if ((print_raw_fail > 0 || print_cat_fail > 0 || print_text_fail > 0)) ||
  ! cmp -s "$work/TEXT.TXT" "$work/print-raw.prn" || [[ ! -s "$work/print-text.prn" ]]; then
  echo "bench: kelm-print did not print the text whole" >&2
  failed=1
fi
print_raw_ratio="$(awk -v k="$print_raw_us" -v c="$print_cat_us" 'BEGIN { printf "%.2f", k / c }')"
print_text_ratio="$(awk -v k="$print_text_us" -v c="$print_raw_us" 'BEGIN { printf "%.2f", k / c }')"
row "$bulk_mb MB of text to a file printer, kelm-print --raw" "$(ms "$print_raw_us") ms" "-" "-"
row "$bulk_mb MB of text to a file printer, kelm-print (UTF-8)" "$(ms "$print_text_us") ms" "-" "-"
row "$bulk_mb MB of text to a file, cat >> FILE" "$(ms "$print_cat_us") ms" "-" "-"
row "kelm-print ratio, --raw / cat" "$print_raw_ratio" "<= 1.3" \
  "$(verdict "$print_raw_ratio" "<=" 1.3)"
row "kelm-print ratio, converted / --raw" "$print_text_ratio" "<= 1.3" \
  "$(verdict "$print_text_ratio" "<=" 1.3)"
rm -f "$work/print-raw.prn" "$work/print-cat.prn" "$work/print-text.prn" "$work/print-out"

# --- 3: system calls --------------------------------------------------------
if command -v strace >/dev/null 2>&1 &&
  strace -f -c -o "$work/strace-c" "$kelm" <"$work/input" >"$work/out" 2>/dev/null &&
  strace -f -o "$work/strace" -e trace=openat,openat2,ftruncate,write,close \
    "$kelm" <"$work/input" >"$work/out" 2>/dev/null; then
  total="$(awk '$NF == "total" { print $4 }' "$work/strace-c")"
  # In kelm's own process: the writes to the descriptor of FORMAT.RPT opened
  # for writing, up to its close, and the cuts of it to nothing.
  read -r file_writes file_bytes zero_cuts stdout_writes <<<"$(awk '
    NR == 1 { pid = $1 }
    $1 != pid { next }
    /FORMAT\.RPT/ && /O_WRONLY|O_RDWR/ && $NF ~ /^[0-9]+$/ { fd = $NF; next }
    fd != "" && $2 == "ftruncate(" fd "," && $3 ~ /^0\)/ { zero++; next }
    fd != "" && $2 ~ "^write\\(" fd "," { writes++; bytes += $NF; next }
    fd != "" && $2 ~ "^close\\(" fd "\\)" { fd = "" }
    $2 ~ /^write\(1,/ { out++ }
    END { printf "%d %d %d %d\n", writes, bytes, zero, out }' "$work/strace")"
  # kelm cuts the file when it asks for the cut (a write of nothing), then
  # writes it: the work of the floor, which opens it with O_TRUNC.
  row "setup file cuts to nothing, writes (bytes)" "$zero_cuts, $file_writes ($file_bytes)" \
    "1, 1 (26)" "$([[ "$zero_cuts $file_writes $file_bytes" == "1 1 26" ]] && echo met || echo missed)"
  row "writes to standard output, kelm's process" "$stdout_writes" "-" "-"
  # The same run with standard output a pipe, which is written as the file is.
  if strace -f -o "$work/strace-pipe" -e trace=write "$kelm" <"$work/input" 2>/dev/null |
    cat >"$work/out-pipe"; then
    pipe_writes="$(count_stdout_writes "$work/strace-pipe")"
    row "writes to standard output as a pipe, kelm's process" "$pipe_writes" \
      "= $stdout_writes (a file)" "$([[ "$pipe_writes" == "$stdout_writes" ]] && echo met || echo missed)"
  fi
  # And to /dev/null.
  if strace -f -o "$work/strace-null" -e trace=write "$kelm" <"$work/input" >/dev/null 2>&1; then
    null_writes="$(count_stdout_writes "$work/strace-null")"
    row "writes to standard output as /dev/null, kelm's process" "$null_writes" \
      "= $stdout_writes (a file)" "$([[ "$null_writes" == "$stdout_writes" ]] && echo met || echo missed)"
  fi
  row "system calls of the run, kelm and its child" "${total:-?}" "-" "-"
else
  row "system calls (strace cannot trace here)" "n/a" "-" "-"
fi

# --- 4: in a pseudo-terminal ------------------------------------------------
if pty="$("$helper" pty "$pty_runs" "$quiet_ms" -- "$kelm" 2>"$work/pty-errors")"; then
  read -r _ ready_us _ _ <<<"$(grep '^ready ' <<<"$pty")"
  read -r _ menu_bytes <<<"$(grep '^menu ' <<<"$pty")"
  read -r _ queries <<<"$(grep '^queries ' <<<"$pty")"
  read -r _ waiting <<<"$(grep '^waiting ' <<<"$pty")"
  read -r _ pty_fail <<<"$(grep '^failures ' <<<"$pty")"
  if ((pty_fail > 0)); then
    echo "bench: $pty_fail runs in the pseudo-terminal did not reach the prompt and end" >&2
    failed=1
  fi
  row "start until kelm waits at the prompt (median of $pty_runs)" "$(ms "$ready_us") ms" \
    "<= 5 ms" "$(verdict "$(ms "$ready_us")" "<=" 5)"
  row "state of kelm at the prompt (/proc stat)" "$waiting" "S" \
    "$([[ "$waiting" == S ]] && echo met || echo missed)"
  row "bytes to the terminal for the menu and prompt" "$menu_bytes" "-" "-"
  while read -r _ key bytes key_rows; do
    case "$key" in
      Backspace)
        row "bytes for Backspace at the prompt" "$bytes" "-" "-" ;;
      *)
        row "bytes for the echo of '$key'" "$bytes" "<= 16" "$(verdict "$bytes" "<=" 16)" ;;
    esac
    row "rows redrawn for the key $key" "$key_rows" "<= 1" "$(verdict "$key_rows" "<=" 1)"
  done < <(grep '^echo ' <<<"$pty")
  row "cursor-position queries in one run (both programs)" "$queries" "-" "-"
else
  row "pseudo-terminal figures ($(head -1 "$work/pty-errors"))" "n/a" "-" "-"
  failed=1
fi

# --- the table ----------------------------------------------------------------
echo
if ((short)); then
  echo "kelm benchmark (short run: it works; the figures are not measurements)"
else
  echo "kelm benchmark on $(uname -srm), build $(basename "$build")"
fi
printf '%-58s %14s  %-12s %s\n' "figure" "value" "target" ""
printf '%s\n' "${rows[@]}" | while IFS=$'\t' read -r figure value target result; do
  [[ "$result" == "-" ]] && result=""
  ((short)) && result=""
  printf '%-58s %14s  %-12s %s\n' "$figure" "$value" "$target" "$result"
done
exit "$failed"
