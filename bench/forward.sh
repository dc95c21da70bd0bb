#!/usr/bin/env bash
# Forwarding: 64-byte frames from a generator in one namespace through a
# switch to a counter in another, side by side in one run. Each forwarder has
# veth pairs of its own and stays up for the whole run, so the rounds
# interleave: round r measures every forwarder once, in an order rotated by
# r, and no forwarder always runs first or last.
#   ring reflector   zemta_frames reflect: the same packet rings, no pipeline
#   plain reflector  zemta_frames reflect-plain: recvmmsg/sendmmsg, no rings
#   zemtad, one flow each way: admitted in tables 0 and 10, missing in 50,
#                    sent by an inPort flow of table 60 to an L2 interface group
#   zemtad, 1,000,000 flows: the same switch also holds 1,000,000 bridging
#                    flows in table 50 (VLAN 1 + destination MAC -> the L2
#                    interface group of port 2) and every frame's destination
#                    is drawn at random from all of them
#   peer             Open vSwitch, userspace (netdev) bridge, given the same:
#                    one flow each way (in_port), and 1,000,000 flows
#                    dl_vlan=1,dl_dst=MAC -> output, with the same frames
# Each for SECONDS (default 10), RUNS rounds (default 3), median, min and max;
# the switches pinned to core 0, generator and counter to core 1.
# Then API calls to zemtad (20 x quessa list, a dump of its flows, one
# client's 20,000 flow adds), RUNS times each, idle and while it forwards at
# full rate. "Idle" keeps the
# generator and the counter busy on core 1 as during forwarding, the frames
# going straight from one to the other over a spare veth pair that zemtad
# does not see, so that the two differ only in what the server does; the
# same calls with nothing else running are shown too.
# ZEMTAD_ARGS adds options to zemtad (--forwarding-threads=1, ...);
# ZEMTAD_CPU (default 0) is the core zemtad starts on: with
# ZEMTAD_CPU=1 ZEMTAD_ARGS="--forwarding-threads=1 --forwarding-cpu=0" the
# forwarding thread runs on core 0 beside the other switches and the control
# loop on core 1 with the clients (the second placement of the calls).
# Prints a Markdown section for bench/RESULTS.md with the load average beside
# every figure.
#   bench/forward.sh [SECONDS [RUNS]]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
runs=${2:-3}
flows=${FLOWS:-1000000}
bin=${ZEMTA_BIN:-build/bin}
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || { echo "forward.sh: needs root (network namespaces)" >&2; exit 1; }
command -v ovs-vswitchd >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openvswitch-switch >/dev/null; }
. bench/lib.sh
tag=zb$$
sw=$tag-sw gen=$tag-gen snk=$tag-snk
work=$(mktemp -d /tmp/zemta-forward-XXXXXX)
trap 'cleanup_namespaces; rm -rf "$work"' EXIT
make_namespaces $sw $gen $snk
# Forwarder X: generator gX -> switch aX ... switch bX -> counter kX.
for x in r p z o; do
  veth_pair $sw a$x $gen g$x
  veth_pair $sw b$x $snk k$x
done
# The spare pair: from the generator to the counter, past every switch.
veth_pair $gen spare0 $snk spare1
one="dst=02:00:00:00:00:00 src=02:00:00:00:00:99 vlan=1 len=64"
spread="vary=dst:$flows src=02:00:00:00:00:99 vlan=1 len=64"
load() { cut -d' ' -f1 /proc/loadavg; }

