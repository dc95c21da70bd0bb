#!/usr/bin/env bash
# Frames sent from one client: 64-byte frames out of a port of zemtad,
# bound to a veth whose peer sits in another namespace, side by side in one
# run with the floor, a plain process sending the same frames out of the
# same veth through a packet ring (zemta_frames send). Also out of a virtual
# port (what the call and the server cost without a wire), one call per
# frame, and into the pipeline. RUNS times each (default 3), median.
# Prints a Markdown table for bench/RESULTS.md.
#   bench/send.sh [COUNT [RUNS]]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000000}
runs=${2:-3}
bin=${ZEMTA_BIN:-build/bin}
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || { echo "send.sh: needs root (network namespaces)" >&2; exit 1; }
. bench/lib.sh
tag=zs$$
sw=$tag-sw peer=$tag-peer
sock=$(mktemp -u /tmp/zemta-send-XXXXXX.sock)
state=
trap 'cleanup_namespaces; rm -f "$state"' EXIT
make_namespaces $sw $peer
veth_pair $sw s1 $peer eth0
veth_pair $sw s2 $peer eth1
# Port 1 on s1; port 2 virtual; frames in at port 3 (virtual) go out of port 2.
state=$(mktemp /tmp/zemta-send-XXXXXX.json)
cat >"$state" <<'JSON'
{"ports": [{"port": 1, "interface": "s1"}, {"port": 2}, {"port": 3}],
 "flows": [{"table": 0, "inPort": 3, "actions": [{"type": "output", "port": 2}]}]}
JSON
ip netns exec $sw "$bin/zemtad" --socket "$sock" --state "$state" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
export ZEMTA_SOCKET=$sock
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rate() { sed -n 's/.*: \([0-9]*\) frames\/s.*/\1/p'; }
measure() {  # label command...
  local label=$1; shift
  local all=()
  for _ in $(seq "$runs"); do all+=("$("$@" | rate)"); done
  printf '| %s | %s | %s |\n' "$label" "$(printf '%s\n' "${all[@]}" | median)" "${all[*]}"
}
floor() {  # what a plain process sends out of s1 through its own packet ring
  local start end
  start=$(date +%s.%N)
  ip netns exec $sw "$bin/zemta_frames" send s2 "$count" dst=02:00:00:00:00:02 src=02:00:00:00:00:01 len=64 >/dev/null
  end=$(date +%s.%N)
  echo "x: $(echo "$count / ($end - $start)" | bc) frames/s"
}
echo "| case ($count frames of 64 bytes, load $(cut -d' ' -f1-3 /proc/loadavg)) | frames/s median | runs |"
echo "|---|---|---|"
measure "floor: zemta_frames send on the other veth of the same namespace (packet ring)" floor
measure "zemta_send 1 N 256: out of port 1 (veth), 256 frames a call" "$bin/zemta_send" 1 "$count" 256
measure "zemta_send 2 N 256: out of port 2 (virtual), 256 frames a call" "$bin/zemta_send" 2 "$count" 256
measure "zemta_send 3 N 256 pipeline: in at port 3, table 0 outputs to port 2" "$bin/zemta_send" 3 "$count" 256 pipeline
measure "zemta_send 1 N/10 1: out of port 1 (veth), one zemtaPacketSend a frame" "$bin/zemta_send" 1 $((count / 10)) 1
# A frame the veth's ring could not take is counted, not sent: what left.
"$bin/zemta" --json port show 1 | python3 -c '
import json, sys
p = json.load(sys.stdin)["ports"][0]
sent, dropped = p["txPackets"], p["txDrops"]
print(f"\nPort 1 over every run above: {sent:,} frames sent, {dropped:,} dropped (ring full).")'
