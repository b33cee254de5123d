#!/usr/bin/env bash
# korvodump writing into a pipe against writing to /dev/null, for two builds in one run: one test
# server (the after build's) on a generated table, RUNS rounds, each timing for both builds (the
# order alternating from round to round) `korvodump > /dev/null` and `korvodump | cat > /dev/null`.
# Prints each median and its MB/s of SQL, each build's pipe rate against its /dev/null rate (the
# median of the per-round ratios: 1.0 is a pipe that costs nothing), and after / before of the
# pipe's time.
# Usage: bench/dump/pipes.sh BEFORE_BUILD AFTER_BUILD [RUNS]   (RUNS defaults to 5)
# Environment: ROWS, TABLE=bench|mixed and DUMP_OPTS as for throughput.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
before="${1:?usage: pipes.sh BEFORE_BUILD AFTER_BUILD [RUNS]}"
after="${2:?usage: pipes.sh BEFORE_BUILD AFTER_BUILD [RUNS]}"
runs="${3:-5}"
build="$after"
source "$root/bench/dump/common.sh"
if [ "$table_kind" = mixed ]; then rows="${ROWS:-600000}"; else rows="${ROWS:-2000000}"; fi

dump_opts+=(--skip-dump-date)
start_server "$rows"
# measure_to BUILD TARGET: one run of BUILD's korvodump, its output to /dev/null or into cat.
measure_to() {
  local dump=("$1/client/korvodump" --no-defaults --host=127.0.0.1 --port="$port" --user=root
    --password=secret ${dump_opts[@]+"${dump_opts[@]}"} bench "$table")
  if [ "$2" = null ]; then
    python3 "$root/bench/dump/measure.py" --discard bash -c '"$@" >/dev/null' _ "${dump[@]}"
  else
    python3 "$root/bench/dump/measure.py" --discard bash -c 'set -o pipefail; "$@" | cat >/dev/null' _ "${dump[@]}"
  fi
}
read -r _ bytes _ _ _ md5_before < <(build="$before" measure_dump)
read -r _ _ _ _ _ md5_after < <(measure_dump)
: >"$server_dir/runs"
for round in $(seq 1 "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
  for which in $order; do
    if [ "$which" = before ]; then dir="$before"; else dir="$after"; fi
    for target in null pipe; do
      read -r seconds _ < <(measure_to "$dir" "$target")
      echo "$round $which $target $seconds" >>"$server_dir/runs"
    done
  done
done
stop_server
python3 - "$server_dir/runs" "$bytes" "$md5_before" "$md5_after" "$table" "${DUMP_OPTS:-}" "$(uptime)" <<'PY'
import statistics, sys
runs = {}
for r, which, target, seconds in (l.split() for l in open(sys.argv[1])):
    runs.setdefault((which, target), []).append(float(seconds))
mb = int(sys.argv[2]) / 1e6
med = statistics.median
print(f"table                   bench.{sys.argv[5]}  options: {sys.argv[6] or '(defaults)'}  {mb:.0f} MB of SQL")
print(f"load                    {sys.argv[7].strip()}")
for which in ("before", "after"):
    for target, name in (("null", "> /dev/null"), ("pipe", "| cat > /dev/null")):
        t = med(runs[(which, target)])
        print(f"{which:<7} {name:<18} {t:.3f} s  {mb / t:7.0f} MB/s")
    ratios = [n / p for n, p in zip(runs[(which, "null")], runs[(which, "pipe")])]
    print(f"{which:<7} pipe / /dev/null rate {med(ratios):.2f} median of rounds ({min(ratios):.2f}-{max(ratios):.2f})")
pipe = [a / b for a, b in zip(runs[("after", "pipe")], runs[("before", "pipe")])]
print(f"pipe after / before (time) {med(pipe):.3f} median of rounds")
print(f"same SQL                {'yes' if sys.argv[3] == sys.argv[4] else 'NO'} ({sys.argv[3]} / {sys.argv[4]})")
PY
