#!/usr/bin/env bash
# soak.sh [BUILD_DIR] [RUNS] [SEED]: the fault soak by hand, e.g. 500 runs against the sanitizer
# build's korvodump: bash tests/soak/soak.sh build/sanitize 500. Prints one line per outcome with
# its count and the first run that showed it; exits non-zero when any run broke the contract
# (KO_SOAK_STRICT=0: the rules on messages and on the last comment are reported only).
set -euo pipefail
build="${1:-build/sanitize}"
export KO_SOAK_RUNS="${2:-300}"
export KO_SOAK_SEED="${3:-1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/tests/soak/fault_soak_test" --gtest_filter='FaultSoak.*'
