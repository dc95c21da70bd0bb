#!/bin/sh
# Runs scripts/demo.sh as a newcomer would, with a time limit: it must end by
# itself with status 0, run ostrak (which empties flow table 50) after every
# dump, and show the server's log and the next steps.
# Usage: demo_test.sh TREE [demo.sh options]   (BUILD_DIR: the build to use)
set -eu
tree=$1
shift
limit=${DEMO_TIME_LIMIT:-180}
out=$(mktemp /tmp/zemta-demo-test-XXXXXX)
trap 'rm -f "$out"' EXIT

status=0
timeout -k 10 "$limit" "$tree/scripts/demo.sh" "$@" >"$out" 2>&1 </dev/null || status=$?
fail() {
  echo "FAIL: $*; the demo printed:" >&2
  cat "$out" >&2
  exit 1
}
[ $status -ne 124 ] || fail "the demo did not end within $limit seconds"
[ $status -eq 0 ] || fail "the demo ended with status $status"
# The dumps come first; ostrak is the last tool the demo runs.
last=$(grep '^\$ ' "$out" | tail -n 1)
case $last in '$ ostrak'*) ;; *) fail "the last step is \"$last\", not ostrak" ;; esac
grep -q '^\$ calvost$' "$out" || fail "no flow table dump"
# The log section, with what taldrin help wrote to it, and the server's clean stop.
sed -n '/^--- zemtad log ---$/,/^--- end of zemtad log ---$/p' "$out" >"$out.log"
trap 'rm -f "$out" "$out.log"' EXIT
grep -q 'zemtad notice: zemtad [0-9][0-9.]* listening on' "$out.log" || fail "no zemtad log section"
grep -q 'zemtad shell: help ' "$out.log" || fail "the log lacks the output of taldrin help"
grep -q 'zemtad notice: signal 15: stopping' "$out.log" || fail "the log does not end with the server's stop"
grep -q '^--- what to try next ---$' "$out" || fail "no \"what to try next\""
grep -q 'export ZEMTA_SOCKET=' "$out" || fail "\"what to try next\" does not export the socket"
echo "demo: ok"
