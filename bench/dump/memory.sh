#!/usr/bin/env bash
# Peak resident memory of korvodump with --quick (the default) as the table grows: rows are read
# one at a time, so the peak must stay flat. Prints the peak for each table size, then for a table
# whose largest row holds one value of BIG_MIB MiB (default 64; 0 skips it), in extended and in
# single-row mode: the peak may grow by the row (its packet and its SQL), not by the table.
# Usage: bench/dump/memory.sh [BUILD_DIR] [ROWS...]   (defaults: build/normal, 500000 and 10000000
# rows, about 100 MB and 2 GB of SQL)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/normal}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(500000 10000000)
source "$root/bench/dump/common.sh"

for rows in "${sizes[@]}"; do
  start_server "$rows"
  read -r seconds bytes peak _ < <(measure_dump)
  python3 -c "import sys; r,s,b,p=sys.argv[1:]; print(f'rows {r:>10}  SQL {int(b)/1e6:8.1f} MB  {float(s):6.2f} s  peak RSS {int(p)/1024:6.1f} MiB')" \
    "$rows" "$seconds" "$bytes" "$peak"
  stop_server
done

big_mib="${BIG_MIB:-64}"
if [ "$big_mib" -gt 0 ]; then
  # Letters with a quote every 97 bytes, so that the value grows when it is escaped.
  python3 - "$server_dir/big.sql" "$big_mib" <<'PY'
import sys
n = int(sys.argv[2]) << 20
value = bytearray(b"abcdefghij" * (n // 10 + 1))[:n]
value[::97] = b"'" * len(value[::97])
with open(sys.argv[1], "wb") as f:
    f.write(b"CREATE DATABASE bench;\nCREATE TABLE bench.t_big (id int NOT NULL, v longtext, "
            b"PRIMARY KEY (id)) ENGINE=KoISAM DEFAULT CHARSET=utf8;\n"
            b"INSERT INTO bench.t_big VALUES (1, '" + bytes(value).replace(b"'", b"''") + b"');\n"
            b"INSERT INTO bench.t_big VALUES (2, 'small');\n")
PY
  start_server_with --catalog "$server_dir/big.sql"
  table=t_big
  for options in "" "--skip-extended-insert"; do
    read -r -a dump_opts <<<"--max_allowed_packet=256M $options"
    read -r seconds bytes peak _ < <(measure_dump)
    python3 -c "import sys; m,o,b,p=sys.argv[1:]; print(f'one {m} MiB value {o:<24} SQL {int(b)/1e6:8.1f} MB  peak RSS {int(p)/1024:6.1f} MiB (limit {16 + 3 * int(m)} MiB)')" \
      "$big_mib" "${options:-(extended)}" "$bytes" "$peak"
  done
  stop_server
fi
