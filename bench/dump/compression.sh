#!/usr/bin/env bash
# The compressed output against the plain dump and against piping the plain dump into the
# distribution's compressors, in one run over the same generated table: for each way, the median
# wall time of RUNS runs, the MB/s of SQL it amounts to (the plain dump's size over the time),
# its rate against the plain dump, the bytes it writes and the compression ratio. Every way's
# output is read by the same reader (measure.py), so that none is favoured by /dev/null.
# Usage: bench/dump/compression.sh [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build/normal)
# Environment: ROWS (default 2000000 for TABLE=bench, 600000 for TABLE=mixed), TABLE=bench|mixed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
source "$root/bench/dump/common.sh"
rows="${ROWS:-$([ "$table_kind" = mixed ] && echo 600000 || echo 2000000)}"
start_server "$rows"
runs="${2:-3}"

dump_command="$(printf '%q ' "$build/client/korvodump" --no-defaults --host=127.0.0.1 \
  --port="$port" --user=root --password=secret --skip-dump-date)"
# name@shell command writing the output on standard output
ways=(
  "plain@$dump_command bench $table"
  "-Z zstd@$dump_command -Z zstd bench $table"
  "-Z zstd:1@$dump_command -Z zstd:1 bench $table"
  "-Z zstd:3@$dump_command -Z zstd:3 bench $table"
  "-Z lz4@$dump_command -Z lz4 bench $table"
  "-Z gzip:6@$dump_command -Z gzip:6 bench $table"
  "| zstd -T0 -1@$dump_command bench $table | zstd -q -T0 -1"
  "| zstd -T0 -3@$dump_command bench $table | zstd -q -T0 -3"
  "| lz4@$dump_command bench $table | lz4 -q -1"
  "| gzip -6@$dump_command bench $table | gzip -6"
)
: >"$server_dir/runs"
for _ in $(seq 1 "$runs"); do
  for way in "${ways[@]}"; do
    echo "${way%%@*}@$(python3 "$root/bench/dump/measure.py" bash -c "${way#*@}")" >>"$server_dir/runs"
  done
  # The plain dump once more without a reader: what korvodump alone does.
  echo "plain >/dev/null@$(measure_dump --discard)" >>"$server_dir/runs"
done
stop_server
python3 - "$server_dir/runs" "$rows" "$table" "$(nproc)" "$(uptime)" <<'PY'
import statistics, sys
runs = {}
order = []
for line in open(sys.argv[1]):
    name, figures = line.rstrip("\n").split("@")
    if name not in runs:
        order.append(name)
    runs.setdefault(name, []).append(figures.split())
med = statistics.median
plain_s = med(float(r[0]) for r in runs["plain"])
plain_bytes = int(runs["plain"][0][1])
print(f"table bench.{sys.argv[3]}  {sys.argv[2]} rows  {plain_bytes / 1e6:.1f} MB of SQL  "
      f"{sys.argv[4]} processors  load {sys.argv[5].split('load average:')[-1].strip()}")
print(f"{'way':<16}{'median s':>10}{'MB/s SQL':>10}{'vs plain':>10}{'bytes':>14}{'ratio':>8}")
for name in order:
    seconds = med(float(r[0]) for r in runs[name])
    size = int(runs[name][0][1]) or plain_bytes  # nothing counted: the plain dump discarded
    print(f"{name:<16}{seconds:>10.3f}{plain_bytes / seconds / 1e6:>10.1f}"
          f"{plain_s / seconds:>10.2f}{size:>14}{plain_bytes / size:>8.2f}")
PY
