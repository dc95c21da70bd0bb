#!/usr/bin/env bash
# Forwarding: 64-byte frames from a generator in one namespace through the
# switch (two veth pairs) to a counter in another, side by side in one run:
#   floor    zemta_frames reflect: the same packet rings, no pipeline
#   plain    zemta_frames reflect-plain: recvmmsg/sendmmsg, no rings
#   zemtad   1,000,000 flows in L2 Forwarding (tables 0, 10, 50, 60)
#   peer     Open vSwitch, userspace (netdev) bridge, one flow each way
# Each for SECONDS (default 10); the switch under test pinned to one core,
# generator and counter on the other. Prints a Markdown section for
# bench/RESULTS.md with the load average at the start of each part.
#   bench/forward.sh [SECONDS]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
bin=${ZEMTA_BIN:-build/bin}
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || { echo "forward.sh: needs root (network namespaces)" >&2; exit 1; }
command -v ovs-vswitchd >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openvswitch-switch >/dev/null; }
tag=zb$$
sw=$tag-sw gen=$tag-gen snk=$tag-snk
work=$(mktemp -d /tmp/zemta-forward-XXXXXX)
pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  for ns in $sw $gen $snk; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
  true
}
trap cleanup EXIT
for ns in $sw $gen $snk; do
  ip netns add $ns
  ip netns exec $ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip link add s1 netns $sw type veth peer name eth0 netns $gen
ip link add s2 netns $sw type veth peer name eth0 netns $snk
for ns in $sw; do ip -n $ns link set s1 up; ip -n $ns link set s2 up; done
ip -n $gen link set eth0 up
ip -n $snk link set eth0 up
frame="dst=02:00:00:00:00:00 src=02:00:00:00:00:99 vlan=1 len=64"
load() { cut -d' ' -f1 /proc/loadavg; }

# measure NAME: offers frames for $secs seconds, counts what arrives.
measure() {
  local name=$1 l
  l=$(load)
  ip netns exec $snk taskset -c 1 "$bin/zemta_frames" capture eth0 $((secs + 2)) >"$work/cap" &
  local cap=$!
  sleep 1
  ip netns exec $gen taskset -c 1 timeout $((secs + 5)) "$bin/zemta_frames" send eth0 4000000000 \
    $frame >"$work/sent" 2>&1 &
  local g=$!
  local d=
  if [ -n "${during:-}" ]; then
    (sleep 1; $during) &
    d=$!
  fi
  sleep "$secs"
  kill $g 2>/dev/null || true
  wait $g 2>/dev/null || true
  [ -z "$d" ] || wait $d
  wait $cap
  local got
  got=$(sed -n 's/^frames \([0-9]*\).*/\1/p' "$work/cap")
  awk -v n="$name" -v g="${got:-0}" -v s="$secs" -v l="$l" \
    'BEGIN { printf "| %s | %s | %.0f | %s |\n", n, g, g / s, l }'
}

echo "| switch | frames received | frames/s | load |"
echo "|---|---|---|---|"

# Floor: both rings, frames moved as they come.
ip netns exec $sw taskset -c 0 "$bin/zemta_frames" reflect s1 s2 $((secs + 4)) >/dev/null &
pids+=($!)
sleep 0.5
measure "reflector (packet rings, no pipeline)"
wait "${pids[-1]}" 2>/dev/null || true

# The plain way: recvmmsg/sendmmsg, a copy per frame each way.
ip netns exec $sw taskset -c 0 "$bin/zemta_frames" reflect-plain s1 s2 $((secs + 4)) >/dev/null &
pids+=($!)
sleep 0.5
measure "plain reflector (recvmmsg/sendmmsg)"
wait "${pids[-1]}" 2>/dev/null || true

# zemtad with a million flows.
cat >"$work/state.json" <<'JSON'
{"ports": [{"port": 1, "interface": "s1"}, {"port": 2, "interface": "s2"}],
 "groups": [{"type": "l2Interface", "vlan": 1, "port": 1, "buckets": [{"index": 0}]},
            {"type": "l2Interface", "vlan": 1, "port": 2, "buckets": [{"index": 0}]}],
 "flows": [{"table": 0, "inPort": 1, "gotoTable": 10}, {"table": 0, "inPort": 2, "gotoTable": 10},
           {"table": 10, "vlanId": "0x1001", "gotoTable": 50},
           {"table": 60, "inPort": 1, "group": "0x00010002"},
           {"table": 60, "inPort": 2, "group": "0x00010001"}]}
JSON
sock=$work/zemtad.sock
ip netns exec $sw taskset -c 0 "$bin/zemtad" --socket "$sock" --state "$work/state.json" 2>"$work/zemtad.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
ZEMTA_SOCKET=$sock taskset -c 1 "$bin/zemta_load" flows "${FLOWS:-1000000}" 50 >/dev/null
# API calls while frames flow: quessa list (20 runs) and a dump of the
# million flows, idle and then during the measurement.
seconds() {  # a failed call is timed all the same, and said
  local s=$(date +%s.%N)
  "$@" >/dev/null || echo "forward.sh: $* failed with status $?" >&2
  echo "$(date +%s.%N) - $s" | bc
}
calls() {
  local q c
  q=$(seconds bash -c "for i in \$(seq 20); do ZEMTA_SOCKET=$sock taskset -c 1 $bin/quessa list; done")
  c=$(seconds env ZEMTA_SOCKET=$sock taskset -c 1 "$bin/calvost" 50)
  echo "$1: 20 x quessa list $q s, calvost 50 (1,000,000 flows) $c s, load $(load)" >>"$work/calls"
}
calls idle
during="calls forwarding"
measure "zemtad, 1,000,000 flows"
during=
ZEMTA_SOCKET=$sock "$bin/taldrin" show ports >/dev/null
grep -o 'port [12] on s[12]: .*' "$work/zemtad.log" | tail -2 | sed 's/^/    /' >&2
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

# Peer: the userspace bridge, its daemons in the switch's namespace.
export OVS_RUNDIR=$work OVS_DBDIR=$work OVS_LOGDIR=$work
ovsdb-tool create "$work/conf.db" /usr/share/openvswitch/vswitch.ovsschema
ip netns exec $sw ovsdb-server "$work/conf.db" --remote="punix:$work/db.sock" \
  --unixctl="$work/ovsdb-server.ctl" --log-file="$work/ovsdb-server.log" </dev/null &>/dev/null &
pids+=($!)
for _ in $(seq 250); do [ -S "$work/db.sock" ] && break; sleep 0.02; done
vsctl="ovs-vsctl --db=unix:$work/db.sock --timeout=60"
$vsctl --no-wait init
ip netns exec $sw taskset -c 0 ovs-vswitchd "unix:$work/db.sock" --unixctl="$work/ovs-vswitchd.ctl" \
  --log-file="$work/ovs-vswitchd.log" </dev/null &>/dev/null &
pids+=($!)
$vsctl add-br peer0 -- set bridge peer0 datapath_type=netdev
$vsctl add-port peer0 s1 -- add-port peer0 s2
ovs-ofctl del-flows peer0
ovs-ofctl add-flow peer0 in_port=s1,actions=output:s2
ovs-ofctl add-flow peer0 in_port=s2,actions=output:s1
sleep 1
measure "peer (userspace bridge, one flow each way)"
echo
sed 's/^/- /' "$work/calls"
