# Helpers for the tests that run the DOS build on MS-DOS 4.00 under qemu:
# the boot floppy A: made from the boot files in KELM_MSDOS_DIR (checked
# against their SHA256SUMS), FAT16 hard disks C: and D: made as image files
# with mtools, mkfs.fat and sfdisk (no root, no loop device), and one qemu
# session that runs A:\AUTOEXEC.BAT and ends with POWEROFF.COM. Results are
# read back from the images with mtools once qemu has ended.
#
# Usage: source msdos_lib.sh BUILD_DIR; msdos_disk c; msdos_put c FILE...;
# msdos_session WHAT LINE...; msdos_get c NAME DEST.
set -euo pipefail

DOS_BUILD=${1:?usage: $0 BUILD_DIR}
DOS_BUILD=$(cd "$DOS_BUILD" && pwd)

skip() {
  echo "SKIP: $*"
  exit 77
}

[[ -n "${KELM_MSDOS_DIR:-}" ]] ||
  skip "KELM_MSDOS_DIR is not set (the folder of the MS-DOS 4.00 boot files, docs/internals.md: The DOS build)"
MSDOS_DIR=$KELM_MSDOS_DIR
for file in IO.SYS MSDOS.SYS COMMAND.COM SHARE.EXE BOOTSECT.BIN LICENSE SHA256SUMS; do
  [[ -f "$MSDOS_DIR/$file" ]] || skip "KELM_MSDOS_DIR=$MSDOS_DIR has no $file"
done
for tool in qemu-system-i386 mcopy mattrib mtype mkfs.fat sfdisk sha256sum; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (apt-get install qemu-system-x86 mtools dosfstools fdisk)"
done
[[ -f "$DOS_BUILD/dos/POWEROFF.COM" ]] ||
  skip "the DOS build was skipped (no 16-bit compiler support: apt-get install g++-multilib)"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The boot files must be the ones built from the published sources.
