#!/usr/bin/env bash
# Many switches on one machine: N zemtad, each in a network namespace of its
# own with two ports bound to veths, wired in a chain between two hosts
# (ha - s1 - s2 - ... - sN - hb), each switch passing frames from one port
# to the other by two flows. Then the same chain with N Open vSwitch
# instances (ovsdb-server + ovs-vswitchd per namespace, a userspace bridge
# with the same two flows) on the same veths, in the same run.
#   bench/scale.sh N [--ring-slots SLOTS] [--idle SECONDS] [--only zemta|ovs]
# As root. Measures for each: start to ready (every switch launched until
# every one is ready: zemta health, or the bridge configured with its flows),
# resident memory per switch (VmRSS, and PSS which shares the libraries out;
# for the peer both of its processes), CPU while idle (all switches, over
# --idle seconds after a pause) and a ping from ha to hb across the chain.
# --ring-slots is zemtad's (default: the lab size, 128; 2048 is its default
# for speed). BIN_DIR: zemtad and zemta (default build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 N [--ring-slots SLOTS] [--idle SECONDS] [--only zemta|ovs]" >&2; exit 2; }
[ $# -ge 1 ] || usage
n=$1
shift
[[ $n =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] || usage
slots=128 idle=10 only=
while [ $# -gt 0 ]; do
  case $1 in
    --ring-slots) slots=$2; shift ;;
    --idle) idle=$2; shift ;;
    --only) only=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "scale.sh: needs root (network namespaces)" >&2; exit 1; }
bin=${BIN_DIR:-build/bin}
[ -x "$bin/zemtad" ] || ./scripts/build.sh
if [ "$only" != zemta ] && ! command -v ovs-vswitchd >/dev/null; then
  echo "scale.sh: no ovs-vswitchd (scripts/deps.sh scale), or --only zemta" >&2
  exit 1
fi

