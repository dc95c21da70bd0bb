#!/usr/bin/env bash
# A two-host lab: hosts h1 and h2, each in a network namespace of its own,
# cabled by veth pairs to ports 1 and 2 of a zemtad running in a third
# namespace, then a ping between them, bridged or routed; or, with vxlan, h1
# on an access port of a VXLAN overlay whose far end is h2's Linux vxlan
# device (VNID 100, UDP port 4789), h2 being on port 2 as the underlay.
#   examples/lab.sh [bridged|routed|vxlan] [--keep]     (as root, from the tree)
# --keep leaves the lab up until Enter (zemtad on a socket of this run's
# own, /tmp/zemta-lab-PID.sock, so that several labs may run at once).
#   examples/lab.sh cfm [--keep]     a MEP against Open vSwitch's CFM (lab-cfm.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = cfm ] && exec examples/lab-cfm.sh "${@:2}"
mode=${1:-bridged}
keep=${2:-}
case $mode in bridged|routed|vxlan) ;; *) echo "usage: $0 [bridged|routed|vxlan] [--keep]" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "lab.sh: needs root (network namespaces)" >&2; exit 1; }
bin=${ZEMTA_BIN:-build/bin}
[ -x "$bin/zemtad" ] || ./scripts/build.sh
tag=zl$$
sw=$tag-sw h1=$tag-h1 h2=$tag-h2
sock=/tmp/zemta-lab-$$.sock
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  for ns in $sw $h1 $h2; do ip netns del "$ns" 2>/dev/null || true; done
  rm -f "$sock"
}
trap cleanup EXIT
for ns in $sw $h1 $h2; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
for i in 1 2; do
  host=$([ $i = 1 ] && echo $h1 || echo $h2)
  ip link add zv$i netns $sw type veth peer name eth0 netns "$host"
  ip -n "$host" link set eth0 address 02:00:00:00:0$i:0$i
  ip -n $sw link set zv$i up
  # The host's bursts of segments cut into frames before the veth, which
  # zemtad's ports take one by one (zemta-pipeline(7), PORTS).
  ip -n "$host" link set eth0 gso_max_segs 1 up
done
if [ "$mode" = bridged ]; then
  ip -n $h1 addr add 10.0.0.1/24 dev eth0
  ip -n $h2 addr add 10.0.0.2/24 dev eth0
  target=10.0.0.2
elif [ "$mode" = vxlan ]; then
  # The overlay is 50 bytes below the underlay's 1500 (zemta-pipeline(7)).
  ip -n $h1 link set eth0 mtu 1450
  ip -n $h1 addr add 10.0.0.1/24 dev eth0
  ip -n $h2 addr add 192.0.2.2/24 dev eth0
  # zemtad answers no ARP for its endpoint address: its next hop's MAC.
  ip -n $h2 neigh add 192.0.2.1 lladdr 02:00:00:00:00:fe dev eth0 nud permanent
  ip -n $h2 link add vx0 type vxlan id 100 local 192.0.2.2 remote 192.0.2.1 dstport 4789 dev eth0
  ip -n $h2 link set vx0 address 02:00:00:00:0a:02 mtu 1450 up
  ip -n $h2 addr add 10.0.0.2/24 dev vx0
  target=10.0.0.2
else
  ip -n $h1 addr add 10.0.1.1/24 dev eth0
  ip -n $h2 addr add 10.0.2.1/24 dev eth0
  for i in 1 2; do
    host=$([ $i = 1 ] && echo $h1 || echo $h2)
    ip -n "$host" route add default via 10.0.$i.254
    ip -n "$host" neigh add 10.0.$i.254 lladdr 02:00:00:00:00:fe dev eth0 nud permanent
  done
  target=10.0.2.1
fi
ip netns exec $sw "$bin/zemtad" --socket "$sock" --state examples/lab-$mode.json &
pid=$!
# Up once its socket answers; a server that exits or never answers ends the
# lab here, with its own message above this one.
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  ZEMTA_SOCKET=$sock "$bin/calvost" --list >/dev/null 2>&1 && break
  sleep 0.1
done
if ! ZEMTA_SOCKET=$sock "$bin/calvost" --list >/dev/null 2>&1; then
  if kill -0 "$pid" 2>/dev/null; then
    echo "lab.sh: zemtad does not answer on $sock after 5 seconds" >&2
  else
    status=0
    wait "$pid" || status=$?
    pid=
    echo "lab.sh: zemtad did not start (exit status $status); its messages are above" >&2
  fi
  exit 1
fi
echo "== ping from h1 to $target through zemtad ($mode)"
ip netns exec $h1 ping -c 3 -i 0.2 -W 2 $target
if [ "$mode" = vxlan ]; then
  echo "== and back, from h2's vxlan device, 1600 bytes (fragmented by the host)"
  ip netns exec $h2 ping -c 3 -i 0.2 -W 2 -s 1600 10.0.0.1
  echo "== the tunnel ports"
  ZEMTA_SOCKET=$sock "$bin/zemta" tunnel port show
fi
echo "== the flows that carried it"
ZEMTA_SOCKET=$sock "$bin/calvost"
if [ "$mode" = bridged ]; then
  echo "== what the bridge learned, and its counters"
  ZEMTA_SOCKET=$sock "$bin/zemta" flow show learned
  ZEMTA_SOCKET=$sock "$bin/zemta" vlan show 100
fi
if [ "$keep" = --keep ]; then
  echo "lab up: ip netns exec $h1 ping $target; ZEMTA_SOCKET=$sock $bin/calvost. Enter ends it."
  read -r _
fi
