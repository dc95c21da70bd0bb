#!/usr/bin/env bash
# Forwarding: 64-byte frames from a generator in one namespace through the
# switch (two veth pairs) to a counter in another, side by side in one run:
#   floor    zemta_frames reflect: the same packet rings, no pipeline
#   plain    zemta_frames reflect-plain: recvmmsg/sendmmsg, no rings
#   zemtad   1,000,000 flows in L2 Forwarding (tables 0, 10, 50, 60)
#   peer     Open vSwitch, userspace (netdev) bridge, one flow each way
# Each for SECONDS (default 10), RUNS times (default 3), median, min and max;
# the switch under test pinned to core 0, generator and counter to core 1.
# Then API calls to zemtad (20 x quessa list, a dump of the million flows),
# RUNS times each, idle and while it forwards at full rate. "Idle" keeps the
# generator and the counter busy on core 1 as during forwarding, the frames
# going straight from one to the other over a spare veth pair that zemtad
# does not see, so that the two differ only in what the server does; the
# same calls with nothing else running are shown too.
# Prints a Markdown section for bench/RESULTS.md with the load average beside
# every figure.
#   bench/forward.sh [SECONDS [RUNS]]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
runs=${2:-3}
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
# The spare pair: from the generator to the counter, past zemtad.
ip link add spare0 netns $gen type veth peer name spare1 netns $snk
ip -n $snk link set spare1 up
for l in spare0 eth0; do ip -n $gen link set $l up; done
ip -n $sw link set s1 up
ip -n $sw link set s2 up
ip -n $snk link set eth0 up
frame="dst=02:00:00:00:00:00 src=02:00:00:00:00:99 vlan=1 len=64"
load() { cut -d' ' -f1 /proc/loadavg; }

# traffic_start IFACE SECONDS [SINK-IFACE]: the counter on the sink and the
# generator on IFACE, both on core 1; traffic_stop waits for both (what arrived is in
# $got).
traffic_start() {
  ip netns exec $snk taskset -c 1 "$bin/zemta_frames" capture "${3:-eth0}" $(($2 + 2)) >"$work/cap" &
  cap=$!
  sleep 1
  ip netns exec $gen taskset -c 1 timeout $(($2 + 5)) "$bin/zemta_frames" send "$1" 4000000000 \
    $frame >"$work/sent" 2>&1 &
  gpid=$!
}
traffic_stop() {
  kill $gpid 2>/dev/null || true
  wait $gpid 2>/dev/null || true
  wait $cap
  got=$(sed -n 's/^frames \([0-9]*\).*/\1/p' "$work/cap")
}
traffic_kill() {
  kill $gpid $cap 2>/dev/null || true
  wait $gpid $cap 2>/dev/null || true
}

# measure NAME: RUNS times, frames offered for $secs seconds; one result line
# "NAME|rate1 rate2 ...|load1 load2 ..." into $work/rates.
measure() {
  local name=$1 rates="" loads=""
  for _ in $(seq "$runs"); do
    loads="$loads $(load)"
    traffic_start eth0 "$secs"
    sleep "$secs"
    traffic_stop
    rates="$rates $(( ${got:-0} / secs ))"
  done
  echo "$name|$rates|$loads" >>"$work/rates"
}

# A switch started on core 0 for the measurement, stopped after it.
around() {
  local name=$1
  shift
  ip netns exec $sw taskset -c 0 "$@" >/dev/null &
  local p=$!
  sleep 0.5
  measure "$name"
  kill $p 2>/dev/null || true
  wait $p 2>/dev/null || true
}

long=$(( (secs + 4) * runs + 5 ))
around "reflector (packet rings, no pipeline)" "$bin/zemta_frames" reflect s1 s2 $long
around "plain reflector (recvmmsg/sendmmsg)" "$bin/zemta_frames" reflect-plain s1 s2 $long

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
zpid=$!
pids+=($zpid)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
ZEMTA_SOCKET=$sock taskset -c 1 "$bin/zemta_load" flows "${FLOWS:-1000000}" 50 >/dev/null
measure "zemtad, 1,000,000 flows"

