#!/usr/bin/env bash
# Peak resident memory of korvodump with --quick (the default) as the table grows: rows are read
# one at a time, so the peak must stay flat. Prints the peak for each table size.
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
