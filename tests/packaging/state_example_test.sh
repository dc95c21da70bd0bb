#!/bin/sh
# The complete example of the state file's man page must stay a file that
# zemtad accepts.
# Usage: state_example_test.sh ZEMTAD PAGE.scd WORK
set -eu
zemtad=$1 page=$2 work=$3
mkdir -p "$work"
# The first literal block after the EXAMPLE heading.
awk '/^# EXAMPLE/ { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$page" >"$work/example.json"
[ -s "$work/example.json" ] || { echo "no example found in $page" >&2; exit 1; }
"$zemtad" --check-state "$work/example.json"