(cd "$MSDOS_DIR" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1 ||
  fail "the files in $MSDOS_DIR do not match its SHA256SUMS"

MSDOS_WORK=$(mktemp -d)
# KELM_DOS_KEEP=1 keeps the session's images for a look afterwards.
# A qemu of this script's still running when it ends (killed at the test's
# own time limit, say) ends with it.
MSDOS_QEMU_PID=
msdos_cleanup() {
  if [[ -n "$MSDOS_QEMU_PID" ]]; then kill "$MSDOS_QEMU_PID" 2>/dev/null || true; fi
  if [[ -z "${KELM_DOS_KEEP:-}" ]]; then rm -rf "$MSDOS_WORK"; fi
}
trap msdos_cleanup EXIT
trap 'exit 143' TERM INT
if [[ -n "${KELM_DOS_KEEP:-}" ]]; then echo "keeping $MSDOS_WORK"; fi
trap 'echo "FAIL: line $LINENO: [$BASH_COMMAND] exited $?" >&2' ERR
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

# The partition of a hard disk starts at sector 63; mtools reach it there.
readonly MSDOS_PARTITION='@@32256'

# Writes a DOS text file: the arguments are its lines, each ended CR LF.
msdos_text() {
  local file=$1 line
  shift
  : >"$file"
  for line in "$@"; do printf '%s\r\n' "$line" >>"$file"; done
}

# msdos_disk NAME: a 20 MB hard disk image NAME.img, one FAT16 partition.
# One reserved sector (-a -R 1): with mkfs.fat's aligned default, DOS 4.00
# finds no file in the root directory.
msdos_disk() {
  local image="$MSDOS_WORK/$1.img"
  rm -f "$image"
  truncate -s 20M "$image"
  echo 'start=63, type=04' | sfdisk -q "$image" >/dev/null
  mkfs.fat -F 16 -a -R 1 --offset 63 -h 63 -g 16/63 -n "${1^^}" "$image" >/dev/null
}

# msdos_floppy_disk NAME: an empty 1.44 MB floppy image NAME.img.
msdos_floppy_disk() {
  rm -f "$MSDOS_WORK/$1.img"
  mkfs.fat -C -F 12 -f 2 -r 224 -s 1 -S 512 -M 0xF0 -g 2/18 "$MSDOS_WORK/$1.img" 1440 >/dev/null
}

# msdos_put NAME FILE...: copies the files into the root of disk NAME
# (a: is the floppy).
msdos_put() {
  local name=$1
  shift
  if [[ "$name" == a || "$name" == b ]]; then
    mcopy -o -i "$MSDOS_WORK/$name.img" "$@" ::
  else
    mcopy -o -i "$MSDOS_WORK/$name.img$MSDOS_PARTITION" "$@" ::
  fi
}

# msdos_get NAME DOS_NAME DEST: copies DOS_NAME from disk NAME to DEST;
# false when DOS did not leave it there.
msdos_get() {
  mcopy -n -o -i "$MSDOS_WORK/$1.img$MSDOS_PARTITION" "::$2" "$3" 2>/dev/null
}

# The system floppy: the boot sector's code over mkfs.fat's parameter block,
# IO.SYS and MSDOS.SYS as the first two root entries (IO.SYS from cluster
# 2), then COMMAND.COM, SHARE.EXE, the licence that goes with them,
# POWEROFF.COM and CONFIG.SYS: 64 open files for the whole system (DOS's
# default of 8 ends a program's handles early) and B: a drive of its own.
msdos_floppy() {
  local image="$MSDOS_WORK/a.img" boot="$MSDOS_DIR/BOOTSECT.BIN"
  rm -f "$image"
  mkfs.fat -C -F 12 -f 2 -r 224 -s 1 -S 512 -M 0xF0 -g 2/18 -D 0x00 -i 4B454C4D "$image" 1440 >/dev/null
  dd if="$boot" of="$image" bs=1 count=11 conv=notrunc status=none
  dd if="$boot" of="$image" bs=1 skip=62 seek=62 count=450 conv=notrunc status=none
  mcopy -i "$image" "$MSDOS_DIR/IO.SYS" ::IO.SYS
  mcopy -i "$image" "$MSDOS_DIR/MSDOS.SYS" ::MSDOS.SYS
  mattrib -i "$image" +s +h +r ::IO.SYS ::MSDOS.SYS
  mcopy -i "$image" "$MSDOS_DIR/COMMAND.COM" "$MSDOS_DIR/SHARE.EXE" "$MSDOS_DIR/LICENSE" \
    "$DOS_BUILD/dos/POWEROFF.COM" ::
  msdos_text "$MSDOS_WORK/CONFIG.SYS" "FILES=64" "BUFFERS=40" "${MSDOS_CONFIG[@]}"
  mcopy -i "$image" "$MSDOS_WORK/CONFIG.SYS" ::
}
MSDOS_CONFIG=()
msdos_floppy

# msdos_session WHAT LINE...: boots MS-DOS with the disks made so far (c
# and d, if made) and runs the LINEs as AUTOEXEC.BAT, then POWEROFF.COM,
# and waits for qemu to end. WHAT names the run in a failure. A session
# that has not ended after KELM_MSDOS_TIMEOUT seconds (60) has hung: its
# screen is shown and the last line a program traced to qemu's debug port
# (E9h), the case it had begun, is named, with the processor's registers.
# LPT1 goes to $MSDOS_WORK/LPT1.OUT (MSDOS_PARALLEL=none: no port at all).
# B: is $MSDOS_WORK/b.img when there is one (made by msdos_floppy_disk),
# else an empty drive; MSDOS_B_OPTIONS adds qemu's options to its drive
# (",readonly=on": write-protected). MSDOS_C_FILE names C:'s image to qemu
# in another way (blkdebug:RULES:IMAGE, errors injected by qemu).
msdos_session() {
  local what=$1 disks=() monitor="$MSDOS_WORK/monitor" status=0
  shift
  msdos_text "$MSDOS_WORK/AUTOEXEC.BAT" "@ECHO OFF" "$@" "A:\\POWEROFF"
  msdos_put a "$MSDOS_WORK/AUTOEXEC.BAT"
  if [[ -f "$MSDOS_WORK/b.img" ]]; then
    disks+=(-drive "file=$MSDOS_WORK/b.img,format=raw,if=floppy,index=1${MSDOS_B_OPTIONS:-}")
  else
    disks+=(-drive if=floppy,index=1)  # an empty drive: else B: is a phantom of A:
  fi
  [[ -f "$MSDOS_WORK/c.img" ]] &&
    disks+=(-drive "file=${MSDOS_C_FILE:-$MSDOS_WORK/c.img},format=raw,if=ide,index=0")
  [[ -f "$MSDOS_WORK/d.img" ]] && disks+=(-drive "file=$MSDOS_WORK/d.img,format=raw,if=ide,index=1")
  : >"$MSDOS_WORK/LPT1.OUT"
  : >"$MSDOS_WORK/debug.log"
  rm -f "$monitor" "$MSDOS_WORK/screen.bin"
  mkfifo "$monitor"
  # qemu's monitor reads its commands from the fifo; only the watchdog
  # writes one, once the session is past its time.
  (cd "$MSDOS_WORK" && exec qemu-system-i386 -display none -m 4 -no-reboot -net none \
    -drive "file=a.img,format=raw,if=floppy,index=0" "${disks[@]}" \
    -parallel "${MSDOS_PARALLEL:-file:LPT1.OUT}" -debugcon file:debug.log -boot a \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -monitor stdio \
    <"$monitor" >"$MSDOS_WORK/monitor.log" 2>"$MSDOS_WORK/qemu.log") &
  local qemu=$!
  MSDOS_QEMU_PID=$qemu
  exec {MSDOS_MONITOR}>"$monitor"
  # Whichever ends first: qemu, or the time the session may take.
  sleep "${KELM_MSDOS_TIMEOUT:-60}" {MSDOS_MONITOR}>&- &
  local sleeper=$! first=
  wait -n -p first "$qemu" "$sleeper" || status=$?
  if [[ "$first" == "$sleeper" ]]; then
    touch "$MSDOS_WORK/hung"
    printf 'pmemsave 0xb8000 4000 screen.bin\ninfo registers\nquit\n' >&"$MSDOS_MONITOR"
    wait "$qemu" || true
  else
    kill "$sleeper" 2>/dev/null || true
    wait "$sleeper" 2>/dev/null || true
  fi
  exec {MSDOS_MONITOR}>&-
  MSDOS_QEMU_PID=
  if [[ -f "$MSDOS_WORK/hung" ]]; then
    rm -f "$MSDOS_WORK/hung"
    # Where the processor was: qemu's register dump, its escapes taken out.
    sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$MSDOS_WORK/monitor.log" | tr -d '\r' |
      grep -a -E '^(EAX|EIP|CS |SS |DS )' >&2 || true
    echo "the screen:" >&2
    [[ -f "$MSDOS_WORK/screen.bin" ]] && msdos_screen "$MSDOS_WORK/screen.bin" | sed -e 's/ *$//' -e '/^$/d' >&2
    local last
    last=$(tail -1 "$MSDOS_WORK/debug.log" | tr -d '\r')
    fail "$what hung on MS-DOS (no power-off after ${KELM_MSDOS_TIMEOUT:-60} s), ${last:+in: $last}${last:-before any case a program named}"
  fi
  # The exit device ends qemu with status 41h for POWEROFF.COM's 20h.
  ((status == 0x41)) || fail "$what: qemu ended with status $status: $(tail -3 "$MSDOS_WORK/qemu.log")"
}

# msdos_screen FILE: the characters of 80 x 25 text cells, one row a line.
msdos_screen() {
  od -An -v -tu1 -w160 "$1" | while read -r -a cells; do
    local row="" i
    for ((i = 0; i < ${#cells[@]}; i += 2)); do
      local c=${cells[i]}
      if ((c >= 32 && c < 127)); then row+=$(printf "\\$(printf %03o "$c")"); else row+=" "; fi
    done
    printf '%s\n' "$row"
  done
}

# msdos_status_batch FILE: a batch file that writes the exit status of the
# last program (0 to 255) into the file its argument names, found with IF
# ERRORLEVEL from the bottom: FOR lines of ten values each, since
# COMMAND.COM reads a batch file from the disk line by line (a GOTO scans
# it from the top).
msdos_status_batch() {
  local file=$1 n v values lines=("@ECHO OFF" "SET KELMST=")
  for ((n = 0; n < 256; n += 10)); do
    values=()
    for ((v = n; v < n + 10 && v < 256; v++)); do values+=("$v"); done
    lines+=("FOR %%V IN (${values[*]}) DO IF ERRORLEVEL %%V SET KELMST=%%V")
  done
  lines+=("ECHO %KELMST%> %1" "SET KELMST=")
  msdos_text "$file" "${lines[@]}"
}
