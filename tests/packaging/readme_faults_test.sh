#!/bin/sh
# The README's fault rules, added to the demo switch as they are printed
# there, must do what the README says they do.
# Usage: readme_faults_test.sh README DEMO_JSON BIN_DIR WORK
set -eu
readme=$1 demo=$2 bin=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
# The demo switch with the README's "faults" block as its last key.
rules=$(awk '/^    "faults": \[/ { found = 1 } found { print } found && /^    \]/ { exit }' "$readme")
[ -n "$rules" ] || { echo "no faults example found in $readme" >&2; exit 1; }
{ sed '$d' "$demo"; echo ','; echo "$rules"; echo '}'; } >"$work/state.json"
tail -n 1 "$demo" | grep -qx '}' || { echo "$demo does not end with its closing brace" >&2; exit 1; }

export ZEMTA_SOCKET=$work/zemtad.sock
"$bin/zemtad" --socket "$ZEMTA_SOCKET" --state "$work/state.json" 2>"$work/zemtad.log" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
i=0
while [ ! -S "$ZEMTA_SOCKET" ]; do
  i=$((i + 1))
  [ $i -le 200 ] && kill -0 $server 2>/dev/null || { cat "$work/zemtad.log" >&2; exit 1; }
  sleep 0.05
done

status=0
# expect OUTPUT_FILE TEXT: TEXT (a whole line, or lines) is in the output.
expect() {
  grep -qF -x -- "$2" "$1" || { echo "$(basename "$1") lacks: $2" >&2; status=1; }
}
"$bin/calvost" --verbose | tr -d '\r' >"$work/calvost.out"
"$bin/veskar" | tr -d '\r' >"$work/veskar.out"
"$bin/ostrak" 0 | tr -d '\r' >"$work/ostrak.out"
expect "$work/calvost.out" \
  "Table ID 20 (Router MAC):   Retrieving all entries. Could not retrieve ZEMTA table info with ID 20. (rc = -1)"
expect "$work/calvost.out" "-- tableId = 50 priorit -- OUTPUT TRUNCATED! --"
# The walk goes on after the entry it cannot read.
grep -A1 -x "Error retrieving data for MEG entry. (index = 1, rc = -5)" "$work/veskar.out" |
  grep -qx "MEG Index = 2" || { echo "veskar: no error line for MEG 1 before MEG 2" >&2; status=1; }
grep -q "^ostrak: zemtaFlowAdd failed .*rc = -7" "$work/ostrak.out" ||
  { echo "ostrak: no failed flow addition" >&2; status=1; }
[ $status -eq 0 ] || { cat "$work/calvost.out" "$work/veskar.out" "$work/ostrak.out" >&2; exit 1; }
echo "README fault example: ok"
