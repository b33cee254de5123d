#!/usr/bin/env bash
# Peak resident memory of korvodump with --quick (the default) as the table grows: rows are read
# one at a time, so the peak must stay flat. Prints the peak for each table size.
# Usage: bench/dump/memory.sh [BUILD_DIR] [ROWS...]   (defaults: build/normal, 1M and 20M rows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 20000000)
source "$root/bench/dump/common.sh"

for rows in "${sizes[@]}"; do
  start_server "$rows"
  # shellcheck disable=SC2046
  /usr/bin/time -f '%M' -o "$server_dir/rss" "$build/client/korvodump" $(korvodump_args) \
    | wc -c >"$server_dir/bytes"
  printf 'rows %-10s SQL %8.1f MB   peak RSS %6.1f MiB\n' "$rows" \
    "$(echo "$(cat "$server_dir/bytes") / 1000000" | bc -l)" "$(echo "$(cat "$server_dir/rss") / 1024" | bc -l)"
  stop_server
done
