#!/usr/bin/env bash
# Throughput of korvodump against the raw reader of bench/testserver on the same generated table
# (bench.t_bench, served from memory over loopback): median of several runs of each, then the
# ratio of their row rates and the MB/s of SQL that korvodump writes.
# Usage: bench/dump/throughput.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build/normal)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
runs="${2:-5}"
rows=2000000   # the raw reader's table size (bench/testserver/serve_rate.cpp)
source "$root/bench/dump/common.sh"

start_server "$rows"
# One run counts the bytes; the timed runs discard the output like the raw reader does, so that
# the page cache of a file system is not part of the figure.
# shellcheck disable=SC2046
bytes=$("$build/client/korvodump" $(korvodump_args) | wc -c)
secs=()
for _ in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  # shellcheck disable=SC2046
  "$build/client/korvodump" $(korvodump_args) >/dev/null
  end=$(date +%s.%N)
  secs+=("$(echo "$end - $start" | bc -l)")
done
stop_server
dump_secs=$(printf '%s\n' "${secs[@]}" | median)
dump_rows_per_s=$(echo "$rows / $dump_secs" | bc -l)
dump_mb_per_s=$(echo "$bytes / $dump_secs / 1000000" | bc -l)

raw_json="$server_dir/raw.json"
"$build/bench/testserver/testserver_serve_rate" --benchmark_repetitions="$runs" \
  --benchmark_format=json >"$raw_json" 2>/dev/null
raw_rows_per_s=$(python3 - "$raw_json" <<'PY'
import json, sys, statistics
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print(statistics.median(b["rows"] for b in runs))
PY
)
printf 'rows                    %d\n' "$rows"
printf 'SQL written             %.1f MB\n' "$(echo "$bytes / 1000000" | bc -l)"
printf 'korvodump median        %.3f s  %.0f rows/s  %.1f MB/s of SQL\n' "$dump_secs" "$dump_rows_per_s" "$dump_mb_per_s"
printf 'raw reader median       %.0f rows/s\n' "$raw_rows_per_s"
printf 'korvodump / raw reader  %.2f\n' "$(echo "$dump_rows_per_s / $raw_rows_per_s" | bc -l)"
