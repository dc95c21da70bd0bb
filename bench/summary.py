#!/usr/bin/env python3
"""Writes the "## Summary" section of bench/RESULTS.md: each goal, our figure,
the floor or the peer's figure it is held to, and whether it is met. Our
figures come from bench/run.sh (a key-value file), the peer's from the
"## Peer" section that bench/peer.sh wrote in the same run.

    summary.py RESULTS.md FIGURES.tsv LARGEST
"""
import re
import sys

results_path, figures_path, largest = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours = {}
for line in open(figures_path):
    key, value = line.rstrip("\n").split("\t")
    ours[key] = float(value)
text = open(results_path).read()

# The peer's figures: dump medians by N, add rates by N, dump-groups median.
peer = {}
section = placement = part = None
for line in text.splitlines():
    if line.startswith("## "):
        section = line[3:].strip()
        placement = part = None
        continue
    if section != "Peer":
        continue
    m = re.match(r"### Placement: (\w+) core", line)
    if m:
        placement = m.group(1)
        continue
    if line.startswith("Flow dump"):
        part = "dump"
    elif line.startswith("Flow programming"):
        part = "add"
    elif line.startswith("Groups"):
        part = "groups"
    if not placement or not line.startswith("| ") or line.startswith("| N ") or "---" in line:
        continue
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if part == "dump" and cells[0].isdigit():
        peer[("dump", placement, int(cells[0]))] = float(cells[1])
    elif part == "add" and cells[0].isdigit():
        peer[("add", placement, int(cells[0]))] = int(cells[0]) / float(cells[1])
    elif part == "groups" and "dump-groups" in cells[0]:
        peer[("groups", placement)] = float(cells[1])


def get(d, k):
    return d.get(k)


def row(figure, value, against, goal, ok):
    verdict = "-" if ok is None else ("met" if ok else "not met")
    return "| %s | %s | %s | %s | %s |" % (figure, value, against, goal, verdict)


def sec(v):
    return "-" if v is None else "%.3f s" % v


def rate(v):
    return "-" if v is None else "{:,.0f}/s".format(v)


out = ["## Summary", "",
       "Goals against this run's figures (sections above); \"-\" where a figure is missing "
       "(the peer is not measured with `--no-peer`).", "",
       "| figure | ours | held to | goal | |", "|---|---|---|---|---|"]
for pl in ("same", "cross"):
    o = get(ours, "dump.%s.%d.1" % (pl, largest))
    p = get(peer, ("dump", pl, largest))
    goal = "at most 0.2x the peer" + (", and no slower than same core" if pl == "cross" else "")
    ok = None if o is None or p is None else o <= 0.2 * p
    if pl == "cross" and ok is not None and get(ours, "dump.same.%d.1" % largest) is not None:
        ok = ok and o <= ours["dump.same.%d.1" % largest]
    out.append(row("`calvost 50`, %d flows, %s core" % (largest, pl), sec(o),
                   "peer dump-flows %s" % sec(p), goal, ok))
ref, new = get(ours, "printfloor.1"), get(ours, "printfloor.2")
out.append(row("print floor, %d flows" % largest, sec(new), "before: %s" % sec(ref), "half or less",
               None if ref is None or new is None else new <= ref / 2))
for name in ("flow/l2", "flow/rich", "group/l2_interface", "bucket/l3_unicast"):
    v = get(ours, "decode.%s" % name)
    out.append(row("decode speed-up, %s" % name, "-" if v is None else "%.1fx" % v,
                   "the format-string decoder", "at least 5x", None if v is None else v >= 5))
for pl in ("same", "cross"):
    o, p = get(ours, "tables.%s.1" % pl), get(peer, ("groups", pl))
    out.append(row("`dremmil`, 10,000 groups x 4 buckets, %s core" % pl, sec(o),
                   "peer dump-groups %s" % sec(p), "at most 2x the peer",
                   None if o is None or p is None else o <= 2 * p))
    for i, tool in ((2, "veskar"), (3, "brunith")):
        o, f = get(ours, "tables.%s.%d" % (pl, i)), get(ours, "floor.%s.%s" % (pl, tool))
        out.append(row("`%s`, 10,000 entries a table, %s core" % (tool, pl), sec(o),
                       "its print floor %s" % sec(f), "at most 2x the floor",
                       None if o is None or f is None else o <= 2 * f))
adds = int(ours.get("add.n", largest))
for pl, goal in (("same", 250000), ("cross", 500000)):
    o = get(ours, "add.%s" % pl)
    p = get(peer, ("add", pl, adds))
    cpus = "00" if pl == "same" else "01"
    floors = ", ".join("%s %s" % (m, rate(get(ours, "pingpong.%s.%s" % (m, cpus))))
                       for m in ("seqpacket", "seqpacket-poll", "shm", "futex"))
    out.append(row("flow adds (%d), one client, %s core" % (adds, pl), rate(o),
                   "peer %s; ours on the socket alone %s; round-trip floors: %s"
                   % (rate(p), rate(get(ours, "add.socket.%s" % pl)), floors),
                   "at least {:,}/s".format(goal), None if o is None else o >= goal))
for pl in ("same", "cross"):
    o = get(ours, "memory.%s" % pl)
    out.append(row("server memory a flow at %d flows, %s core" % (largest, pl),
                   "-" if o is None else "%d bytes" % o, "", "at most 400 bytes",
                   None if o is None else o <= 400))
summary = "\n".join(out) + "\n"

lines = text.splitlines(keepends=True)
start = next((i for i, l in enumerate(lines) if l.rstrip("\n") == "## Summary"), None)
if start is None:
    new = text + ("" if text.endswith("\n") else "\n") + "\n" + summary
else:
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    tail = "".join(lines[end:])
    new = "".join(lines[:start]) + summary + ("\n" + tail if tail else "")
open(results_path, "w").write(new)
