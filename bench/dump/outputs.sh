#!/usr/bin/env bash
# The md5 and size of korvodump's output on a generated table for each option set a speed-up
# must leave byte for byte unchanged; compare the lines before and after a change.
# Usage: bench/dump/outputs.sh [BUILD_DIR]   (environment: TABLE=bench|mixed, ROWS)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
source "$root/bench/dump/common.sh"
if [ "$table_kind" = mixed ]; then rows="${ROWS:-600000}"; else rows="${ROWS:-2000000}"; fi
start_server "$rows"
for options in "" "--skip-extended-insert" "--hex-blob --compact" "--net_buffer_length=4096" \
  "--compatible=ansi"; do
  # Without the date of the closing comment, so that two runs compare.
  read -r -a dump_opts <<<"--skip-dump-date $options"
  read -r _ size _ _ _ md5 < <(measure_dump)
  printf '%-8s %-26s %10s bytes  %s\n' "$table" "${options:-(defaults)}" "$size" "$md5"
done
