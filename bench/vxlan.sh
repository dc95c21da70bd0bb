#!/usr/bin/env bash
# VXLAN through zemtad against its plain L2 forwarding on the same frames,
# and against Open vSwitch's userspace VXLAN, side by side in one run.
# A generator in one namespace sends through the switch (two veth pairs) to
# a counter in another; the destinations of the frames cycle over 100,000
# MACs (bench/flowgen.h's), each of which a flow in table 50 (or the peer's
# table) matches, drawn at random:
#   plain   zemtad: tables 0, 10, 50 (VLAN 1 and destination MAC) to port 2
#   encap   zemtad: port 1 is an access port (VLAN 1) of tenant 1; table 50
#           matches tenant and MAC and outputs to the endpoint on port 2
#   decap   zemtad: VXLAN frames (VNID 100) in at port 1, the same MACs
#           inside; table 50 outputs to the access port on port 2 (VLAN 1)
#   peer    Open vSwitch, netdev datapath, its native vxlan tunnel port, the
#           same MACs as flows: encapsulating, then decapsulating
# Each for SECONDS (default 10), RUNS times (default 3); frames/s as median,
# min and max; the switch on core 0, generator and counter on core 1.
# Prints a Markdown section for bench/RESULTS.md with the load average beside
# every figure.
#   bench/vxlan.sh [SECONDS [RUNS]]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
runs=${2:-3}
macs=${MACS:-100000}
bin=${ZEMTA_BIN:-build/bin}
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || { echo "vxlan.sh: needs root (network namespaces)" >&2; exit 1; }
command -v ovs-vswitchd >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq openvswitch-switch >/dev/null; }
. bench/lib.sh
tag=zx$$
sw=$tag-sw gen=$tag-gen snk=$tag-snk
work=$(mktemp -d /tmp/zemta-vxlan-XXXXXX)
trap 'cleanup_namespaces; rm -rf "$work"' EXIT
make_namespaces $sw $gen $snk
veth_pair $sw s1 $gen eth0
veth_pair $sw s2 $snk eth0
load() { cut -d' ' -f1 /proc/loadavg; }

sw_mac=02:00:00:00:00:fe peer_mac=02:00:00:00:02:02
# The frames of each mode; the generator patches the destinations in.
plain="dst=02:00:00:00:00:00 src=02:00:00:99:99:99 vlan=1 len=64 vary=dst:$macs"
tunnelled="dst=$sw_mac src=$peer_mac ipsrc=192.0.2.2 ipdst=192.0.2.1 sport=50000 vni=100 \
idst=02:00:00:00:00:00 isrc=02:00:00:99:99:99 ilen=64 vary=idst:$macs"

# measure NAME FRAMES: RUNS times, FRAMES offered on the generator's eth0 for
# $secs seconds, counted on the counter's; "NAME|rates|loads" into $work/rates.
measure() {
  local name=$1 frames=$2 rates="" loads="" cap gpid got
  for _ in $(seq "$runs"); do
    loads="$loads $(load)"
    ip netns exec $snk taskset -c 1 "$bin/zemta_frames" capture eth0 $((secs + 2)) >"$work/cap" &
    cap=$!
    sleep 1
    ip netns exec $gen taskset -c 1 timeout $((secs + 5)) "$bin/zemta_frames" send eth0 4000000000 \
      $frames >"$work/sent" 2>&1 &
    gpid=$!
    sleep "$secs"
    kill $gpid 2>/dev/null || true
    wait $gpid 2>/dev/null || true
    wait $cap
    got=$(sed -n 's/^frames \([0-9]*\).*/\1/p' "$work/cap")
    rates="$rates $(( ${got:-0} / secs ))"
  done
  echo "$name|$rates|$loads" >>"$work/rates"
}

# State files: the ports, the tunnel tables of a mode and its 100,000 flows.
state() {
  python3 - "$1" "$macs" "$sw_mac" "$peer_mac" >"$work/state.json" <<'PY'
import json, sys
mode, n, sw_mac, peer_mac = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
macs = [f"02:10:{i >> 24 & 255:02x}:{i >> 16 & 255:02x}:{i >> 8 & 255:02x}:{i & 255:02x}" for i in range(n)]
s = {"ports": [{"port": 1, "interface": "s1"}, {"port": 2, "interface": "s2"}]}
if mode == "plain":
    s["groups"] = [{"type": "l2Interface", "vlan": 1, "port": 2, "buckets": [{"index": 0}]}]
    s["flows"] = [{"table": 0, "inPort": 1, "gotoTable": 10},
                  {"table": 10, "vlanId": "0x1001", "gotoTable": 50}] + \
        [{"table": 50, "vlanId": "0x1001", "destMac": m, "group": "0x00010002"} for m in macs]
else:
    encap = mode == "encap"
    underlay, overlay = (2, 1) if encap else (1, 2)
    access, endpoint = f"0x2000{overlay}", "0x10001"
    s["tunnels"] = {
        "nextHops": [{"id": 1, "srcMac": sw_mac, "dstMac": peer_mac, "port": underlay}],
        "tenants": [{"id": 1, "vnid": 100}],
        "ports": [{"type": "access", "index": overlay, "port": overlay, "vlan": 1, "tenants": [1]},
                  {"type": "endpoint", "index": 1, "localIp": "192.0.2.1", "remoteIp": "192.0.2.2",
                   "nextHop": 1, "useEntropy": True, "tenants": [1]}]}
    out = endpoint if encap else access
    s["flows"] = [{"table": 0, "inPort": access if encap else endpoint, "gotoTable": 50}] + \
        [{"table": 50, "tunnelId": 1, "destMac": m, "actions": [{"type": "output", "port": out}]}
         for m in macs]
json.dump(s, sys.stdout)
PY
}

