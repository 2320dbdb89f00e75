#!/bin/bash
# The build, the command line and the install as a new user meets them:
#  1. the quick start's run command in a new build tree, configured as on a
#     machine without GoogleTest: it must configure (saying that the tests
#     are not built) and build kelm and kelm-command (with kelm-command-net,
#     the interpreter's build for the network destinations), no more;
#  2. --version and --help of the programs built there;
#  3. `cmake --install --strip` into a temporary prefix, one redirected run
#     of the installed kelm on its defaults in a new home (which says where
#     the job went), runs with the install's configuration file and the
#     user's, a copy to a network printer by the installed kelm-command,
#     and the uninstall that README.md gives.
#
#   package.sh SOURCE_DIR VERSION
set -euo pipefail

source_dir="$1"
version="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kelm-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
# show LOG: the log of a failed step, on standard error.
show() { sed 's/^/  | /' "$1" >&2; }

# --- 1. the run command without GoogleTest ----------------------------------
build="$work/build"
if ! cmake -S "$source_dir" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$work/configure.log" 2>&1; then
  show "$work/configure.log"
  fail "the build does not configure without GoogleTest"
fi
grep -q "GoogleTest was not found" "$work/configure.log" ||
  fail "configuring without GoogleTest does not say that the tests are not built"
grep -q '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "$build/CMakeCache.txt" ||
  fail "the default build type is not the optimised RelWithDebInfo"
if ! cmake --build "$build" -j4 --target kelm kelm-command >"$work/build.log" 2>&1; then
  show "$work/build.log"
  fail "kelm and kelm-command do not build without GoogleTest"
fi
if grep -qi "warning" "$work/build.log"; then
  show "$work/build.log"
  fail "building kelm and kelm-command gives warnings"
fi
[[ -x "$build/kelm-command-net" ]] || fail "the run command did not build kelm-command-net"
[[ -x "$build/kelm-print" ]] || fail "the run command did not build kelm-print"
[[ ! -e "$build/kelm_tests" && ! -e "$build/kelm-bench" ]] ||
  fail "the run command built more than kelm and kelm-command"

# --- 2. --version and --help --------------------------------------------------
[[ "$("$build/kelm" --version)" == "kelm $version" ]] ||
  fail "kelm --version does not print 'kelm $version'"
[[ "$("$build/kelm-command" --version)" == "kelm-command $version" ]] ||
  fail "kelm-command --version does not print 'kelm-command $version'"
"$build/kelm" --help >"$work/help" </dev/null || fail "kelm --help does not end with status 0"
read -r lines widest < <(awk '{ if (length($0) > w) w = length($0) } END { print NR, w }' "$work/help")
((lines <= 24 && widest <= 80)) || fail "kelm --help takes $lines lines of up to $widest columns"
for topic in KELM_DRIVE_C KELM_LPT1 KELM_KEEP_SETUP KELM_DOS_VERSION Insert Ctrl-T Ctrl-C \
  "Exit status" "standard output" "CONFIG/kelm/config" "no system file"; do
  grep -q "$topic" "$work/help" || fail "kelm --help does not mention $topic"
done

# --- 3. install, one run, uninstall ---------------------------------------------
prefix="$work/prefix"
if ! cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1; then
  show "$work/install.log"
  fail "cmake --install --strip failed"
fi
installed=(bin/kelm bin/kelm-command bin/kelm-print libexec/kelm/kelm-command-net
  share/man/man1/kelm.1.gz share/man/man1/kelm-print.1.gz)
for file in "${installed[@]}"; do
  [[ -f "$prefix/$file" ]] || fail "the install has no $file"
done
for program in bin/kelm bin/kelm-command bin/kelm-print libexec/kelm/kelm-command-net; do
  if readelf -S "$prefix/$program" | grep -q '\.symtab'; then
    fail "the installed $program is not stripped"
  fi
done