# API calls, each timed (a failed call is timed all the same, and said).
seconds() {
  local s=$(date +%s.%N)
  "$@" >/dev/null || echo "forward.sh: $* failed with status $?" >&2
  echo "$(date +%s.%N) - $s" | bc
}
# The frames zemtad has sent on port 2 so far (its shell logs the ports).
sent2() {
  ZEMTA_SOCKET=$sock "$bin/taldrin" show ports >/dev/null 2>&1
  grep -o 'port 2 on s2: .*' "$work/zemtad.log" | tail -1 | sed 's/.*tx \([0-9]*\) packets.*/\1/'
}
# calls MODE: RUNS x (20 x quessa list, calvost 50) on core 1, one line
# "MODE|quessa times|calvost times|loads|frames/s zemtad sent meanwhile".
calls() {
  local mode=$1 q="" c="" loads="" s0 t0 s1 t1
  s0=$(sent2)
  t0=$(date +%s.%N)
  for _ in $(seq "$runs"); do
    loads="$loads $(load)"
    q="$q $(seconds bash -c "for i in \$(seq 20); do ZEMTA_SOCKET=$sock taskset -c 1 $bin/quessa list; done")"
    c="$c $(seconds env ZEMTA_SOCKET=$sock taskset -c 1 "$bin/calvost" 50)"
  done
  s1=$(sent2)
  t1=$(date +%s.%N)
  echo "$mode|$q|$c|$loads|$(echo "($s1 - $s0) / ($t1 - $t0)" | bc)" >>"$work/calls"
}
calls "idle, nothing else running"
long=$(( 60 * runs + 30 ))
traffic_start spare0 $long spare1
calls "idle, generator and counter busy on the spare pair"
traffic_kill
traffic_start eth0 $long
calls "forwarding at full rate"
traffic_kill
kill $zpid; wait $zpid 2>/dev/null || true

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

# The report: medians, min and max, and the ratios the goals name.
python3 - "$work/rates" "$work/calls" "$secs" "$runs" <<'PY'
import statistics, sys
rates_file, calls_file, secs, runs = sys.argv[1:]
def nums(s): return [float(x) for x in s.split()]
rows = [l.rstrip("\n").split("|") for l in open(rates_file)]
med = {}
print(f"{runs} runs of {secs} s each; frames/s as median (min to max), load average at the start of each run.\n")
print("| switch | frames/s median | min to max | load |")
print("|---|---|---|---|")
for name, r, l in rows:
    v = nums(r)
    med[name] = statistics.median(v)
    print(f"| {name} | {med[name]:,.0f} | {min(v):,.0f} to {max(v):,.0f} | {l.strip()} |")
z = next(v for k, v in med.items() if k.startswith("zemtad"))
ring = next(v for k, v in med.items() if k.startswith("reflector"))
plain = next(v for k, v in med.items() if k.startswith("plain"))
peer = next(v for k, v in med.items() if k.startswith("peer"))
print(f"\nzemtad {z / ring:.2f}x the ring reflector (goal 0.8x), {z / peer:.2f}x the peer (goal 2x); "
      f"ring reflector {ring / plain:.2f}x the plain one.\n")
calls = [l.rstrip("\n").split("|") for l in open(calls_file)]
print("| zemtad | 20 x quessa list (s) | calvost 50, 1,000,000 flows (s) | load | frames/s zemtad sent meanwhile |")
print("|---|---|---|---|---|")
m = {}
for mode, q, c, l, rate in calls:
    m[mode] = (statistics.median(nums(q)), statistics.median(nums(c)))
    print(f"| {mode} | {m[mode][0]:.3f} ({', '.join(f'{x:.3f}' for x in nums(q))}) "
          f"| {m[mode][1]:.2f} ({', '.join(f'{x:.2f}' for x in nums(c))}) | {l.strip()} | {rate} |")
idle = m["idle, generator and counter busy on the spare pair"]
quiet = m["idle, nothing else running"]
busy = m["forwarding at full rate"]
print(f"\nWhile forwarding, against idle with the same load on the clients' core: quessa list "
      f"{busy[0] / idle[0]:.2f}x (goal 2x), calvost {busy[1] / idle[1]:.2f}x (goal 1.5x); against idle "
      f"with nothing else running: {busy[0] / quiet[0]:.2f}x and {busy[1] / quiet[1]:.2f}x.")
PY
