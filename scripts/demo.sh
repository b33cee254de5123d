#!/usr/bin/env bash
# The demo: sets up the machine, builds everything, serves the bundled demo catalog
# (demo/catalog.sql) with korvo-testserver on a free port, and prints korvodump's dump of its
# databases. The server is stopped again however the dump ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build_log="$(mktemp)"
if ! CC=gcc CXX=g++ bash scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build/normal/testserver/korvo-testserver --port 0 --catalog demo/catalog.sql >"$work/ready" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^ready ' "$work/ready" 2>/dev/null && break
  sleep 0.05
done
port="$(sed -n 's/^ready port=\([0-9]*\).*/\1/p' "$work/ready")"
if [ -z "$port" ]; then
  echo "demo: the test server did not start:" >&2
  cat "$work/server.err" >&2
  exit 1
fi
build/normal/client/korvodump --no-defaults --host=127.0.0.1 --port="$port" --user=root \
  --password=secret --databases shop odd-names
