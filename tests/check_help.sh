#!/usr/bin/env bash
# Every script answers --help with its usage on standard output, nothing on
# standard error, and exit code 0.
set -euo pipefail
# Arguments: the scripts to ask.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for script in "$@"; do
  code=0
  bash "$script" --help >"$work/out" 2>"$work/err" </dev/null || code=$?
  if [ "$code" -ne 0 ] || ! head -1 "$work/out" | grep -q '^usage: ' || [ -s "$work/err" ]; then
    echo "$script --help: exit code $code, standard output:"
    cat "$work/out"
    echo "standard error:"
    cat "$work/err"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "each script's usage went to standard output"
exit "$status"
