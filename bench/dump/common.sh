# Shared by the dump benchmarks: start korvo-testserver on a generated table and stop it again.
# Sourced, not run. Needs $build (the build directory) and $root.
server_pid=""
server_dir="$(mktemp -d)"
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
trap 'stop_server; rm -rf "$server_dir"' EXIT

# start_server ROWS: serves bench.t_bench with ROWS generated rows; sets $port.
start_server() {
  stop_server
  : >"$server_dir/ready"
  "$build/testserver/korvo-testserver" --port 0 --no-compress --generate "$1" >"$server_dir/ready" 2>"$server_dir/err" &
  server_pid=$!
  for _ in $(seq 1 6000); do
    grep -q '^ready ' "$server_dir/ready" 2>/dev/null && break
    sleep 0.05
  done
  port="$(sed -n 's/^ready port=\([0-9]*\).*/\1/p' "$server_dir/ready")"
  [ -n "$port" ] || { echo "bench: server did not start" >&2; cat "$server_dir/err" >&2; exit 1; }
}

# measure_dump [--discard]: "seconds bytes peak_kib" of one korvodump run over bench.t_bench.
measure_dump() {
  python3 "$root/bench/dump/measure.py" "$@" "$build/client/korvodump" --no-defaults --host=127.0.0.1 \
    --port="$port" --user=root --password=secret bench t_bench
}
