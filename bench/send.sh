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
tag=zs$$
sw=$tag-sw peer=$tag-peer
sock=$(mktemp -u /tmp/zemta-send-XXXXXX.sock)
pid= state=
cleanup() {
  set +e
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  for ns in $sw $peer; do ip netns del "$ns" 2>/dev/null; done
  rm -f "$state"
  true
}
trap cleanup EXIT
for ns in $sw $peer; do
  ip netns add $ns
  ip netns exec $ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip link add s1 netns $sw type veth peer name eth0 netns $peer
ip link add s2 netns $sw type veth peer name eth1 netns $peer
ip -n $sw link set s1 up
ip -n $sw link set s2 up
ip -n $peer link set eth0 up
ip -n $peer link set eth1 up
# Port 1 on s1; port 2 virtual; frames in at port 3 (virtual) go out of port 2.
state=$(mktemp /tmp/zemta-send-XXXXXX.json)
cat >"$state" <<'JSON'
{"ports": [{"port": 1, "interface": "s1"}, {"port": 2}, {"port": 3}],
 "flows": [{"table": 0, "inPort": 3, "actions": [{"type": "output", "port": 2}]}]}
JSON
ip netns exec $sw "$bin/zemtad" --socket "$sock" --state "$state" 2>/dev/null &
pid=$!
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
