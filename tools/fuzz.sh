#!/bin/bash
# Builds the fuzz targets of fuzz/ with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each one for a bounded time on a
# copy of its seed corpus (fuzz/corpus/TARGET). Fails when any target finds
# anything: a crash, a sanitizer report, a broken invariant, a hang or a
# leak. The input that caused it is kept in BUILD/findings/.
#
# Usage: tools/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS  per target, default $KELM_FUZZ_SECONDS or 30
#   TARGET   item_rules, key_decoder, ... (default: every fuzz/*_fuzz.cc)
# Environment: KELM_FUZZ_BUILD (default REPO/build-fuzz), CXX_FUZZ (clang++).
# Reproduce a finding: BUILD/TARGET_fuzz BUILD/findings/TARGET-crash-...
set -euo pipefail
exec </dev/null

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELM_FUZZ_BUILD:-$repo/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
seconds="${KELM_FUZZ_SECONDS:-30}"
if (($# > 0)) && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (apt-get install clang)" >&2
  exit 1
fi
# libFuzzer and the sanitizer runtimes are in a package of their own that
# clang only recommends.
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cc"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" 2>"$probe/log"
then
  cat "$probe/log" >&2
  echo "fuzz: $cxx cannot link libFuzzer (apt-get install libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S "$repo/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DKELM_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$repo"/fuzz/*_fuzz.cc; do
    name="$(basename "$source" _fuzz.cc)"
    targets+=("$name")
  done
fi

findings="$build/findings"
mkdir -p "$findings"
failed=()
for target in "${targets[@]}"; do
  binary="$build/${target}_fuzz"
  if [[ ! -x "$binary" ]]; then
    echo "fuzz: $target was not built" >&2
    failed+=("$target")
    continue
  fi
  corpus="$probe/corpus-$target"
  mkdir -p "$corpus"
  if [[ -d "$repo/fuzz/corpus/$target" ]]; then
    cp -r "$repo/fuzz/corpus/$target/." "$corpus/"
  else
    echo "fuzz: $target has no seed corpus in fuzz/corpus/$target" >&2
    failed+=("$target")
    continue
  fi
  echo "fuzz: $target for ${seconds}s on $(find "$corpus" -type f | wc -l) seeds"
  log="$findings/$target.log"
  # -timeout: one input running this long is a hang. The outer timeout
  # only guards against the fuzzer itself not stopping.
  status=0
  timeout --kill-after=10 "$((seconds + 120))" "$binary" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    echo "fuzz: $target FAILED (status $status); last lines of $log:" >&2
    grep -E "invariant broken|ERROR|runtime error|SUMMARY|Test unit written" "$log" >&2 || true
    tail -n 5 "$log" >&2
    failed+=("$target")
  else
    grep -E "^Done" "$log" | sed "s/^/fuzz: $target: /"
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: FAILED ${failed[*]}; inputs in $findings" >&2
  exit 1
fi
echo "fuzz: every target ran clean for ${seconds}s"
