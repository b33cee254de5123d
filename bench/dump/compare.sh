#!/usr/bin/env bash
# Before/after comparison of two korvodump builds on the same generated table, served by one test
# server (from the first build) for the whole run: RUNS rounds, each timing both builds one after
# the other, the order alternating from round to round so that a change in the load falls on both
# alike. Prints each build's median seconds and CPU (user + system), the median of the per-round
# ratios (after / before, of the times: below 1 is faster), and whether the two builds wrote the
# same SQL (md5 of one untimed run each).
# Usage: bench/dump/compare.sh BEFORE_BUILD AFTER_BUILD [RUNS]   (RUNS defaults to 5)
# Environment: ROWS, TABLE=bench|mixed and DUMP_OPTS as for throughput.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
before="${1:?usage: compare.sh BEFORE_BUILD AFTER_BUILD [RUNS]}"
after="${2:?usage: compare.sh BEFORE_BUILD AFTER_BUILD [RUNS]}"
runs="${3:-5}"
build="$before"
source "$root/bench/dump/common.sh"
if [ "$table_kind" = mixed ]; then rows="${ROWS:-600000}"; else rows="${ROWS:-2000000}"; fi

# Without the date in the last comment, the same rows give the same bytes.
dump_opts+=(--skip-dump-date)
start_server "$rows"
# measure_dump reads $build: each build's korvodump against the one server.
measure_build() { build="$1"; shift; measure_dump "$@"; }
read -r _ _ _ _ _ md5_before < <(measure_build "$before")
read -r _ _ _ _ _ md5_after < <(measure_build "$after")
: >"$server_dir/runs"
for round in $(seq 1 "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
  for which in $order; do
    if [ "$which" = before ]; then dir="$before"; else dir="$after"; fi
    echo "$round $which $(measure_build "$dir" --discard)" >>"$server_dir/runs"
  done
done
stop_server
python3 - "$server_dir/runs" "$md5_before" "$md5_after" "$table" "${DUMP_OPTS:-}" "$(uptime)" <<'PY'
import statistics, sys
lines = [line.split() for line in open(sys.argv[1])]
runs = {(l[0], l[1]): l[2:] for l in lines}
rounds = sorted({int(l[0]) for l in lines})
med = statistics.median
def seconds(which): return [float(runs[(str(r), which)][0]) for r in rounds]
def cpu(which): return [float(runs[(str(r), which)][3]) + float(runs[(str(r), which)][4]) for r in rounds]
ratios = [a / b for a, b in zip(seconds("after"), seconds("before"))]
print(f"table                   bench.{sys.argv[4]}  options: {sys.argv[5] or '(defaults)'}  rounds: {len(rounds)}")
print(f"load                    {sys.argv[6].strip()}")
for which in ("before", "after"):
    print(f"{which:<23} {med(seconds(which)):.3f} s median  CPU {med(cpu(which)):.3f} s user+sys")
print(f"after / before (time)   {med(ratios):.3f} median of rounds ({min(ratios):.3f}-{max(ratios):.3f})")
print(f"same SQL                {'yes' if sys.argv[2] == sys.argv[3] else 'NO'} ({sys.argv[2]} / {sys.argv[3]})")
PY
