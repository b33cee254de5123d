#!/usr/bin/env bash
# Sets up the machine, builds everything, and runs korvodump.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
CC=gcc CXX=g++ bash scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build/normal/client/korvodump --version
