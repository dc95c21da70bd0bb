#!/usr/bin/env bash
# Forwarding pauses under control changes, as a receiver sees them: frames
# paced at RATE frames/s (default 100,000) with destinations drawn at random
# from 100,000 bridging flows go through zemtad while, one after the other:
#   flows   1,000 flows are added and then deleted by one client
#   state   the running switch is saved and loaded back live (zemta state load)
#   walk    calvost walks 1,000,000 flows (900,000 more added first)
# For each: the largest gap between two frames at the receiver and the frames
# lost (sent minus received), RUNS times (default 3), medians. Offered for
# the whole action and a second either side, so a pause anywhere shows.
# ZEMTAD_ARGS adds options to zemtad (--forwarding-threads=1, ...);
# ZEMTAD_CPU (default 0) is the core zemtad starts on: with ZEMTAD_CPU=1
# ZEMTAD_ARGS="--forwarding-threads=1 --forwarding-cpu=0" the forwarding
# thread has core 0 to itself and the control loop shares core 1 with the
# generator and the receiver.
#   bench/pause.sh [RUNS [RATE]]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
rate=${2:-100000}
bin=${ZEMTA_BIN:-build/bin}
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || { echo "pause.sh: needs root (network namespaces)" >&2; exit 1; }
. bench/lib.sh
tag=zp$$
sw=$tag-sw gen=$tag-gen snk=$tag-snk
work=$(mktemp -d /tmp/zemta-pause-XXXXXX)
trap 'cleanup_namespaces; rm -rf "$work"' EXIT
make_namespaces $sw $gen $snk
veth_pair $sw s1 $gen eth0
veth_pair $sw s2 $snk eth0

cat >"$work/state.json" <<'JSON'
{"ports": [{"port": 1, "interface": "s1"}, {"port": 2, "interface": "s2"}],
 "groups": [{"type": "l2Interface", "vlan": 1, "port": 2, "buckets": [{"index": 0}]}],
 "flows": [{"table": 0, "inPort": 1, "gotoTable": 10},
           {"table": 10, "vlanId": "0x1001", "gotoTable": 50}]}
JSON
sock=$work/zemtad.sock
export ZEMTA_SOCKET=$sock
# shellcheck disable=SC2086
ip netns exec $sw taskset -c "${ZEMTAD_CPU:-0}" "$bin/zemtad" --socket "$sock" --state "$work/state.json" \
  ${ZEMTAD_ARGS:-} 2>"$work/zemtad.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
"$bin/zemta_load" bridge 100000 1 0x00010002 >/dev/null
"$bin/zemta" state save "$work/saved.json" >/dev/null

# paused NAME COMMAND...: frames offered while COMMAND runs; one line
# "NAME gap_ms lost seconds" into $work/pauses.
paused() {
  local what=$1
  shift
  ip netns exec $snk taskset -c 1 "$bin/zemta_frames" capture eth0 600 >"$work/cap" &
  local cap=$!
  sleep 1
  ip netns exec $gen taskset -c 1 "$bin/zemta_frames" send eth0 1000000000 rate="$rate" \
    vary=dst:100000 src=02:00:00:00:00:99 vlan=1 len=64 >"$work/sent" &
  local gpid=$!
  sleep 1
  local t0=$(date +%s.%N)
  "$@" >/dev/null
  local t1=$(date +%s.%N)
  sleep 1
  kill -INT $gpid
  wait $gpid || true
  sleep 0.5
  kill -INT $cap 2>/dev/null || true
  wait $cap || true
  local sent got gap
  sent=$(sed -n 's/^sent \([0-9]*\)/\1/p' "$work/sent")
  got=$(sed -n 's/^frames \([0-9]*\).*/\1/p' "$work/cap")
  gap=$(sed -n 's/^gap \([0-9.]*\) ms/\1/p' "$work/cap")
  echo "$what ${gap:-nan} $(( ${sent:-0} - ${got:-0} )) $(echo "$t1 - $t0" | bc)" >>"$work/pauses"
}
flows_churn() { "$bin/zemta_load" flows 1000 50 && "$bin/zemta_load" delete 1000 50; }
for _ in $(seq "$runs"); do
  paused "flows" flows_churn
  paused "state" "$bin/zemta" state load "$work/saved.json"
done
"$bin/zemta_load" flows 900000 50 >/dev/null
for _ in $(seq "$runs"); do
  paused "walk" "$bin/calvost" 50
done

python3 - "$work/pauses" "$runs" "$rate" "${ZEMTAD_ARGS:-}" "${ZEMTAD_CPU:-0}" <<'PY'
import statistics, sys
path, runs, rate, args, cpu = sys.argv[1:]
rows = {}
for line in open(path):
    k, gap, lost, secs = line.split()
    rows.setdefault(k, []).append((float(gap), int(lost), float(secs)))
print(f"zemtad {args or '(no options)'} started on core {cpu}: {int(rate):,} frames/s offered, "
      f"{runs} runs each, medians (all runs in brackets).\n")
print("| while | largest gap (ms) | frames lost | the change took (s) |")
print("|---|---|---|---|")
labels = {"flows": "1,000 flows added and deleted", "state": "100,000 flows applied live (state load)",
          "walk": "calvost walks 1,000,000 flows"}
for k, label in labels.items():
    v = rows.get(k, [])
    if not v:
        continue
    g = [x[0] for x in v]; l = [x[1] for x in v]; s = [x[2] for x in v]
    print(f"| {label} | {statistics.median(g):.1f} ({', '.join(f'{x:.1f}' for x in g)}) "
          f"| {statistics.median(l):.0f} ({', '.join(str(x) for x in l)}) | {statistics.median(s):.2f} |")
print("\nGoal: no gap over 10 ms (at this rate a frame is due every "
      f"{1000 / int(rate):.2f} ms), no frame lost.")
PY