# The installed kelm on its defaults, in a new home: drive C: and the
# printer file under the data folder, kelm-command linked in as COMMAND.COM.
home="$work/home"
mkdir "$home"
printf '6\r' >"$work/input"
status=0
(cd "$work" && env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/kelm" \
  <"$work/input" >"$work/out" 2>"$work/err") || status=$?
data="$home/.local/share/kelm"
if ((status != 0)); then
  show "$work/out"
  show "$work/err"
  fail "the installed kelm ended with status $status"
fi
[[ "$(readlink "$data/drive_c/COMMAND.COM")" == "$prefix/bin/kelm-command" ]] ||
  fail "the installed kelm did not link the installed kelm-command as C:\\COMMAND.COM"
[[ "$(cat "$data/lpt1.prn")" == "$(printf '\033&l2a1O\033(s0p16.67h8.5v0T\r\n')" ]] ||
  fail "the installed kelm did not print the setup line to $data/lpt1.prn"
grep -q "Printing complete" "$work/out" || fail "the installed kelm did not say Printing complete"
[[ "$(cat "$work/err")" == "kelm: the job went to $data/lpt1.prn; set KELM_LPT1 to choose a printer (kelm --help)" ]] ||
  fail "the installed kelm did not say where the job on the default file went: $(cat "$work/err")"

# The configuration files of the install: the prefix's etc/kelm/config,
# then the user's ~/.config/kelm/config over it.
grep -qF "in $prefix/etc/kelm/config, then in" <("$prefix/bin/kelm" --help) ||
  fail "the installed kelm --help does not name $prefix/etc/kelm/config"
mkdir -p "$prefix/etc/kelm" "$home/.config/kelm"
echo "KELM_LPT1=dir:$work/system-jobs" >"$prefix/etc/kelm/config"
run_installed() {
  (cd "$work" && env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/kelm" \
    <"$work/input" >"$work/out" 2>"$work/err") || fail "the installed kelm ended with status $?: $(cat "$work/err")"
  [[ ! -s "$work/err" ]] || fail "standard error with the printer in a file: $(cat "$work/err")"
}
run_installed
[[ -f "$work/system-jobs/lpt1-0001.prn" ]] || fail "the installed kelm did not read $prefix/etc/kelm/config"
echo "KELM_LPT1=dir:$work/user-jobs" >"$home/.config/kelm/config"
run_installed
[[ -f "$work/user-jobs/lpt1-0001.prn" && ! -e "$work/system-jobs/lpt1-0002.prn" ]] ||
  fail "the user's configuration file does not count over the system's"
rm -r "$prefix/etc" "$home/.config"

# A network printer: the installed kelm-command hands the copy to the
# installed kelm-command-net, which finds nothing listening on port 1 of
# the loopback; a kelm-command without it beside says that it is missing.
copy() {
  (cd "$work" && env -i HOME="$home" PATH=/usr/bin:/bin KELM_LPT1=socket://127.0.0.1:1 \
    "$1" '/C Copy c:\format.rpt LPT1:' </dev/null 2>&1) || true
}
refused="$(copy "$prefix/bin/kelm-command")"
grep -qi "refused" <<<"$refused" ||
  fail "the installed kelm-command did not send to socket:// through kelm-command-net: $refused"
mkdir "$work/alone"
cp "$prefix/bin/kelm-command" "$work/alone/"
missing="$(copy "$work/alone/kelm-command")"
grep -q "need kelm-command-net" <<<"$missing" ||
  fail "a kelm-command without kelm-command-net does not say that it is missing: $missing"

# The uninstall as README.md gives it, with the folder it made for
# kelm-command-net.
xargs rm <"$build/install_manifest.txt" && rmdir "$prefix/libexec/kelm"
for file in "${installed[@]}" libexec/kelm; do
  [[ ! -e "$prefix/$file" ]] || fail "the uninstall left $file"
done
echo "package: the run command, --version, --help, the install and the uninstall work"
