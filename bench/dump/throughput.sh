#!/usr/bin/env bash
# Throughput of korvodump against the raw reader of bench/testserver on the same generated table
# (bench.t_bench, served from memory over loopback): median of several runs of each, then the
# ratio of their row rates and the MB/s of SQL that korvodump writes. One run counts the bytes;
# the timed runs write to /dev/null, as the raw reader discards what it reads.
# Usage: bench/dump/throughput.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build/normal)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
runs="${2:-5}"
# Rows of the dumped table (ROWS=5200000 gives about 1 GiB of SQL); the raw reader always reads
# its own 2 M-row table, so the two are compared by row rate.
rows="${ROWS:-2000000}"
source "$root/bench/dump/common.sh"

start_server "$rows"
: >"$server_dir/dump_runs"
size=$(measure_dump | cut -d' ' -f2)
for _ in $(seq 1 "$runs"); do measure_dump --discard >>"$server_dir/dump_runs"; done
stop_server
"$build/bench/testserver/testserver_serve_rate" --benchmark_repetitions="$runs" \
  --benchmark_format=json >"$server_dir/raw.json" 2>/dev/null
python3 - "$rows" "$server_dir/dump_runs" "$server_dir/raw.json" "$size" <<'PY'
import json, statistics, sys
rows = int(sys.argv[1])
runs = [line.split() for line in open(sys.argv[2])]
seconds = statistics.median(float(r[0]) for r in runs)
size = int(sys.argv[4])
raw = [b for b in json.load(open(sys.argv[3]))["benchmarks"] if b.get("run_type") == "iteration"]
raw_rows = statistics.median(b["rows"] for b in raw)
print(f"rows                    {rows}")
print(f"SQL written             {size / 1e6:.1f} MB")
print(f"korvodump median        {seconds:.3f} s  {rows / seconds:.0f} rows/s  {size / seconds / 1e6:.1f} MB/s of SQL")
print(f"raw reader median       {raw_rows:.0f} rows/s")
print(f"korvodump / raw reader  {rows / seconds / raw_rows:.2f}")
PY
