#!/usr/bin/env bash
# Many small tables in one database, before and after: for each table count (default 1000 and
# 10000 tables of 10 rows), a catalog is made and each build's korvo-testserver serves it; then
# the time of one "SHOW TABLE STATUS FROM many LIKE 'name'" (what korvodump asks for every
# table), as the raw reader of the after build sends it CALLS times over one connection, and
# korvodump's time per table for the whole database. Prints both per table count and build, and
# the ratio of the largest count's figure to the smallest's (1.0: independent of the number of
# tables).
# Usage: bench/dump/many_tables.sh BEFORE_BUILD AFTER_BUILD [COUNT...]
# Environment: CALLS (default 500), DUMPS (korvodump runs per build and count, median; default
# 3), SKIP_DUMP=1 (only the statement's time: a dump of 10000 tables takes minutes on a build
# whose listing walks every table).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
before="${1:?usage: many_tables.sh BEFORE_BUILD AFTER_BUILD [COUNT...]}"
after="${2:?usage: many_tables.sh BEFORE_BUILD AFTER_BUILD [COUNT...]}"
shift 2
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
calls="${CALLS:-500}"
dumps="${DUMPS:-3}"
build="$after"
source "$root/bench/dump/common.sh"

: >"$server_dir/results"
for count in "${counts[@]}"; do
  python3 - "$server_dir/many.sql" "$count" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("CREATE DATABASE many;\n")
    for t in range(count):
        f.write(f"CREATE TABLE many.t_{t} (id int NOT NULL, v varchar(20), PRIMARY KEY (id)) "
                "ENGINE=KoISAM DEFAULT CHARSET=utf8;\n")
        values = ",".join(f"({r},'value {r} of {t}')" for r in range(10))
        f.write(f"INSERT INTO many.t_{t} VALUES {values};\n")
PY
  for which in before after; do
    if [ "$which" = before ]; then build="$before"; else build="$after"; fi
    start_server_with --catalog "$server_dir/many.sql"
    # The table in the middle, escaped as korvodump escapes it.
    query="SHOW TABLE STATUS FROM many LIKE 't\\\\_$((count / 2))'"
    read -r seconds _ < <(python3 "$root/bench/dump/measure.py" --discard \
      "$after/bench/testserver/testserver_raw_read" "$port" root secret "$query" "$calls")
    per_table="-"
    if [ "${SKIP_DUMP:-0}" != 1 ]; then
      : >"$server_dir/dumps"
      for _ in $(seq 1 "$dumps"); do
        python3 "$root/bench/dump/measure.py" --discard "$build/client/korvodump" --no-defaults \
          --host=127.0.0.1 --port="$port" --user=root --password=secret many >>"$server_dir/dumps"
      done
      per_table="$(python3 -c "import statistics,sys; print(statistics.median(float(l.split()[0]) for l in open(sys.argv[1])) / int(sys.argv[2]))" "$server_dir/dumps" "$count")"
    fi
    echo "$count $which $seconds $per_table" >>"$server_dir/results"
    stop_server
  done
done
python3 - "$server_dir/results" "$calls" "$(uptime)" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
calls = int(sys.argv[2])
print(f"load                    {sys.argv[3].strip()}")
print(f"{'tables':>8} {'build':<7} {'SHOW TABLE STATUS LIKE':>24} {'korvodump per table':>20}")
fig = {}
for count, which, seconds, per_table in rows:
    call_ms = float(seconds) / calls * 1e3
    table_ms = "-" if per_table == "-" else f"{float(per_table) * 1e3:.3f} ms"
    fig[(int(count), which)] = (call_ms, None if per_table == "-" else float(per_table))
    print(f"{count:>8} {which:<7} {call_ms:>21.3f} ms {table_ms:>20}")
counts = sorted({c for c, _ in fig})
if len(counts) > 1:
    lo, hi = counts[0], counts[-1]
    for which in ("before", "after"):
        call = fig[(hi, which)][0] / fig[(lo, which)][0]
        dump = fig[(hi, which)][1], fig[(lo, which)][1]
        dump_text = "-" if None in dump else f"{dump[0] / dump[1]:.2f}"
        print(f"{which:<7} {hi} / {lo} tables: statement {call:.2f}, korvodump per table {dump_text}")
PY
