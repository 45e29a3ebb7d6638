#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz/, or
# $VPH_FUZZ_BUILD_DIR) and runs each for SECONDS (15 by default) from an empty
# corpus in a temporary directory: the caller's telnet link, the local
# screen's parsers, the readers of the shared files.  A crash, a leak, an
# undefined behaviour or a run past the memory limit fails the script, and
# the input that did it is left in the build directory.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VPH_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:-15}
targets=(fuzz_telnet fuzz_screen fuzz_files)
"$top/scripts/deps.sh" --fuzz
CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVPH_FUZZ=ON \
  -DVPH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory >/dev/null || {
  cmake --build "$build" -j1 --target "${targets[@]}"
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/vph-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
export ASAN_OPTIONS="detect_leaks=1:handle_segv=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  echo "fuzz: $target for $seconds s"
  (cd "$build" && "$build/bin/$target" -max_total_time="$seconds" -max_len=100000 -timeout=10 \
     -rss_limit_mb=1024 -print_final_stats=1 "$work/$target" 2>"$work/$target.log") || {
    tail -40 "$work/$target.log"
    echo "fuzz: $target failed; the input is in $build"
    exit 1
  }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$target.log" | sed "s/^/  /"
done
echo "fuzz: each of the ${#targets[@]} targets ran $seconds s without a fault"