tag=zs$$
work=$(mktemp -d /tmp/zemta-scale-XXXXXX)
pids=()
stopAll() {
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
}
cleanup() {
  trap - EXIT INT TERM
  stopAll
  { for i in $(seq "$n"); do echo "netns del $tag-s$i"; done
    echo "netns del $tag-ha"; echo "netns del $tag-hb"; } | ip -force -batch - 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
now() { date +%s.%N; }
# Not for daemons started with &: the function's subshell would be their
# parent, and $! its pid.
inNs() { local ns=$1; shift; nsenter --net="/run/netns/$ns" "$@"; }

echo "scale: $n switches in a chain, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "scale: wiring $n namespaces and $((n + 1)) veth pairs"
{ for i in $(seq "$n"); do echo "netns add $tag-s$i"; done
  echo "netns add $tag-ha"; echo "netns add $tag-hb"; } | ip -batch -
for ns in $(seq -f "$tag-s%g" "$n") $tag-ha $tag-hb; do
  # No IPv6 chatter: it would cross the chain and count as idle work.
  inNs "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
{ echo "link add eth0 netns $tag-ha type veth peer name eth1 netns $tag-s1"
  for i in $(seq $((n - 1))); do echo "link add eth2 netns $tag-s$i type veth peer name eth1 netns $tag-s$((i + 1))"; done
  echo "link add eth2 netns $tag-s$n type veth peer name eth0 netns $tag-hb"; } | ip -batch -
for i in $(seq "$n"); do
  ip -n "$tag-s$i" link set eth1 up
  ip -n "$tag-s$i" link set eth2 up
done
ip -n "$tag-ha" addr add 10.77.0.1/24 dev eth0
ip -n "$tag-hb" addr add 10.77.0.2/24 dev eth0
ip -n "$tag-ha" link set eth0 up
ip -n "$tag-hb" link set eth0 up

# ticks of CPU (user + system) of the pids given.
ticks() { for p in "$@"; do cut -d' ' -f14,15 "/proc/$p/stat"; done | awk '{t += $1 + $2} END {print t + 0}'; }
# Mean of a /proc field (kB) over the pids: ticks FILE FIELD PIDS...
meanKb() {
  local file=$1 field=$2
  shift 2
  for p in "$@"; do awk -v f="$field:" '$1 == f {print $2}' "/proc/$p/$file"; done | awk '{t += $1; c++} END {printf "%.0f", t / c}'
}
# Measures what runs in pids[] (groups of `per` processes make one switch):
# prints "ready memory idle ping" fields as a table row.
measure() {
  local name=$1 ready=$2 per=$3
  local rss pss rssAnon rssFile rssShmem t0 t1 cpu ping
  rss=$(meanKb status VmRSS "${pids[@]}")
  rssAnon=$(meanKb status RssAnon "${pids[@]}")
  rssFile=$(meanKb status RssFile "${pids[@]}")
  rssShmem=$(meanKb status RssShmem "${pids[@]}")
  pss=$(meanKb smaps_rollup Pss "${pids[@]}")
  if ping=$(inNs "$tag-ha" ping -c 5 -i 0.2 -W 5 -q 10.77.0.2 2>&1); then
    ping="ok, rtt $(echo "$ping" | sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p') ms avg"
  else
    ping="FAILED: $(echo "$ping" | tail -n 2 | tr '\n' ' ')"
  fi
  sleep 2
  t0=$(ticks "${pids[@]}")
  sleep "$idle"
  t1=$(ticks "${pids[@]}")
  cpu=$(awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="$idle" 'BEGIN {printf "%.2f", 100 * d / hz / s}')
  printf '| %s | %d | %.2f s | %.1f MB (anon %.1f, file %.1f, shmem %.1f) | %.1f MB | %s%% of a core (%d ticks in %s s) | %s |\n' \
    "$name" "$n" "$ready" "$(echo "$rss * $per / 1024" | bc -l)" "$(echo "$rssAnon * $per / 1024" | bc -l)" \
    "$(echo "$rssFile * $per / 1024" | bc -l)" "$(echo "$rssShmem * $per / 1024" | bc -l)" \
    "$(echo "$pss * $per / 1024" | bc -l)" "$cpu" $((t1 - t0)) "$idle" "$ping" | tee -a "$work/rows"
}

cat >"$work/chain.json" <<'STATE'
{"ports": [{"port": 1, "interface": "eth1"}, {"port": 2, "interface": "eth2"}],
 "flows": [{"table": 0, "inPort": 1, "actions": [{"type": "output", "port": 2}]},
           {"table": 0, "inPort": 2, "actions": [{"type": "output", "port": 1}]}]}
STATE

if [ "$only" != ovs ]; then
  echo "scale: zemtad --ring-slots $slots"
  t0=$(now)
  for i in $(seq "$n"); do
    nsenter --net="/run/netns/$tag-s$i" "$bin/zemtad" --socket "$work/s$i.sock" --state "$work/chain.json" \
      --ring-slots "$slots" 2>"$work/s$i.log" &
    pids+=($!)
  done
  for i in $(seq "$n"); do
    "$bin/zemta" --socket "$work/s$i.sock" health --wait 120 >/dev/null ||
      { cat "$work/s$i.log" >&2; exit 1; }
  done
  ready=$(echo "$(now) - $t0" | bc -l)
  measure "zemtad (--ring-slots $slots)" "$ready" 1
  stopAll
fi

if [ "$only" != zemta ]; then
  ovsVersion=$(ovs-vswitchd --version | head -n 1 | awk '{print $NF}')
  echo "scale: Open vSwitch $ovsVersion, userspace (netdev) bridges"
  for i in $(seq "$n"); do
    mkdir -p "$work/ovs$i"
    ovsdb-tool create "$work/ovs$i/conf.db" /usr/share/openvswitch/vswitch.ovsschema
  done
  t0=$(now)
  for i in $(seq "$n"); do
    w=$work/ovs$i
    OVS_RUNDIR=$w ovsdb-server "$w/conf.db" --remote="punix:$w/db.sock" --unixctl="$w/ovsdb.ctl" \
      --log-file="$w/ovsdb.log" </dev/null &>/dev/null &
    pids+=($!)
    OVS_RUNDIR=$w nsenter --net="/run/netns/$tag-s$i" ovs-vswitchd "unix:$w/db.sock" --unixctl="$w/vswitchd.ctl" \
      --log-file="$w/vswitchd.log" </dev/null &>/dev/null &
    pids+=($!)
  done
  for i in $(seq "$n"); do
    w=$work/ovs$i
    for _ in $(seq 500); do [ -S "$w/db.sock" ] && break; sleep 0.02; done
    # Waits (no --no-wait) until ovs-vswitchd has applied it.
    OVS_RUNDIR=$w ovs-vsctl --db="unix:$w/db.sock" --timeout=120 -- --may-exist add-br br0 \
      -- set bridge br0 datapath_type=netdev fail-mode=secure \
      -- add-port br0 eth1 -- set interface eth1 ofport_request=1 \
      -- add-port br0 eth2 -- set interface eth2 ofport_request=2
    printf 'in_port=1,actions=output:2\nin_port=2,actions=output:1\n' |
      OVS_RUNDIR=$w ovs-ofctl add-flows br0 -
  done
  ready=$(echo "$(now) - $t0" | bc -l)
  measure "Open vSwitch $ovsVersion (ovsdb-server + ovs-vswitchd)" "$ready" 2
  stopAll
fi

echo
echo "| switches | N | start to ready | RSS per switch | PSS per switch | CPU while idle | ping ha -> hb |"
echo "|---|---|---|---|---|---|---|"
cat "$work/rows"
