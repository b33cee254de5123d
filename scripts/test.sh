#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole suite twice: a normal g++ build, and a
# clang build under AddressSanitizer and UndefinedBehaviorSanitizer (leaks checked) that also
# runs every fuzz target for a bounded time. First it checks that every C++ source follows
# .clang-format. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"
status=0

echo "== source format"
bash scripts/check_format.sh || status=1

echo "== normal build (g++)"
CC=gcc CXX=g++ bash scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKO_STRICT_SOURCES=ON
(cd build/normal && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1

echo "== sanitizer build (clang, ASan+UBSan, fuzzers)"
CC=clang-14 CXX=clang++-14 bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DKO_SANITIZE=ON -DKO_FUZZ=ON -DKO_BENCH=OFF -DKO_STRICT_SOURCES=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/sanitize && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1

[ $status -eq 0 ] && echo "test.sh: all passes succeeded" || echo "test.sh: FAILED"
exit $status
