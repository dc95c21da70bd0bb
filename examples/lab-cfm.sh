#!/usr/bin/env bash
# The CFM lab: MEP 1 of a zemtad in one network namespace against Open
# vSwitch's CFM (MPID 20) on the far end of a veth, in another namespace and
# run privately (examples/ovs-private.sh). Shows what each side sees, and
# exits 0 only if each sees the other.
#   examples/lab.sh cfm [--keep]     (as root, from the tree)
set -euo pipefail
cd "$(dirname "$0")/.."
keep=${1:-}
[ "$(id -u)" -eq 0 ] || { echo "lab.sh cfm: needs root (network namespaces)" >&2; exit 1; }
bin=${ZEMTA_BIN:-build/bin}
[ -x "$bin/zemtad" ] || ./scripts/build.sh
tag=zc$$
sw=$tag-sw ovs=$tag-ovs
sock=/tmp/zemta-lab-cfm.sock
dir=$(mktemp -d /tmp/zemta-lab-ovs.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  examples/ovs-private.sh stop "$dir" || true
  for ns in $sw $ovs; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
for ns in $sw $ovs; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
ip link add zc1 netns $sw type veth peer name ovs1 netns $ovs
ip -n $sw link set zc1 up
ip -n $ovs link set ovs1 up
examples/ovs-private.sh start "$dir" $ovs
vsctl() { examples/ovs-private.sh vsctl "$dir" "$@"; }
vsctl add-br br0 -- set bridge br0 datapath_type=netdev
vsctl add-port br0 ovs1 -- set Interface ovs1 cfm_mpid=20 other_config:cfm_interval=100
ip netns exec $sw "$bin/zemtad" --socket $sock --state examples/lab-cfm.json &
pid=$!
for _ in $(seq 50); do [ -S $sock ] && break; sleep 0.1; done
# 3.5 intervals for each side to hear the other, and a little more.
sleep 1.5
echo "== Open vSwitch: ovs-appctl cfm/show"
examples/ovs-private.sh appctl "$dir" cfm/show
echo "== zemtad: zemta oam rmp status"
ZEMTA_SOCKET=$sock "$bin/zemta" oam rmp status
echo "== zemtad: zemta oam mep status"
ZEMTA_SOCKET=$sock "$bin/zemta" oam mep status
remote=$(vsctl get Interface ovs1 cfm_remote_mpids)
fault=$(vsctl get Interface ovs1 cfm_fault)
ours=$(ZEMTA_SOCKET=$sock "$bin/zemta" --json oam rmp status | jq -r '.status.remoteMps[0].state')
if [ "$keep" = --keep ]; then
  echo "lab up: ZEMTA_SOCKET=$sock $bin/zemta oam rmp status; examples/ovs-private.sh appctl $dir cfm/show. Enter ends it."
  read -r _
fi
if [ "$remote" = "[10]" ] && [ "$fault" = false ] && [ "$ours" = up ]; then
  echo "== both sides see each other"
  exit 0
fi
echo "== they do not see each other (Open vSwitch: remote MPIDs $remote, fault $fault; zemtad: $ours)" >&2
exit 1
