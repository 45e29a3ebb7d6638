#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh             the plain build in build/ (or $VPH_BUILD_DIR)
#   scripts/test.sh --strict    every warning of -Wall -Wextra -Wpedantic
#                               -Wconversion -Wshadow an error, in build-strict/
#   scripts/test.sh --sanitize  the whole suite again under AddressSanitizer and
#                               UndefinedBehaviorSanitizer, in build-sanitize/
# Any further arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
options=()
case "${1:-}" in
  --strict)
    shift
    export VPH_BUILD_DIR=${VPH_BUILD_DIR:-$top/build-strict}
    options+=(-DVPH_STRICT=ON)
    ;;
  --sanitize)
    shift
    export VPH_BUILD_DIR=${VPH_BUILD_DIR:-$top/build-sanitize}
    options+=(-DVPH_SANITIZE=ON)
    # The terminal library keeps some allocations for the life of the process;
    # they, and nothing of ours, are the suppressed leaks.
    export LSAN_OPTIONS="suppressions=$top/scripts/sanitizer-suppressions.txt:print_suppressions=0"
    # The suite raises SIGSEGV on purpose to see the door layer give the
    # terminal back; AddressSanitizer leaves that signal to the program (a
    # real crash still fails its test).
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:handle_segv=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ;;
esac
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "${options[@]}"
cd "${VPH_BUILD_DIR:-$top/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