# traffic_start GEN-IFACE SECONDS SINK-IFACE [FRAME...]: the counter on the
# sink and the generator, both on core 1; traffic_stop waits for both (what
# arrived is in $got).
traffic_start() {
  local iface=$1 s=$2 sink=$3
  shift 3
  ip netns exec $snk taskset -c 1 "$bin/zemta_frames" capture "$sink" $((s + 2)) >"$work/cap" &
  cap=$!
  sleep 1
  # No frame words given: the one-flow frame, a word each.
  local words=("$@")
  [ $# -gt 0 ] || read -ra words <<<"$one"
  ip netns exec $gen taskset -c 1 timeout $((s + 5)) "$bin/zemta_frames" send "$iface" 4000000000 \
    "${words[@]}" >"$work/sent" 2>&1 &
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

# Every switch for the whole run, pinned to core 0.
long=$(( (secs + 4) * runs * 6 + 600 ))
ip netns exec $sw taskset -c 0 "$bin/zemta_frames" reflect ar br $long >/dev/null &
pids+=($!)
ip netns exec $sw taskset -c 0 "$bin/zemta_frames" reflect-plain ap bp $long >/dev/null &
pids+=($!)

cat >"$work/state.json" <<'JSON'
{"ports": [{"port": 1, "interface": "az"}, {"port": 2, "interface": "bz"}],
 "groups": [{"type": "l2Interface", "vlan": 1, "port": 1, "buckets": [{"index": 0}]},
            {"type": "l2Interface", "vlan": 1, "port": 2, "buckets": [{"index": 0}]}],
 "flows": [{"table": 0, "inPort": 1, "gotoTable": 10}, {"table": 0, "inPort": 2, "gotoTable": 10},
           {"table": 10, "vlanId": "0x1001", "gotoTable": 50},
           {"table": 60, "inPort": 1, "group": "0x00010002"},
           {"table": 60, "inPort": 2, "group": "0x00010001"}]}
JSON
sock=$work/zemtad.sock
# shellcheck disable=SC2086
ip netns exec $sw taskset -c "${ZEMTAD_CPU:-0}" "$bin/zemtad" --socket "$sock" --state "$work/state.json" \
  ${ZEMTAD_ARGS:-} 2>"$work/zemtad.log" &
zpid=$!
pids+=($zpid)
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
ZEMTA_SOCKET=$sock taskset -c 1 "$bin/zemta_load" bridge "$flows" 1 0x00010002 >/dev/null

# Peer: the userspace bridge, its daemons in the switch's namespace, with the
# same flows.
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
$vsctl add-port peer0 ao -- set interface ao ofport_request=1 -- add-port peer0 bo -- set interface bo ofport_request=2
ovs-ofctl del-flows peer0
python3 - "$flows" >"$work/peer.flows" <<'PY'
import sys
print("priority=100,in_port=1,dl_dst=02:00:00:00:00:00,actions=output:2")
print("priority=100,in_port=2,dl_dst=02:00:00:00:00:00,actions=output:1")
for i in range(int(sys.argv[1])):
    print(f"dl_vlan=1,dl_dst=02:10:{i >> 24 & 255:02x}:{i >> 16 & 255:02x}:{i >> 8 & 255:02x}:{i & 255:02x},actions=output:2")
PY
ovs-ofctl add-flows peer0 "$work/peer.flows"
sleep 1

# One measurement: the forwarder's generator side, counter side and frames.
declare -A gen_if=([ring]=gr [plain]=gp [zemtad]=gz [zemtad-spread]=gz [peer]=go [peer-spread]=go)
declare -A snk_if=([ring]=kr [plain]=kp [zemtad]=kz [zemtad-spread]=kz [peer]=ko [peer-spread]=ko)
declare -A name=(
  [ring]="reflector (packet rings, no pipeline)"
  [plain]="plain reflector (recvmmsg/sendmmsg)"
  [zemtad]="zemtad, one flow each way"
  [zemtad-spread]="zemtad, $flows flows, random destinations"
  [peer]="peer (userspace bridge), one flow each way"
  [peer-spread]="peer (userspace bridge), $flows flows, random destinations")
order=(ring plain zemtad zemtad-spread peer peer-spread)
for r in $(seq "$runs"); do
  n=${#order[@]}
  for i in $(seq 0 $((n - 1))); do
    x=${order[$(( (i + r - 1) % n ))]}
    l=$(load)
    if [[ $x == *-spread ]]; then
      # shellcheck disable=SC2086
      traffic_start "${gen_if[$x]}" "$secs" "${snk_if[$x]}" $spread
    else
      traffic_start "${gen_if[$x]}" "$secs" "${snk_if[$x]}"
    fi
    sleep "$secs"
    traffic_stop
    echo "$x $(( ${got:-0} / secs )) $l" >>"$work/rates"
  done
done

# API calls, each timed (a failed call is timed all the same, and said).
seconds() {
  local s=$(date +%s.%N)
  "$@" >/dev/null || echo "forward.sh: $* failed with status $?" >&2
  echo "$(date +%s.%N) - $s" | bc
}
# The frames zemtad has sent on port 2 so far (its shell logs the ports).
sent2() {
  ZEMTA_SOCKET=$sock "$bin/taldrin" show ports >/dev/null 2>&1
  grep -o 'port 2 on bz: .*' "$work/zemtad.log" | tail -1 | sed 's/.*tx \([0-9]*\) packets.*/\1/'
}
# calls MODE: RUNS x (20 x quessa list, calvost 50, one client adding 20,000
# flows to table 50 and deleting them again) on core 1, one line
# "MODE|quessa times|calvost times|adds a second|loads|frames/s zemtad sent meanwhile".
# The added flows are of other VLANs and addresses than the frames'.
calls() {
  local mode=$1 q="" c="" a="" loads="" s0 t0 s1 t1
  s0=$(sent2)
  t0=$(date +%s.%N)
  for _ in $(seq "$runs"); do
    loads="$loads $(load)"
    q="$q $(seconds bash -c "for i in \$(seq 20); do ZEMTA_SOCKET=$sock taskset -c 1 $bin/quessa list; done")"
    c="$c $(seconds env ZEMTA_SOCKET=$sock taskset -c 1 "$bin/calvost" 50)"
    a="$a $(ZEMTA_SOCKET=$sock taskset -c 1 "$bin/zemta_load" flows 20000 50 | sed -n 's/.*: \([0-9]*\) flows\/s$/\1/p')"
    ZEMTA_SOCKET=$sock taskset -c 1 "$bin/zemta_load" delete 20000 50 >/dev/null
  done
  s1=$(sent2)
  t1=$(date +%s.%N)
  echo "$mode|$q|$c|$a|$loads|$(echo "($s1 - $s0) / ($t1 - $t0)" | bc)" >>"$work/calls"
}
calls "idle, nothing else running"
long=$(( 60 * runs + 30 ))
traffic_start spare0 $long spare1
calls "idle, generator and counter busy on the spare pair"
traffic_kill
# CALLS_FRAMES=one sends the frames of the calls' run to one destination
# instead of all the flows: the difference is what the forwarding thread's
# writes to the flows the walk reads cost the walk.
frames=$spread
[ "${CALLS_FRAMES:-}" = one ] && frames=$one
# shellcheck disable=SC2086
traffic_start gz $long kz $frames
calls "forwarding at full rate"
traffic_kill

# The report: medians, min and max, and the ratios the goals name.
python3 - "$work/rates" "$work/calls" "$secs" "$runs" "$flows" "${CALLS_FRAMES:-}" <<'PY'
import statistics, sys
rates_file, calls_file, secs, runs, flows, calls_frames = sys.argv[1:]
names = {
  "ring": "reflector (packet rings, no pipeline)",
  "plain": "plain reflector (recvmmsg/sendmmsg)",
  "zemtad": "zemtad, one flow each way",
  "zemtad-spread": f"zemtad, {int(flows):,} flows, random destinations",
  "peer": "peer (userspace bridge), one flow each way",
  "peer-spread": f"peer (userspace bridge), {int(flows):,} flows, random destinations",
}
rates, loads = {}, {}
for line in open(rates_file):
    k, v, l = line.split()
    rates.setdefault(k, []).append(float(v))
    loads.setdefault(k, []).append(l)
print(f"{runs} interleaved rounds of {secs} s each; frames/s as median (min to max), "
      "load average at the start of each measurement.\n")
print("| switch | frames/s median | min to max | load |")
print("|---|---|---|---|")
med = {}
for k, label in names.items():
    v = rates.get(k, [0])
    med[k] = statistics.median(v)
    print(f"| {label} | {med[k]:,.0f} | {min(v):,.0f} to {max(v):,.0f} | {' '.join(loads.get(k, []))} |")
def ratio(a, b): return med[a] / med[b] if med[b] else float("nan")
print(f"\nOne flow each way: zemtad {ratio('zemtad', 'peer'):.2f}x the peer (goal 2x), "
      f"{ratio('zemtad', 'ring'):.2f}x the ring reflector (goal 0.8x); "
      f"ring reflector {ratio('ring', 'plain'):.2f}x the plain one.")
print(f"{int(flows):,} flows, random destinations: zemtad {ratio('zemtad-spread', 'peer-spread'):.2f}x "
      f"the peer (goal 4x), {ratio('zemtad-spread', 'zemtad'):.2f}x its own one-flow rate (goal 0.8x).\n")
calls = [l.rstrip("\n").split("|") for l in open(calls_file)]
def nums(s): return [float(x) for x in s.split()]
print(f"| zemtad | 20 x quessa list (s) | calvost 50, {int(flows):,} flows (s) | flow adds a second, one client | load | frames/s zemtad sent meanwhile |")
print("|---|---|---|---|---|---|")
m = {}
for mode, q, c, a, l, rate in calls:
    m[mode] = (statistics.median(nums(q)), statistics.median(nums(c)), statistics.median(nums(a)))
    print(f"| {mode} | {m[mode][0]:.3f} ({', '.join(f'{x:.3f}' for x in nums(q))}) "
          f"| {m[mode][1]:.2f} ({', '.join(f'{x:.2f}' for x in nums(c))}) "
          f"| {m[mode][2]:,.0f} ({', '.join(f'{x:,.0f}' for x in nums(a))}) | {l.strip()} | {rate} |")
idle = m["idle, generator and counter busy on the spare pair"]
quiet = m["idle, nothing else running"]
busy = m["forwarding at full rate"]
print(f"\nWhile forwarding ({'one destination' if calls_frames == 'one' else 'random destinations'}), against idle with the same load on the clients' core: "
      f"quessa list {busy[0] / idle[0]:.2f}x, calvost {busy[1] / idle[1]:.2f}x (goal 1.2x each), "
      f"flow adds {busy[2] / idle[2]:.2f}x the idle rate (goal 0.8x); against "
      f"idle with nothing else running: {busy[0] / quiet[0]:.2f}x, {busy[1] / quiet[1]:.2f}x and "
      f"{busy[2] / quiet[2]:.2f}x.")
PY
