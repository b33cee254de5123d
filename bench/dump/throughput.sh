#!/usr/bin/env bash
# Throughput of korvodump against the raw reader of bench/testserver, both reading the very same
# generated table from the same server (served from memory over loopback) in the same run, one
# after the other: RUNS pairs, then medians of each, the median of the per-pair ratios of their
# rates, the MB/s of SQL korvodump writes and its CPU (user + system) per GB of SQL. One run
# first counts the bytes and their md5; the timed runs write to /dev/null, as the raw reader
# discards what it reads.
# Usage: bench/dump/throughput.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build/normal)
# Environment: ROWS (rows of the table; default 2000000 for TABLE=bench, 600000 for TABLE=mixed),
# TABLE=bench|mixed, DUMP_OPTS (further korvodump options).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
runs="${2:-5}"
source "$root/bench/dump/common.sh"
if [ "$table_kind" = mixed ]; then rows="${ROWS:-600000}"; else rows="${ROWS:-2000000}"; fi

start_server "$rows"
read -r _ size _ _ _ md5 < <(measure_dump)
: >"$server_dir/runs"
for _ in $(seq 1 "$runs"); do
  echo "dump $(measure_dump --discard)" >>"$server_dir/runs"
  echo "raw $(measure_raw)" >>"$server_dir/runs"
done
stop_server
python3 - "$rows" "$server_dir/runs" "$size" "$md5" "$table" "${DUMP_OPTS:-}" "$(uptime)" <<'PY'
import statistics, sys
rows, size = int(sys.argv[1]), int(sys.argv[3])
lines = [line.split() for line in open(sys.argv[2])]
dump = [l[1:] for l in lines if l[0] == "dump"]
raw = [l[1:] for l in lines if l[0] == "raw"]
med = statistics.median
dump_s = med(float(r[0]) for r in dump)
raw_s = med(float(r[0]) for r in raw)
ratios = [float(r[0]) / float(d[0]) for d, r in zip(dump, raw)]
cpu = [float(d[3]) + float(d[4]) for d in dump]
print(f"table                   bench.{sys.argv[5]}  {rows} rows  options: {sys.argv[6] or '(defaults)'}")
print(f"load                    {sys.argv[7].strip()}")
print(f"SQL written             {size / 1e6:.1f} MB  md5 {sys.argv[4]}")
print(f"korvodump median        {dump_s:.3f} s  {rows / dump_s:.0f} rows/s  {size / dump_s / 1e6:.1f} MB/s of SQL")
print(f"raw reader median       {raw_s:.3f} s  {rows / raw_s:.0f} rows/s")
print(f"korvodump / raw reader  {med(ratios):.2f} (median of pairs; {min(ratios):.2f}-{max(ratios):.2f})")
print(f"korvodump CPU           {med(cpu):.3f} s user+sys  {med(cpu) / (size / 1e9):.2f} s per GB of SQL")
print(f"korvodump peak RSS      {max(int(d[2]) for d in dump) / 1024:.1f} MiB")
PY
