#!/usr/bin/env bash
# OAM: two zemtads (A and B), each in a namespace of its own, cabled by veth
# pairs, with a host behind each.
#   protection  A sends host h1's frames (RATE a second) to a liveness port
#               of a 1:1 group (3.33 ms CCMs, hold-off 0); B's end of the
#               working path dies silently (its flow and MEP go in one state
#               change, the link stays up) and A moves the traffic. The
#               outage is the frames h2 did not get, at the known rate.
#               RUNS times: median, min and max.
#   meps        1,000 MEPs on each side (one VLAN each, 100 ms CCMs), each
#               hearing its peer: for SECONDS, how late A's CCMs left (A's
#               own count, p99 and max) and A's CPU share (utime + stime over
#               wall time); then B stops, and how long after each remote
#               MEP's last CCM A declared it lost (goal: 3.5 intervals,
#               350 ms).
# Prints a Markdown section for bench/RESULTS.md with the load average.
# ZEMTAD_ARGS adds options to both zemtads (--forwarding-threads=0, ...).
#   bench/oam.sh [SECONDS [RUNS [RATE]]]      (as root, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
runs=${2:-3}
rate=${3:-20000}
bin=${ZEMTA_BIN:-build/bin}
[ "$(id -u)" -eq 0 ] || { echo "oam.sh: needs root (network namespaces)" >&2; exit 1; }
. bench/lib.sh
tag=zo$$
a=$tag-a b=$tag-b h1=$tag-h1 h2=$tag-h2
work=$(mktemp -d /tmp/zemta-oam-XXXXXX)
trap 'cleanup_namespaces; rm -rf "$work"' EXIT
make_namespaces $a $b $h1 $h2
for ns in $a $b $h1 $h2; do ip -n $ns link set lo up; done
for i in 1 2; do veth_pair $a pa$i $b pb$i; done
veth_pair $a pa3 $h1 eth0
veth_pair $b pb3 $h2 eth0

# state SIDE (a|b) KIND (protection|meps) [WORKING_END (1|0)]
state() {
  python3 - "$@" <<'PY'
import json, sys
side, kind = sys.argv[1], sys.argv[2]
working = len(sys.argv) < 4 or sys.argv[3] == "1"
A = side == "a"
ports = [{"port": p, "interface": f"p{side}{p}"} for p in (1, 2, 3)]
if kind == "meps":
    megs, meps, rmps = [], [], []
    for i in range(1, 1001):
        megs.append({"megIndex": i, "megId": "01 04 62 65 6e 63", "level": 5, "primVid": i, "ccmInterval": 3})
        meps.append({"lmepId": i, "megIndex": i, "mepId": 1 if A else 2, "ifIndex": 1, "direction": 1,
                     "mac": "02:00:00:%02x:%02x:%02x" % (1 if A else 2, i >> 8, i & 255)})
        rmps.append({"rmpId": i, "lmepId": i, "kind": 0, "mepId": 2 if A else 1})
    print(json.dumps({"ports": ports, "oam": {"megs": megs, "meps": meps, "remoteMps": rmps}}))
    sys.exit()
meps = [{"lmepId": 2, "megIndex": 1, "mepId": 2 if A else 12, "ifIndex": 2, "direction": 1,
         "mac": "02:00:00:00:0a:02", "mlpRole": 2, "livenessPortId": 0x30002}]
rmps = [{"rmpId": 2, "lmepId": 2, "kind": 0, "mepId": 12 if A else 2}]
if working:
    meps.append({"lmepId": 1, "megIndex": 1, "mepId": 1 if A else 11, "ifIndex": 1, "direction": 1,
                 "mac": "02:00:00:00:0a:01", "mlpRole": 1, "livenessPortId": 0x30001})
    rmps.append({"rmpId": 1, "lmepId": 1, "kind": 0, "mepId": 11 if A else 1})
oam = {"megs": [{"megIndex": 1, "megId": "01 04 62 65 6e 63", "level": 3, "ccmInterval": 1}],
       "meps": meps, "remoteMps": rmps}
if A:
    oam["mlpGroups"] = [{"mlpIndex": 1, "arch": 0, "holdOffTime": 0, "wtrTime": 1, "revertiveMode": 1,
                         "members": [1, 2]}]
    flows = [{"table": 0, "inPort": 3, "gotoTable": 60},
             {"table": 60, "inPort": 3, "actions": [{"type": "output", "port": 0x30001}]}]
else:
    flows = []
    for p in ((1, 2) if working else (2,)):
        flows += [{"table": 0, "inPort": p, "gotoTable": 60},
                  {"table": 60, "inPort": p, "actions": [{"type": "output", "port": 3}]}]
print(json.dumps({"ports": ports, "flows": flows, "oam": oam}))
PY
}

