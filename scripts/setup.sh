#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, non-interactively.
# Quick when everything is already there: it asks dpkg first and runs apt-get only for gaps.
# Prints one line per step; the package manager's output goes to a log file that is shown
# (and kept) only when a step fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')

# Fills `missing` with the wanted packages dpkg does not report as installed.
find_missing() {
  missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
}
find_missing
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
log="$(mktemp "${TMPDIR:-/tmp}/korvo-setup.XXXXXX.log")"

# step TEXT COMMAND...: prints TEXT, runs the command with its output in the log; on failure
# shows the log and stops.
step() {
  local text="$1"
  shift
  echo "setup: $text"
  echo "== $text: $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: FAILED: $text; the package manager said (kept in $log):" >&2
    cat "$log" >&2
    exit 1
  fi
}

echo "setup: ${#missing[@]} of ${#wanted[@]} packages missing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "enabling the i386 architecture" $sudo dpkg --add-architecture i386
fi
# Another apt-get (another set-up on the same machine) may hold the lock; wait for it.
apt_options=(-o DPkg::Lock::Timeout=600)
step "updating the package lists" $sudo apt-get "${apt_options[@]}" update
step "installing the missing packages" $sudo apt-get "${apt_options[@]}" install -y \
  --no-install-recommends "${missing[@]}"
find_missing
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: FAILED: still not installed: ${missing[*]}; the package manager said (kept in $log):" >&2
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
echo "setup: done"
