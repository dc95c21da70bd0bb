#!/usr/bin/env bash
# Builds if needed, starts zemtad on the demo switch, runs the tools against
# it, prints the server's log and says what to try next. Ends by itself.
# Usage: demo.sh [--no-build]   (--no-build: use the programs already built
# in build/, or $BUILD_DIR)
set -euo pipefail
started=$PWD
cd "$(dirname "$0")/.."
tree=$PWD
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$tree/$build ;; esac
bin=$build/bin

if [ "${1:-}" = --no-build ]; then
  shift
else
  echo "==> building into $build (the first build takes a few minutes)"
  BUILD_DIR=$build "$tree/scripts/build.sh"
fi
[ $# -eq 0 ] || { echo "usage: demo.sh [--no-build]" >&2; exit 2; }

run=$(mktemp -d /tmp/zemta-demo-XXXXXX)
export ZEMTA_SOCKET=$run/zemtad.sock
server=
logShown=
showLog() {
  printf '\n--- zemtad log ---\n'
  cat "$run/zemtad.log"
  printf -- '--- end of zemtad log ---\n'
  logShown=1
}
# The server is stopped first so that its log is complete; whatever ends the
# demo (Ctrl-C too), the log is shown before its folder goes.
stopServer() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}
finish() {
  status=$?
  trap - EXIT INT TERM
  stopServer
  [ -n "$logShown" ] || [ ! -s "$run/zemtad.log" ] || showLog
  rm -rf "$run"
  exit $status
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "==> starting zemtad on the demo switch (examples/demo.json), its clock ten times faster"
"$bin/zemtad" --socket "$ZEMTA_SOCKET" --state examples/demo.json --time-scale 10 \
  2>"$run/zemtad.log" &
server=$!
for _ in $(seq 200); do
  [ -S "$ZEMTA_SOCKET" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$ZEMTA_SOCKET" ]; then
  echo "demo: zemtad did not start" >&2
  exit 1
fi

step() {
  local tool=$1
  shift
  printf '\n$ %s\n' "$tool${*:+ $*}"
  "$bin/$tool" "$@" || printf '(exit status %d)\n' $?
}
step calvost --list
step calvost
step dremmil
step veskar
step brunith
step pirnel list
step quessa list
echo "(taldrin's command writes its output to the server's log, shown below)"
step taldrin help
# ostrak deletes every flow of table 50 first, so it comes last: the dumps
# above show the demo switch as loaded. It programs its own ageing flows and
# waits for them to age (seconds here, with the faster clock); port 7 comes
# up while it waits.
( sleep 1; "$bin/taldrin" port 7 up >/dev/null ) &
flap=$!
step ostrak 4
wait "$flap" || true

stopServer
showLog

# Paths as the user would type them from where the demo was started.
shown() {
  case $1 in
    "$started"/*) printf '%s' "${1#"$started"/}" ;;
    *) printf '%s' "$1" ;;
  esac
}
binPath=$bin
[ "$started" != "$tree" ] || binPath='$PWD'/$(shown "$bin")
cat <<NEXT

--- what to try next ---
Start a server of your own on the demo switch and point the tools at it:

    $(shown "$bin")/zemtad --socket /tmp/zemtad.sock --state $(shown "$tree/examples/demo.json") &
    export ZEMTA_SOCKET=/tmp/zemtad.sock PATH=$binPath:\$PATH
    calvost 50                    # one flow table
    taldrin port 3 down           # a port event; the shell's output goes to zemtad's log
    taldrin show counters
    ostrak 5                      # deletes every flow of table 50, then waits for events
    man -l $(shown "$build")/docs/zemtad.8   # every page is in $(shown "$build")/docs

The README's tour says more.
NEXT
