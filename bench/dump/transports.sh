#!/usr/bin/env bash
# korvodump over a plain connection, over TLS and over the compressed protocol, before and after,
# in one run: each build's own korvo-testserver (the server's side of TLS and compression is
# part of what is measured) serves the same generated table with a certificate made here; RUNS
# rounds time every build and transport, the order of the builds alternating between rounds.
# Prints per build and transport the median time and MB/s of SQL, each build's rates of TLS and
# compressed against its plain dump (the median of the per-round ratios), after / before per
# transport, and whether every build and transport wrote the same SQL (md5 of one untimed run
# each, which also lets each server make what it keeps for later runs).
# Usage: bench/dump/transports.sh BEFORE_BUILD AFTER_BUILD [RUNS]   (RUNS defaults to 5)
# Environment: ROWS, TABLE=bench|mixed and DUMP_OPTS as for throughput.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
before="${1:?usage: transports.sh BEFORE_BUILD AFTER_BUILD [RUNS]}"
after="${2:?usage: transports.sh BEFORE_BUILD AFTER_BUILD [RUNS]}"
runs="${3:-5}"
build="$before"
source "$root/bench/dump/common.sh"
if [ "$table_kind" = mixed ]; then rows="${ROWS:-600000}"; else rows="${ROWS:-2000000}"; fi
dump_opts+=(--skip-dump-date)

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$server_dir/key.pem" -out "$server_dir/cert.pem" 2>/dev/null

# One server per build, both running for the whole run; common.sh stops the last one started.
declare -A ports
other_pids=()
stop_all() {
  for pid in ${other_pids[@]+"${other_pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap 'stop_all; stop_server; rm -rf "$server_dir"' EXIT
for which in before after; do
  if [ "$which" = before ]; then build="$before"; else build="$after"; fi
  "$build/testserver/korvo-testserver" --port 0 "$generate" "$rows" --ssl-cert "$server_dir/cert.pem" \
    --ssl-key "$server_dir/key.pem" >"$server_dir/ready.$which" 2>"$server_dir/err.$which" &
  other_pids+=("$!")
  for _ in $(seq 1 6000); do
    grep -q '^ready ' "$server_dir/ready.$which" 2>/dev/null && break
    sleep 0.05
  done
  ports[$which]="$(sed -n 's/^ready port=\([0-9]*\).*/\1/p' "$server_dir/ready.$which")"
  [ -n "${ports[$which]}" ] || { echo "bench: server did not start" >&2; cat "$server_dir/err.$which" >&2; exit 1; }
done

transports=(plain tls compressed)
transport_opts() {
  case "$1" in
    plain) echo "--skip-ssl" ;;
    tls) echo "--ssl" ;;
    compressed) echo "--skip-ssl --compress" ;;
  esac
}
# run_one WHICH TRANSPORT [--discard]: measure.py's figures for one dump.
run_one() {
  local which="$1" transport="$2"
  shift 2
  local dir="$before"
  [ "$which" = after ] && dir="$after"
  read -r -a extra <<<"$(transport_opts "$transport")"
  python3 "$root/bench/dump/measure.py" "$@" "$dir/client/korvodump" --no-defaults --host=127.0.0.1 \
    --port="${ports[$which]}" --user=root --password=secret "${extra[@]}" "${dump_opts[@]}" bench "$table"
}

: >"$server_dir/md5"
for which in before after; do
  for transport in "${transports[@]}"; do
    read -r _ size _ _ _ md5 < <(run_one "$which" "$transport")
    echo "$which $transport $size $md5" >>"$server_dir/md5"
  done
done
: >"$server_dir/runs"
for round in $(seq 1 "$runs"); do
  if [ $((round % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
  for which in $order; do
    for transport in "${transports[@]}"; do
      echo "$round $which $transport $(run_one "$which" "$transport" --discard)" >>"$server_dir/runs"
    done
  done
done
python3 - "$server_dir/runs" "$server_dir/md5" "$table" "$rows" "${DUMP_OPTS:-}" "$(uptime)" <<'PY'
import statistics, sys
med = statistics.median
runs = {}
for l in open(sys.argv[1]):
    f = l.split()
    runs[(int(f[0]), f[1], f[2])] = float(f[3])
md5 = [l.split() for l in open(sys.argv[2])]
size = int(md5[0][2])
rounds = sorted({r for r, _, _ in runs})
transports = ("plain", "tls", "compressed")
def times(which, t): return [runs[(r, which, t)] for r in rounds]
print(f"table                   bench.{sys.argv[3]}  {sys.argv[4]} rows  options: {sys.argv[5] or '(defaults)'}  rounds: {len(rounds)}")
print(f"load                    {sys.argv[6].strip()}")
print(f"SQL written             {size / 1e6:.1f} MB")
for which in ("before", "after"):
    for t in transports:
        s = med(times(which, t))
        print(f"{which:<7} {t:<11}     {s:.3f} s median  {size / s / 1e6:8.1f} MB/s of SQL")
for which in ("before", "after"):
    for t in ("tls", "compressed"):
        ratios = [p / x for p, x in zip(times(which, "plain"), times(which, t))]
        print(f"{which:<7} {t:<11} / plain rate {med(ratios):.3f} (rounds {min(ratios):.3f}-{max(ratios):.3f})")
for t in transports:
    ratios = [b / a for a, b in zip(times("after", t), times("before", t))]
    print(f"after / before rate {t:<11} {med(ratios):.2f} (rounds {min(ratios):.2f}-{max(ratios):.2f})")
same = len({(m[2], m[3]) for m in md5}) == 1
print(f"same SQL                {'yes' if same else 'NO'} ({md5[0][3]})")
if not same:
    for m in md5: print("  ", *m)
PY
