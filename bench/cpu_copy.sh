#!/usr/bin/env bash
# What copies to the CPU cost the data path, by kind of client: the shell's
# traffic command sends N frames in at port 1, where a flow copies each to
# the CPU and outputs it to port 2, with no client bound, one client
# reading (zemta monitor packets), and 1 or 16 clients that bound a packet
# channel and never read it (ostrak waiting for events). Also the server's
# CPU time over 2 idle seconds with those stalled clients' queues full.
# Prints a Markdown table (median of RUNS runs) with the copies the server
# handed to the clients' sockets (delivered) and those it dropped because a
# client's queue was full: a row's rate means dropping as much as copying.
#
#   bench/cpu_copy.sh [BUILD_DIR] [N] [RUNS]     (defaults: build 1000000 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-1000000}
runs=${3:-3}
bin=$build/bin
work=$(mktemp -d /tmp/zemta-cpu-copy-XXXXXX)
export ZEMTA_SOCKET=$work/zemtad.sock
. bench/lib.sh
clients=()
stop_clients() {
  for c in "${clients[@]}"; do kill "$c" 2>/dev/null || true; wait "$c" 2>/dev/null || true; done
  clients=()
}
trap 'stop_clients; [ $server -gt 0 ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
cat > "$work/state.json" <<'STATE'
{"flows": [{"table": 0, "inPort": 1,
            "actions": [{"type": "copyToCpu"}, {"type": "output", "port": 2}]}]}
STATE

seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
ticks() { awk '{print $14 + $15}' "/proc/$server/stat"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
subscribers() { "$bin/zemta" shell show counters | sed -n 's/.* copied to \([0-9]*\) clients.*/\1/p'; }
# "DELIVERED DROPPED" of the copies to the CPU so far.
copies() { "$bin/zemta" shell show counters | sed -n 's/^frames to CPU: .*, delivered \([0-9]*\), dropped \([0-9]*\)$/\1 \2/p'; }

hz=$(getconf CLK_TCK)
echo "| clients with a packet channel | traffic 1 count=$n, median s | frames/s | copies delivered | copies dropped | server CPU over 2 idle s after |"
echo "|---|---|---|---|---|---|"
for kind in none reader stalled-1 stalled-16; do
  times=() idle=() delivered=() dropped=()
  for _ in $(seq "$runs"); do
    start_server --state "$work/state.json"
    want=0
    case $kind in
      reader) "$bin/zemta" monitor packets >/dev/null 2>&1 & clients+=($!); want=1 ;;
      stalled-*)
        want=${kind#stalled-}
        for _ in $(seq "$want"); do "$bin/ostrak" 600 >/dev/null 2>&1 & clients+=($!); done ;;
    esac
    for _ in $(seq 200); do [ "$(subscribers)" = "$want" ] && break; sleep 0.05; done
    times+=("$(seconds "$bin/zemta" shell traffic 1 count="$n")")
    read -r dl dr <<<"$(copies)"
    delivered+=("${dl:-0}")
    dropped+=("${dr:-0}")
    t0=$(ticks)
    sleep 2
    t1=$(ticks)
    idle+=("$(echo "($t1 - $t0) / $hz" | bc -l)")
    stop_clients
    stop_server
  done
  t=$(printf '%s\n' "${times[@]}" | median)
  i=$(printf '%s\n' "${idle[@]}" | median)
  dl=$(printf '%s\n' "${delivered[@]}" | median)
  dr=$(printf '%s\n' "${dropped[@]}" | median)
  printf '| %s | %.3f | %.0f | %s | %s | %.2f s |\n' "$kind" "$t" "$(echo "$n / $t" | bc -l)" "$dl" "$dr" "$i"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
