#!/usr/bin/env bash
# Measures the peer software switch a user would otherwise pick, Open vSwitch
# with a userspace (netdev) bridge, on the same work as bench/run.sh: flow
# dumps, flow programming, memory per flow and a group dump, with the daemon
# and the client pinned to the same core and to different cores. Writes the
# section "## Peer" of bench/RESULTS.md with the ratios against our figures
# where that file has them, and keeps the rest of the file as it is.
#
#   bench/peer.sh [--quick]      (--quick: 10,000 and 100,000 flows, fewer runs)
#
# Heavy parts wait up to PEER_CALM_WAIT seconds (default 600) for a 1-minute
# load average below 3; the load each part started at goes into the section.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1
export PATH=$PATH:/usr/sbin:/sbin

need() {  # COMMAND PACKAGE
  command -v "$1" >/dev/null && return
  [ -n "${updated:-}" ] || { apt-get update -qq && updated=1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
}
need ovs-vswitchd openvswitch-switch
need hyperfine hyperfine
need python3 python3

work=$(mktemp -d /tmp/zemta-peer-XXXXXX)
export OVS_RUNDIR=$work OVS_DBDIR=$work OVS_LOGDIR=$work
db=0
sw=0
stop_peer() {
  if [ $sw -gt 0 ]; then
    ovs-appctl -t "$work/ovs-vswitchd.ctl" exit >/dev/null 2>&1 || kill $sw 2>/dev/null || true
    wait $sw 2>/dev/null || true
    sw=0
  fi
  if [ $db -gt 0 ]; then
    kill $db 2>/dev/null || true
    wait $db 2>/dev/null || true
    db=0
  fi
}
trap 'stop_peer; rm -rf "$work"' EXIT

sizes="10000 100000 1000000"
runs=5
[ $quick = 1 ] && sizes="10000 100000" && runs=3
largest=${sizes##* }
bridge=peer0
of="ovs-ofctl -O OpenFlow13"  # as text, for hyperfine
ofctl() { ovs-ofctl -O OpenFlow13 "$@"; }
rows=$work/rows.tsv  # placement, part, N, median, min, max, load, command
: >"$rows"
calm_wait=${PEER_CALM_WAIT:-600}

# Both daemons on CPU $1, with a fresh database and one empty netdev bridge.
# ovs-vswitchd gets a network namespace of its own, so the bridge's internal
# tap device never shows up on this machine; OpenFlow goes over the bridge's
# Unix socket in the run directory, which the namespace does not hide.
start_peer() {
  local cpu=$1
  rm -f "$work/conf.db" "$work/db.sock"
  ovsdb-tool create "$work/conf.db" /usr/share/openvswitch/vswitch.ovsschema
  taskset -c "$cpu" ovsdb-server "$work/conf.db" --remote="punix:$work/db.sock" \
    --unixctl="$work/ovsdb-server.ctl" --log-file="$work/ovsdb-server.log" </dev/null &>/dev/null &
  db=$!
  for _ in $(seq 250); do [ -S "$work/db.sock" ] && break; sleep 0.02; done
  local vsctl="ovs-vsctl --db=unix:$work/db.sock --timeout=60"
  $vsctl --no-wait init
  taskset -c "$cpu" unshare --net ovs-vswitchd "unix:$work/db.sock" \
    --unixctl="$work/ovs-vswitchd.ctl" --log-file="$work/ovs-vswitchd.log" </dev/null &>/dev/null &
  sw=$!
  $vsctl add-br $bridge -- set bridge $bridge datapath_type=netdev protocols=OpenFlow10,OpenFlow13
  for _ in $(seq 250); do [ -S "$work/$bridge.mgmt" ] && break; sleep 0.02; done
  taskset -a -p -c "$cpu" $sw >/dev/null  # threads started later inherit it
  ofctl show $bridge >/dev/null
}
rss_kb() { awk '/VmRSS/ {print $2}' /proc/$sw/status; }
load() { cut -d' ' -f1 /proc/loadavg; }
calm() {  # waits for a 1-minute load below 3, at most $calm_wait seconds
  local end=$((SECONDS + calm_wait))
  while awk '{exit !($1 >= 3)}' /proc/loadavg && [ $SECONDS -lt $end ]; do sleep 15; done
}
flow_count() { ofctl dump-aggregate $bridge table=50 | sed -n 's/.*flow_count=\([0-9]*\).*/\1/p'; }
expect_flows() {  # N: a run that lost flows must not pass for a fast one
  local got
  got=$(flow_count)
  [ "$got" = "$1" ] || { echo "peer holds $got flows in table 50, expected $1" >&2; exit 1; }
}

# bench PLACEMENT PART N [hyperfine options] COMMAND: one row per command.
bench() {
  local placement=$1 part=$2 n=$3 l
  shift 3
  l=$(load)
  hyperfine -N --warmup 1 --runs $runs --export-json "$work/h.json" "$@" >/dev/null
  python3 - "$work/h.json" "$placement" "$part" "$n" "$l" >>"$rows" <<'PY'
import json, sys
_, path, placement, part, n, load = sys.argv
for r in json.load(open(path))["results"]:
    print("\t".join([placement, part, n, "%.4f" % r["median"], "%.4f" % r["min"],
                     "%.4f" % r["max"], load, r["command"]]))
PY
}
note() { printf '%s\t%s\t%s\t\t\t\t%s\t%s\n' "$@" >>"$rows"; }  # PLACEMENT PART N LOAD TEXT

# The flows our loader makes (bench/flowgen.h), for client 0: flow i has
# VLAN i%4000+1, destination MAC 02:00 followed by i/4000 in three bytes and
# 00, a goto to table 60 and a set-queue to i%8.
cd "$work"
for n in $sizes; do
  python3 - "$n" >"flows-$n.txt" <<'PY'
import sys
out = sys.stdout
for i in range(int(sys.argv[1])):
    m = i // 4000
    out.write("table=50,dl_vlan=%d,dl_dst=02:00:%02x:%02x:%02x:00,actions=set_queue:%d,goto_table:60\n"
              % (i % 4000 + 1, (m >> 16) & 255, (m >> 8) & 255, m & 255, i % 8))
PY
done
# 10,000 groups of four buckets with the IDs our loader gives its L2 interface
# groups (VLAN i/32+1, port i%32+1); bucket b outputs to port b and pops the
# VLAN tag for odd b, as ours do. An OpenFlow indirect group holds one bucket
# only, so these are of type all.
python3 - >groups.txt <<'PY'
for i in range(10000):
    gid = ((i // 32 + 1) << 16) | (i % 32 + 1)
    buckets = ",".join("bucket=actions=%soutput:%d" % ("pop_vlan," if b % 2 else "", b)
                       for b in range(1, 5))
    print("group_id=%d,type=all,%s" % (gid, buckets))
PY

for placement in same cross; do
  scpu=0
  ccpu=0
  [ $placement = cross ] && ccpu=1
  for n in $sizes; do
    calm
    start_peer $scpu
    l=$(load)
    empty=$(rss_kb)
    # The tool logs its own long poll intervals while it parses a big file.
    taskset -c $ccpu ovs-ofctl -O OpenFlow13 add-flows $bridge "flows-$n.txt" 2>"$work/add.log" ||
      { cat "$work/add.log" >&2; exit 1; }
    expect_flows "$n"
    sleep 2
    full=$(rss_kb)
    note $placement memory "$n" "$l" "$empty $full"
    bench $placement dump "$n" "taskset -c $ccpu $of dump-flows $bridge table=50"
    bench $placement add "$n" --prepare "$of del-flows $bridge" \
      "taskset -c $ccpu $of add-flows $bridge flows-$n.txt"
    expect_flows "$n"
    stop_peer
  done

  calm
  start_peer $scpu
  bench $placement group-add 10000 --prepare "$of del-groups $bridge" \
    "taskset -c $ccpu $of add-groups $bridge groups.txt"
  got=$(ofctl dump-groups $bridge | grep -c group_id=)
  [ "$got" = 10000 ] || { echo "peer holds $got groups, expected 10000" >&2; exit 1; }
  bench $placement group-dump 10000 "taskset -c $ccpu $of dump-groups $bridge"
  stop_peer
done
cd "$root"

version=$(ovs-vswitchd --version | head -n 1 | awk '{print $NF}')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)
python3 - "$rows" bench/RESULTS.md "$version" "$runs" "$(nproc)" "$cpu" "$largest" "$calm_wait" <<'PY'
import datetime, os, re, sys

rows_path, results_path, version, runs, ncpu, cpu, largest, calm_wait = sys.argv[1:]
largest = int(largest)

# Our figures, as bench/run.sh writes them.
ours = {"dump": {}, "add": {}, "memory": {}, "group-dump": {}}
made = None
text = open(results_path).read() if os.path.exists(results_path) else ""
placement = part = n = None
for line in text.splitlines():
    m = re.match(r"Made by `bench/run.sh` on (\S+?),", line)
    if m:
        made = m.group(1)
    m = re.match(r"## (\S.*)", line)
    if m:
        pm = re.match(r"Placement: (\w+) core", m.group(1))
        placement = pm.group(1) if pm else None
        part = n = None
        continue
    if placement is None:
        continue
    if line.startswith("### "):
        part = next((v for k, v in (("Flow dump", "dump"), ("Flow programming", "add"),
                                    ("Server memory", "memory"), ("Group, OAM", "group-dump"))
                     if line[4:].startswith(k)), None)
        n = None
        continue
    m = re.match(r"N = (\d+), (to /dev/null|through a pipe):", line)
    if m:
        n = int(m.group(1)) if m.group(2) == "to /dev/null" else None
        continue
    cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
    if part == "dump" and n and len(cells) == 4 and re.search(r"calvost 50`$", cells[0]):
        ours["dump"].setdefault(placement, {})[n] = float(cells[1])
    elif part == "group-dump" and len(cells) == 4 and re.search(r"dremmil`$", cells[0]):
        ours["group-dump"].setdefault(placement, {})[10000] = float(cells[1])
    elif part == "add":
        m = re.match(r"- `zemta_load flows (\d+) 50 1`: .*: (\d+) flows/s", line)
        if m:
            ours["add"].setdefault(placement, {})[int(m.group(1))] = float(m.group(2))
    elif part == "memory":
        m = re.match(r"- resident size .* with (\d+) flows .*: (-?\d+) bytes per flow", line)
        if m:
            ours["memory"].setdefault(placement, {})[int(m.group(1))] = float(m.group(2))

peer = {}
commands = {}
for line in open(rows_path):
    pl, part, n, med, lo, hi, load, cmd = line.rstrip("\n").split("\t")
    peer.setdefault((pl, part), {})[int(n)] = (med and float(med), lo and float(lo),
                                                hi and float(hi), load, cmd)
    if med:
        commands.setdefault(part, re.sub(r"^taskset -c \d+ ", "", cmd).replace(n, "N"))

def our(part, pl, n):
    return ours[part].get(pl, {}).get(n)

def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "-"

def fmt(v, unit=""):
    return "-" if v is None else "%s%s" % (v, unit)

seen_ours = any(ours[p] for p in ours)
see_above = "see the sections above"
out = []
w = out.append
w("## Peer")
w("")
w("Made by `bench/peer.sh` on %s, %s cores (%s): Open vSwitch %s from the Debian package "
  "openvswitch-switch, the peer a user would otherwise pick for a software switch. `ovs-vswitchd` "
  "runs one bridge of `datapath_type=netdev` (userspace datapath, no kernel module), started by "
  "hand beside its own `ovsdb-server` with a run directory of their own (no `--mlockall`), and "
  "stopped at the end; `ovs-ofctl` talks to it over the bridge's Unix socket. \"same core\": both "
  "daemons and the client pinned to CPU 0; \"cross core\": daemons on CPU 0, client on CPU 1, "
  "as for our figures." % (datetime.date.today().isoformat(), ncpu, cpu, version))
w("")
w("Times in seconds: median, min and max of %s runs after one warm-up run (hyperfine, output to "
  "/dev/null). A fresh daemon for each N. The flows are the ones our loader makes "
  "(`bench/flowgen.h`, client 0), one line each:" % runs)
w("`table=50,dl_vlan=V,dl_dst=02:00:XX:XX:XX:00,actions=set_queue:Q,goto_table:60` with "
  "V = i mod 4000 + 1, XX:XX:XX = i div 4000, Q = i mod 8. `-O OpenFlow13` throughout: without "
  "it the tool speaks OpenFlow 1.0 and turns `goto_table` into a resubmit action.")
w("")
w("Commands (the client under `taskset -c 0` or `taskset -c 1`):")
w("")
w("- dump: `%s`" % commands.get("dump", "-"))
w("- programming: `%s`, each run after `ovs-ofctl -O OpenFlow13 del-flows peer0` "
  "(not timed); flows/s = N / time" % commands.get("add", "-"))
w("- memory: VmRSS of `ovs-vswitchd` before and 2 s after one `add-flows` of N flows into the "
  "empty bridge, difference / N")
w("- groups: `%s` of 10,000 groups of type all with four buckets each "
  "(`group_id=G,type=all,bucket=actions=pop_vlan,output:1,bucket=actions=output:2,...`, "
  "G as our L2 interface group IDs), each run after `del-groups`; then `%s`, which prints "
  "each group with its buckets (ours, `dremmil`, prints each group's statistics as well)"
  % (commands.get("group-add", "-"), commands.get("group-dump", "-")))
w("")
if seen_ours:
    w("Ours: the figures above (`bench/run.sh`%s). Ratio = peer / ours: for times and bytes, "
      "above 1 means the peer takes longer or holds more; for flows/s, below 1 means the peer "
      "adds fewer. Our programming figure is one run of `zemta_load` (one client, one call per "
      "flow); `ovs-ofctl` sends the whole file without waiting for each flow."
      % (", made on %s" % made if made else ""))
else:
    w("Ours: %s (none were in this file when the peer was measured, so the peer's "
      "figures stand alone)." % see_above)
w("")
w("Load average (1 min) is read as each part starts; each N and the groups wait up to %s s "
  "for it to fall below 3 and then run anyway." % calm_wait)

for pl in ("same", "cross"):
    w("")
    w("### Placement: %s core" % pl)
    w("")
    w("Flow dump of table 50 (ours: the dump to /dev/null):")
    w("")
    w("| N | median | min | max | ours (calvost 50) | ratio | load |")
    w("|---|---|---|---|---|---|---|")
    for n, (med, lo, hi, load, _) in sorted(peer.get((pl, "dump"), {}).items()):
        o = our("dump", pl, n)
        w("| %d | %.4f | %.4f | %.4f | %s | %s | %s |" % (
            n, med, lo, hi, fmt(o) if seen_ours else see_above, ratio(med, o), load))
    w("")
    w("Flow programming (`add-flows`):")
    w("")
    w("| N | median | min | max | flows/s at median (min time, max time) | ours flows/s | ratio | load |")
    w("|---|---|---|---|---|---|---|---|")
    for n, (med, lo, hi, load, _) in sorted(peer.get((pl, "add"), {}).items()):
        o = our("add", pl, n)
        rate = n / med
        w("| %d | %.4f | %.4f | %.4f | %.0f (%.0f, %.0f) | %s | %s | %s |" % (
            n, med, lo, hi, rate, n / lo, n / hi,
            ("%.0f" % o if o else "-") if seen_ours else see_above, ratio(rate, o), load))
    w("")
    mem = peer.get((pl, "memory"), {})
    for n in sorted(mem):
        if n != largest:
            continue
        empty, full = (int(x) for x in mem[n][4].split())
        per = (full - empty) * 1024 / n
        o = our("memory", pl, n)
        w("Memory: `ovs-vswitchd` resident size empty %d kB, with %d flows %d kB: %.0f bytes per "
          "flow; ours %s; ratio %s (load %s)." % (
              empty, n, full, per, ("%.0f bytes per flow" % o if o is not None else "-")
              if seen_ours else see_above, ratio(per, o), mem[n][3]))
    w("")
    w("Groups (10,000 of four buckets):")
    w("")
    w("| command | median | min | max | ours (dremmil) | ratio | load |")
    w("|---|---|---|---|---|---|---|")
    for part in ("group-add", "group-dump"):
        for n, (med, lo, hi, load, cmd) in sorted(peer.get((pl, part), {}).items()):
            o = our("group-dump", pl, n) if part == "group-dump" else None  # ours: no add figure
            shown = "-" if part == "group-add" else fmt(o) if seen_ours else see_above
            w("| `%s` | %.4f | %.4f | %.4f | %s | %s | %s |" % (
                cmd, med, lo, hi, shown, ratio(med, o), load))

# Replace our own section, keep everything else of the file as it was.
section = "\n".join(out) + "\n"
lines = text.splitlines(keepends=True)
start = next((i for i, l in enumerate(lines) if l.rstrip("\n") == "## Peer"), None)
if start is None:
    if not lines:
        new = "# Benchmark results\n\n" + section
    else:
        new = text + ("" if text.endswith("\n") else "\n") + "\n" + section
else:
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    tail = "".join(lines[end:])
    new = "".join(lines[:start]) + section + ("\n" + tail if tail else "")
open(results_path, "w").write(new)
PY
echo "written the peer section of bench/RESULTS.md"
