#!/usr/bin/env bash
# leaves_no_files.sh PROGRAM [ARGUMENT ...]
# Runs a test program with a temporary directory of its own (TMPDIR) and
# fails when the program fails or leaves anything there.
set -euo pipefail
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
TMPDIR="$tmp" "$@" >"$tmp.log" 2>&1 || { cat "$tmp.log"; rm -f "$tmp.log"; echo "FAIL: $1 failed" >&2; exit 1; }
rm -f "$tmp.log"
left="$(cd "$tmp" && find . -mindepth 1 | sort)"
if [ -n "$left" ]; then
  echo "FAIL: $(basename "$1") left in its temporary directory:" >&2
  echo "$left" >&2
  exit 1
fi
echo "$(basename "$1"): nothing left in the temporary directory"
