#!/bin/bash
# The Debian package of the build tree, as `cmake --build BUILD --target
# package` makes it (CPack over the built tree, into a temporary folder):
# its name, its files under /usr and nothing else, its control fields and
# computed dependencies, the compressed manual page and changelog, and what
# lintian says of it (no error; only the warnings that README.md names).
# Skips (status 77) without dpkg-deb. It is never installed here: apt-get and dpkg would change the
# machine that runs the tests.
#
#   debian_package.sh BUILD_DIR VERSION
set -euo pipefail

build="$1"
version="$2"
command -v dpkg-deb >/dev/null || {
  echo "debian package: dpkg-deb is missing"
  exit 77
}
work="$(mktemp -d "${TMPDIR:-/tmp}/kelm-deb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "debian package: $*" >&2
  exit 1
}

[[ -f "$build/CPackConfig.cmake" ]] || fail "the build has no package target"
if ! (cd "$build" && cpack --config CPackConfig.cmake -B "$work/out") >"$work/cpack.log" 2>&1; then
  sed 's/^/  | /' "$work/cpack.log" >&2
  fail "cpack failed"
fi
arch="$(dpkg --print-architecture)"
deb="$work/out/kelm_${version}_${arch}.deb"
[[ -f "$deb" ]] || fail "no kelm_${version}_${arch}.deb: $(ls "$work/out")"

# The files: exactly these, with these modes, owned by root.
expected=(
  "drwxr-xr-x ./usr/"
  "drwxr-xr-x ./usr/bin/"
  "-rwxr-xr-x ./usr/bin/kelm"
  "-rwxr-xr-x ./usr/bin/kelm-command"
  "-rwxr-xr-x ./usr/bin/kelm-print"
  "drwxr-xr-x ./usr/libexec/"
  "drwxr-xr-x ./usr/libexec/kelm/"
  "-rwxr-xr-x ./usr/libexec/kelm/kelm-command-net"
  "drwxr-xr-x ./usr/share/"
  "drwxr-xr-x ./usr/share/doc/"
  "drwxr-xr-x ./usr/share/doc/kelm/"
  "-rw-r--r-- ./usr/share/doc/kelm/changelog.gz"
  "-rw-r--r-- ./usr/share/doc/kelm/copyright"
)
if [[ -f "$build/dos/KELM.COM" ]]; then
  expected+=(
    "drwxr-xr-x ./usr/share/kelm/"
    "drwxr-xr-x ./usr/share/kelm/dos/"
    "-rw-r--r-- ./usr/share/kelm/dos/KELM.COM"
    "-rw-r--r-- ./usr/share/kelm/dos/KELMCMD.COM"
  )
fi
expected+=(
  "drwxr-xr-x ./usr/share/lintian/"
  "drwxr-xr-x ./usr/share/lintian/overrides/"
  "-rw-r--r-- ./usr/share/lintian/overrides/kelm"
  "drwxr-xr-x ./usr/share/man/"
  "drwxr-xr-x ./usr/share/man/man1/"
  "-rw-r--r-- ./usr/share/man/man1/kelm-print.1.gz"
  "-rw-r--r-- ./usr/share/man/man1/kelm.1.gz"
)
dpkg-deb -c "$deb" >"$work/contents"
awk '{ print $1, $6 }' "$work/contents" | sort >"$work/got"
printf '%s\n' "${expected[@]}" | sort >"$work/want"
diff -u "$work/want" "$work/got" >&2 || fail "the package's files are not the expected ones"
awk '$2 != "root/root" { exit 1 }' "$work/contents" || fail "a file is not owned by root"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == kelm ]] || fail "Package is $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version is $(field Version)"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is $(field Architecture)"
# With the programs linked statically (the default) kelm-command-net needs
# the C library alone; a sanitized build needs the sanitizers' libraries too.
if grep -q '^KELM_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" ||
  grep -q '^KELM_STATIC_RUNTIME:BOOL=OFF$' "$build/CMakeCache.txt"; then
  [[ "$(field Depends)" =~ (^|\ )libc6\ \(\>=\ [0-9.]+\) ]] ||
    fail "Depends does not name the C library: $(field Depends)"
else
  [[ "$(field Depends)" =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
    fail "Depends is not the C library that dpkg-shlibdeps finds: $(field Depends)"
fi
[[ "$(field Recommends)" == libcups2 ]] || fail "Recommends is $(field Recommends)"
[[ -n "$(field Maintainer)" && -n "$(field Description)" ]] || fail "no Maintainer or Description"
dpkg-deb -I "$deb" >"$work/info"
grep -q ' md5sums *$' "$work/info" || fail "no md5sums in the control archive"

# What the files hold: stripped programs, the pages compressed whole.
dpkg-deb -x "$deb" "$work/root"
for program in usr/bin/kelm usr/bin/kelm-command usr/bin/kelm-print usr/libexec/kelm/kelm-command-net; do
  ! readelf -S "$work/root/$program" | grep -q '\.symtab' || fail "$program is not stripped"
done
[[ "$("$work/root/usr/bin/kelm" --version)" == "kelm $version" ]] || fail "the packed kelm does not run"
gzip -dc "$work/root/usr/share/man/man1/kelm.1.gz" | grep -q '^\.TH KELM 1' ||
  fail "kelm.1.gz is not the manual page"
gzip -dc "$work/root/usr/share/man/man1/kelm-print.1.gz" | grep -q '^\.TH KELM-PRINT 1' ||
  fail "kelm-print.1.gz is not the manual page"
[[ "$("$work/root/usr/bin/kelm-print" --version)" == "kelm-print $version" ]] ||
  fail "the packed kelm-print does not run"
read -r first <<<"$(gzip -dc "$work/root/usr/share/doc/kelm/changelog.gz")"
[[ "$first" == "kelm ($version) unstable; urgency=medium" ]] ||
  fail "the changelog's entry is not this version: $first"
if [[ -f "$build/dos/KELM.COM" ]]; then
  cmp -s "$build/dos/KELM.COM" "$work/root/usr/share/kelm/dos/KELM.COM" ||
    fail "KELM.COM in the package is not the build's"
fi

# lintian, when it is there: no error, and no warning but those README.md names.
if command -v lintian >/dev/null; then
  # lintian leaves files of its own in TMPDIR (mldbm-elf-*): this test's
  # folder takes them, and goes with them.
  mkdir -p "$work/tmp"
  TMPDIR="$work/tmp" lintian "$deb" >"$work/lintian" 2>/dev/null || true
  if grep -q '^E: ' "$work/lintian"; then
    cat "$work/lintian" >&2
    fail "lintian reports errors"
  fi
  while read -r tag; do
    [[ "$tag" == no-manual-page ]] || fail "lintian warns of $tag, which README.md does not name"
  done < <(awk '/^W: / { print $3 }' "$work/lintian")
else
  echo "debian package: lintian is missing, not run"
fi
echo "debian package: $(basename "$deb") holds what it must"