# zemtad on core 0 with a mode's state, measured, stopped.
zemtad_mode() {
  local mode=$1 name=$2 frames=$3 sock=$work/zemtad.sock p
  state "$mode"
  ip netns exec $sw taskset -c 0 "$bin/zemtad" --socket "$sock" --state "$work/state.json" \
    2>"$work/zemtad-$mode.log" &
  p=$!
  for _ in $(seq 300); do [ -S "$sock" ] && break; sleep 0.1; done
  measure "$name" "$frames"
  ZEMTA_SOCKET=$sock "$bin/zemta" tunnel port show >"$work/ports-$mode" 2>&1 || true
  kill $p 2>/dev/null || true
  wait $p 2>/dev/null || true
}
zemtad_mode plain "zemtad, plain L2, $macs MACs" "$plain"
zemtad_mode encap "zemtad, VXLAN encapsulation, $macs MACs" "$plain"
zemtad_mode decap "zemtad, VXLAN decapsulation, $macs MACs" "$tunnelled"

# Peer: Open vSwitch's userspace datapath, its daemons in the switch's
# namespace. br-int bridges the tenant with the vxlan port, br-phy carries
# the underlay and owns the endpoint address (its native tunnelling pushes
# and pops the headers in the datapath).
export OVS_RUNDIR=$work OVS_DBDIR=$work OVS_LOGDIR=$work
ovsdb-tool create "$work/conf.db" /usr/share/openvswitch/vswitch.ovsschema
ip netns exec $sw ovsdb-server "$work/conf.db" --remote="punix:$work/db.sock" \
  --unixctl="$work/ovsdb-server.ctl" --log-file="$work/ovsdb-server.log" </dev/null &>/dev/null &
pids+=($!)
for _ in $(seq 250); do [ -S "$work/db.sock" ] && break; sleep 0.02; done
vsctl="ovs-vsctl --db=unix:$work/db.sock --timeout=60"
appctl="ovs-appctl --target=$work/ovs-vswitchd.ctl"
$vsctl --no-wait init
ip netns exec $sw taskset -c 0 ovs-vswitchd "unix:$work/db.sock" --unixctl="$work/ovs-vswitchd.ctl" \
  --log-file="$work/ovs-vswitchd.log" </dev/null &>/dev/null &
pids+=($!)
# peer_mode UNDERLAY OVERLAY FLOWS-DIRECTION: the bridges wired for one direction.
peer_mode() {
  local underlay=$1 overlay=$2 dir=$3
  $vsctl --if-exists del-br br-int -- --if-exists del-br br-phy
  $vsctl add-br br-phy -- set bridge br-phy datapath_type=netdev other-config:hwaddr=$sw_mac \
    -- add-port br-phy "$underlay"
  $vsctl add-br br-int -- set bridge br-int datapath_type=netdev -- add-port br-int "$overlay" \
    -- add-port br-int vx0 -- set interface vx0 type=vxlan options:remote_ip=192.0.2.2 \
       options:local_ip=192.0.2.1 options:key=100 options:dst_port=4789
  ip -n $sw addr add 192.0.2.1/24 dev br-phy
  ip -n $sw link set br-phy up
  $appctl tnl/neigh/set br-phy 192.0.2.2 $peer_mac >/dev/null
  ovs-ofctl del-flows br-int
  python3 - "$macs" "$dir" "$overlay" >"$work/flows" <<'PY'
import sys
n, d, overlay = int(sys.argv[1]), sys.argv[2], sys.argv[3]
for i in range(n):
    m = f"02:10:{i >> 24 & 255:02x}:{i >> 16 & 255:02x}:{i >> 8 & 255:02x}:{i & 255:02x}"
    if d == "encap":
        print(f"in_port={overlay},dl_vlan=1,dl_dst={m},actions=strip_vlan,output:vx0")
    else:
        print(f"in_port=vx0,dl_dst={m},actions=mod_vlan_vid:1,output:{overlay}")
PY
  ovs-ofctl add-flows br-int "$work/flows"
  sleep 1
}
peer_mode s2 s1 encap
measure "peer (userspace VXLAN), encapsulation, $macs MACs" "$plain"
peer_mode s1 s2 decap
measure "peer (userspace VXLAN), decapsulation, $macs MACs" "$tunnelled"

# The report: medians, min and max, and the ratios the goals name.
python3 - "$work/rates" "$secs" "$runs" <<'PY'
import statistics, sys
rates_file, secs, runs = sys.argv[1:]
rows = [l.rstrip("\n").split("|") for l in open(rates_file)]
med = {}
print(f"{runs} runs of {secs} s each; frames/s as median (min to max), load average at the start of each run.\n")
print("| switch | frames/s median | min to max | load |")
print("|---|---|---|---|")
for name, r, l in rows:
    v = [float(x) for x in r.split()]
    med[name] = statistics.median(v)
    print(f"| {name} | {med[name]:,.0f} | {min(v):,.0f} to {max(v):,.0f} | {l.strip()} |")
def find(word): return next(v for k, v in med.items() if word in k)
plain = find("plain L2")
for what in ("encapsulation", "decapsulation"):
    z, p = find("zemtad, VXLAN " + what), find("peer (userspace VXLAN), " + what)
    print(f"\nVXLAN {what}: {z / plain:.2f}x zemtad's plain L2 (goal 0.8x), "
          f"{(z / p) if p else float('inf'):.2f}x the peer (goal 2x).", end="")
print()
PY
