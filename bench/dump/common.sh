# Shared by the dump benchmarks: start korvo-testserver on a generated table and stop it again.
# Sourced, not run. Needs $build (the build directory) and $root. TABLE=mixed serves and dumps
# bench.t_mixed (long strings with a few bytes to escape, random binary values) instead of
# bench.t_bench; DUMP_OPTS holds further korvodump options (e.g. "--skip-extended-insert").
server_pid=""
server_dir="$(mktemp -d)"
table_kind="${TABLE:-bench}"
case "$table_kind" in
  bench) table=t_bench generate=--generate ;;
  mixed) table=t_mixed generate=--generate-mixed ;;
  *) echo "bench: TABLE must be bench or mixed" >&2; exit 1 ;;
esac
read -r -a dump_opts <<<"${DUMP_OPTS:-}"
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
trap 'stop_server; rm -rf "$server_dir"' EXIT

# start_server ROWS: serves bench.$table with ROWS generated rows; sets $port.
start_server() { start_server_with "$generate" "$1"; }

# start_server_with ARGS...: the test server with these further arguments; sets $port.
start_server_with() {
  stop_server
  : >"$server_dir/ready"
  "$build/testserver/korvo-testserver" --port 0 --no-compress "$@" >"$server_dir/ready" 2>"$server_dir/err" &
  server_pid=$!
  for _ in $(seq 1 6000); do
    grep -q '^ready ' "$server_dir/ready" 2>/dev/null && break
    sleep 0.05
  done
  port="$(sed -n 's/^ready port=\([0-9]*\).*/\1/p' "$server_dir/ready")"
  [ -n "$port" ] || { echo "bench: server did not start" >&2; cat "$server_dir/err" >&2; exit 1; }
}

# measure_dump [--discard]: "seconds bytes peak_kib user_s sys_s md5" of one korvodump run over
# bench.$table.
measure_dump() {
  python3 "$root/bench/dump/measure.py" "$@" "$build/client/korvodump" --no-defaults --host=127.0.0.1 \
    --port="$port" --user=root --password=secret ${dump_opts[@]+"${dump_opts[@]}"} bench "$table"
}

# measure_raw: the same figures for one read of the same result by the raw reader (no client
# library, rows not interpreted).
measure_raw() {
  python3 "$root/bench/dump/measure.py" --discard "$build/bench/testserver/testserver_raw_read" "$port" \
    root secret "SELECT /*!40001 SQL_NO_CACHE */ * FROM \`bench\`.\`$table\`"
}
