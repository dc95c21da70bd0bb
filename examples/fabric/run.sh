#!/usr/bin/env bash
# The fabric of fabric.clab.yml on one machine, without containers: each
# switch and each host in a network namespace of its own, one zemtad per
# switch with the same state file, and veth pairs named as the topology
# names the links. The switches start before their links exist and bind
# them as they come, as in a lab engine. Then every host pings every other
# host, and both spines must have carried some of it.
#   examples/fabric/run.sh [--keep]     (as root, from the tree)
# Exit status: 0 when every ping passed and both spines routed, 1 when
# not, 77 without root. Everything it made goes, also when interrupted;
# --keep leaves the fabric up until Enter.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${ZEMTA_BIN:-$here/../../build/bin}
keep=${1:-}
if [ "$(id -u)" -ne 0 ]; then
  echo "fabric: skipped: needs root (network namespaces, veth pairs)"
  exit 77
fi
for p in zemtad zemta; do
  [ -x "$bin/$p" ] || { echo "fabric: no $bin/$p (build first, or set ZEMTA_BIN)" >&2; exit 1; }
done

# The topology comes from fabric.clab.yml itself: its nodes, its links
# ("node:interface,node:interface") and each host's exec commands.
topo=$here/fabric.clab.yml
# Switches mount a state file; hosts run commands.
nodesWith() { awk -v text="$1" '/^    [a-z0-9]+:/ {n = $1} index($0, text) {sub(":", "", n); print n}' "$topo"; }
switches=$(nodesWith /etc/zemta/state.json | tr '\n' ' ')
hosts=$(nodesWith exec: | tr '\n' ' ')
links=$(sed -n 's/^ *- endpoints: \["\([^"]*\)", "\([^"]*\)"\]/\1,\2/p' "$topo")
hostCommands() {
  awk -v want="$1:" '/^    [a-z0-9]+:/ {n = $1} n == want && /^        - ip / {sub(/^        - /, ""); print}' "$topo"
}
hostIp() { hostCommands "$1" | sed -n 's|^ip addr add \([0-9.]*\)/.*|\1|p'; }
if [ "$switches" != "spine1 spine2 leaf1 leaf2 " ] || [ "$hosts" != "h1 h2 h3 h4 " ] ||
   [ "$(echo "$links" | wc -l)" -ne 8 ]; then
  echo "fabric: cannot read the topology from $topo" >&2
  exit 1
fi

tag=zf$$
dir=$(mktemp -d /tmp/zemta-fabric-XXXXXX)
declare -A pid=()
cleanup() {
  trap - EXIT INT TERM
  for s in "${!pid[@]}"; do kill "${pid[$s]}" 2>/dev/null || true; done
  for s in "${!pid[@]}"; do wait "${pid[$s]}" 2>/dev/null || true; done
  for n in $switches $hosts; do ip netns del "$tag-$n" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'echo "fabric: interrupted" >&2; exit 130' INT TERM
ns() { echo "$tag-$1"; }
zemtaOn() { local s=$1; shift; ip netns exec "$(ns "$s")" env ZEMTA_SOCKET="$dir/$s.sock" "$bin/zemta" "$@"; }

for n in $switches $hosts; do
  ip netns add "$(ns "$n")"
  ip netns exec "$(ns "$n")" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$(ns "$n")" link set lo up
done

echo "== the switches start before their links exist"
for s in $switches; do
  ip netns exec "$(ns "$s")" "$bin/zemtad" --socket "$dir/$s.sock" --state "$here/$s.json" 2>"$dir/$s.log" &
  pid[$s]=$!
done
failed=0
for s in $switches; do
  for _ in $(seq 100); do [ -S "$dir/$s.sock" ] && break; sleep 0.05; done
  if out=$(zemtaOn "$s" health 2>&1); then
    echo "fabric: $s is ready without its links: $out" >&2
    failed=$((failed + 1))
  else
    echo "$s: ${out#zemta: health: }"
  fi
done

echo "== the links come, named as in the topology"
for l in $links; do
  a=${l%,*} b=${l#*,}
  ip link add "${a#*:}" netns "$(ns "${a%:*}")" type veth peer name "${b#*:}" netns "$(ns "${b%:*}")"
  ip -n "$(ns "${a%:*}")" link set "${a#*:}" up
  ip -n "$(ns "${b%:*}")" link set "${b#*:}" up
done
for h in $hosts; do
  while read -r cmd; do
    # shellcheck disable=SC2086 # the command's words
    ip -n "$(ns "$h")" ${cmd#ip }
  done < <(hostCommands "$h")
done
for s in $switches; do
  # As containerlab sets it: the node's number of links.
  n=$(echo "$links" | tr ',' '\n' | grep -c "^$s:")
  if out=$(ip netns exec "$(ns "$s")" env CLAB_INTFS="$n" ZEMTA_SOCKET="$dir/$s.sock" \
             "$bin/zemta" health --wait 10 2>&1); then
    echo "$s: $out"
  else
    echo "$s: $out" >&2
    failed=$((failed + 1))
  fi
done

# Ready means bound; the links' coming up follows within a moment.
for s in $switches; do
  for _ in $(seq 100); do zemtaOn "$s" port show | grep -q ': down ' || break; sleep 0.05; done
done

echo "== every host pings every other host"
for a in $hosts; do
  for b in $hosts; do
    [ "$a" = "$b" ] && continue
    to=$(hostIp "$b")
    # A second try: on a loaded machine the first frames of a path can be
    # late (its neighbours are learnt then), which is not a fault of the fabric.
    if ip netns exec "$(ns "$a")" ping -c 2 -i 0.2 -W 2 -q "$to" >/dev/null ||
       ip netns exec "$(ns "$a")" ping -c 3 -i 0.2 -W 3 -q "$to" >/dev/null; then
      echo "$a -> $b ($to): ok"
    else
      echo "$a -> $b ($to): FAILED"
      failed=$((failed + 1))
    fi
  done
done

echo "== what each spine routed (ECMP spreads the leaves' traffic over both)"
for s in spine1 spine2; do
  ports=$(zemtaOn "$s" port show)
  routed=$(echo "$ports" | sed -n 's/.*tx \([0-9]*\) packets.*/\1/p' | awk '{t += $1} END {print t + 0}')
  echo "$s: $routed frames routed"
  echo "$ports" | sed 's/^/  /'
  if [ "$routed" -eq 0 ]; then
    echo "fabric: $s carried nothing" >&2
    failed=$((failed + 1))
  fi
done

if [ "$keep" = --keep ]; then
  echo "fabric up: ip netns exec $(ns h1) ping $(hostIp h4); ZEMTA_SOCKET=$dir/leaf1.sock zemta flow stats. Enter ends it."
  read -r _
fi
if [ $failed -ne 0 ]; then
  for s in $switches; do echo "== $s log" >&2; cat "$dir/$s.log" >&2; done
  echo "fabric: $failed checks failed" >&2
  exit 1
fi
echo "fabric: all passed"