start() {  # start SIDE STATEFILE
  # shellcheck disable=SC2086
  ip netns exec $tag-$1 "$bin/zemtad" --socket "$work/$1.sock" --state "$2" ${ZEMTAD_ARGS:-} 2>"$work/$1.log" &
  pids+=($!)
  eval "pid_$1=$!"
  for _ in $(seq 100); do [ -S "$work/$1.sock" ] && return; sleep 0.1; done
  echo "oam.sh: zemtad $1 did not start" >&2; cat "$work/$1.log" >&2; exit 1
}
stop() {  # stop SIDE
  local p; eval "p=\$pid_$1"
  kill "$p"; wait "$p" 2>/dev/null || true
  rm -f "$work/$1.sock"
}
za() { ZEMTA_SOCKET=$work/a.sock "$bin/zemta" "$@"; }
zb() { ZEMTA_SOCKET=$work/b.sock "$bin/zemta" "$@"; }
cpu() { awk '{print $14 + $15}' /proc/$1/stat; }
median() { sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s (min %s, max %s)", m, v[1], v[NR]}'; }

echo "## OAM"
echo
echo "bench/oam.sh $secs $runs $rate on $(nproc) cores, $(date -u +%Y-%m-%d); load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# ---- 1:1 protection with 3.33 ms CCMs ----
state a protection >"$work/a.json"
state b protection 1 >"$work/b.json"
state b protection 0 >"$work/b-dead.json"
outages=()
for r in $(seq "$runs"); do
  start b "$work/b.json"
  start a "$work/a.json"
  sleep 1
  total=$((rate * 3))
  ip netns exec $h2 "$bin/zemta_frames" capture eth0 4 dst=02:00:00:00:02:02 >"$work/cap" &
  cap=$!
  sleep 0.5
  ip netns exec $h1 "$bin/zemta_frames" send eth0 $total rate=$rate src=02:00:00:00:01:01 dst=02:00:00:00:02:02 >/dev/null &
  send=$!
  sleep 1
  before="$(za port show 1 | grep -o 'tx [0-9]* packets') / $(za port show 2 | grep -o 'tx [0-9]* packets')"
  zb state load "$work/b-dead.json"
  wait $send
  after="$(za port show 1 | grep -o 'tx [0-9]* packets') / $(za port show 2 | grep -o 'tx [0-9]* packets')"
  echo "  (A's ports 1 / 2 before the failure: $before; at the end: $after)" >&2
  wait $cap
  got=$(sed -n 's/^frames \([0-9]*\).*/\1/p' "$work/cap")
  lost=$((total - got))
  outages+=("$(echo "scale=1; $lost * 1000 / $rate" | bc)")
  echo "- run $r: sent $total at $rate/s, received $got, lost $lost: outage $(echo "scale=1; $lost * 1000 / $rate" | bc) ms (load $(cut -d' ' -f1 /proc/loadavg))"
  stop a
  stop b
done
echo
echo "Protection switch, 3.33 ms CCMs, hold-off 0: outage $(printf '%s\n' "${outages[@]}" | median) ms (goal: <= 50 ms)"
echo

# ---- 1,000 MEPs at 100 ms ----
state a meps >"$work/a.json"
state b meps >"$work/b.json"
start b "$work/b.json"
start a "$work/a.json"
sleep 2
c0=$(cpu $pid_a); t0=$(date +%s.%N)
sleep "$secs"
c1=$(cpu $pid_a); t1=$(date +%s.%N)
share=$(echo "scale=1; ($c1 - $c0) / $(getconf CLK_TCK) * 100 / ($t1 - $t0)" | bc)
za shell show oam >"$work/show" 2>&1 || true
up=$(za --json oam rmp status | jq '[.status.remoteMps[] | select(.state == "up")] | length')
echo "1,000 MEPs, 100 ms CCMs, each hearing its peer ($up of 1000 up) for $secs s:"
echo
echo '```'
cat "$work/show"
echo '```'
echo
echo "- zemtad A's CPU: $share% of a core (goal: <= 15%)"
ZEMTA_SOCKET=$work/a.sock "$bin/zemta" --json monitor oam >"$work/events" &
mon=$!
pids+=($mon)
sleep 0.5
stop b
sleep 2
kill $mon; wait $mon 2>/dev/null || true
za --json oam rmp status >"$work/rmps"
python3 - "$work/events" "$work/rmps" <<'PY'
import json, sys
heard = {r["rmpId"]: r["lastHeardMs"] for r in json.load(open(sys.argv[2]))["status"]["remoteMps"]}
lags = []
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("kind") == "raised" and e.get("defect") == "loc" and heard.get(e["rmpId"]):
        lags.append(e["timeMs"] - heard[e["rmpId"]])
lags.sort()
if not lags:
    print("- losses: none seen"); sys.exit()
p99 = lags[min(len(lags) - 1, int(len(lags) * 0.99))]
print(f"- B stopped: {len(lags)} remote MEPs declared lost, {min(lags)} to {max(lags)} ms after their last CCM "
      f"(p99 {p99} ms; 3.5 intervals = 350 ms)")
PY
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
