#!/usr/bin/env bash
# Builds if needed, starts zemtad on the demo switch and runs the tools
# against it.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/build.sh" >/dev/null
bin=$PWD/${BUILD_DIR:-build}/bin
run=$(mktemp -d /tmp/zemta-demo-XXXXXX)
export ZEMTA_SOCKET=$run/zemtad.sock
"$bin/zemtad" --socket "$ZEMTA_SOCKET" --state examples/demo.json --time-scale 10 2>"$run/zemtad.log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$run"' EXIT
for _ in $(seq 100); do [ -S "$ZEMTA_SOCKET" ] && break; sleep 0.05; done

step() { printf '\n$ %s\n' "$*"; "$@" || printf '(exit status %d)\n' $?; }
step "$bin/calvost" --list
step "$bin/calvost"
step "$bin/dremmil"
step "$bin/veskar"
step "$bin/brunith"
step "$bin/pirnel" list
step "$bin/quessa" list
step "$bin/taldrin" help
# ostrak programs table 50 and waits for its flows to age (the demo server's
# clock runs ten times faster); a port flaps while it waits.
( sleep 1; "$bin/taldrin" port 7 up >/dev/null ) &
step "$bin/ostrak" 4
wait
printf '\n--- zemtad log ---\n'
cat "$run/zemtad.log"
