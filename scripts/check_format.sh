#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format: prints each file that differs and exits 1.
# With a revision argument only the files changed since it are checked (what a change touched);
# without one, every tracked source. Generated tables (charset/tables/) are left as generated.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$formatter" ]; then
  echo "check_format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$1" -- '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
status=0
for f in "${files[@]}"; do
  case "$f" in charset/tables/*) continue ;; esac
  [ -f "$f" ] || continue
  if ! "$formatter" --style=file "$f" | cmp -s - "$f"; then
    echo "check_format: $f differs from .clang-format (fix: $formatter -i --style=file $f)"
    status=1
  fi
done
[ $status -eq 0 ] && echo "check_format: ${#files[@]} files checked, all formatted"
exit $status
