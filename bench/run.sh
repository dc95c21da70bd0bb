#!/usr/bin/env bash
# Builds Release, runs every benchmark against real zemtad processes, with the
# client and the server pinned to the same core and to different cores, then
# the peer (bench/peer.sh) in the same run, and writes bench/RESULTS.md: the
# floors (decode, print, transport), ours against them in both placements,
# the peer beside ours, and a summary against the goals.
#
#   bench/run.sh [--quick] [--no-peer]   (--quick: smaller sizes, fewer runs)
#
# Each part waits up to CALM_WAIT seconds (default 600) for a 1-minute load
# average below 3, and notes the load it started at: figures taken while
# other work runs on these cores measure that work as much as ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
peer=1
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    --no-peer) peer=0 ;;
    *) echo "usage: bench/run.sh [--quick] [--no-peer]" >&2; exit 2 ;;
  esac
done

for p in hyperfine python3; do
  command -v "$p" >/dev/null || { apt-get update && apt-get install -y "$p"; }
done
"$root/scripts/deps.sh"
build=$root/build-bench
work=$(mktemp -d /tmp/zemta-bench-XXXXXX)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF >/dev/null
ninja -C "$build" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
bin=$build/bin
export ZEMTA_SOCKET=$work/zemtad.sock
. bench/lib.sh
server_log=$work/zemtad.log
trap '[ $server -gt 0 ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT

sizes="10000 100000 1000000"
runs=5
[ $quick = 1 ] && sizes="10000 100000"
largest=${sizes##* }
adds=100000  # flows a programming run adds (one of the peer's sizes too)
out=$work/results.md
figures=$work/figures.tsv  # key, value: what the summary is made of
: >"$figures"
calm_wait=${CALM_WAIT:-600}

load() { cut -d' ' -f1 /proc/loadavg; }
calm() {  # waits for a 1-minute load below 3, at most $calm_wait seconds; notes the load
  local end=$((SECONDS + calm_wait))
  while awk '{exit !($1 >= 3)}' /proc/loadavg && [ $SECONDS -lt $end ]; do sleep 15; done
  echo -e "(load average $(load) as this part started)\n" >>"$out"
}
fig() { printf '%s\t%s\n' "$1" "$2" >>"$figures"; }
median() { python3 -c 'import statistics, sys; print("%.4f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

rss_kb() { awk '/VmRSS/ {print $2}' /proc/$server/status; }

# bench [--ratio] [--key KEY] [hyperfine options] CMD...: appends a row per
# command ("| command | median | min | max |"); with --ratio, the first median
# divided by the second; with --key, records each median as KEY.1, KEY.2...
bench() {
  local ratio=0 key=""
  [ "$1" = "--ratio" ] && ratio=1 && shift
  [ "$1" = "--key" ] && key=$2 && shift 2
  local json=$work/h.json
  hyperfine -N --warmup 1 --runs $runs --export-json "$json" "$@" >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs $runs --export-json "$json" "$@" >/dev/null
  python3 - "$json" $ratio "$key" "$figures" >>"$out" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
with open(sys.argv[4], "a") as f:
    for i, r in enumerate(rows):
        print("| `%s` | %.4f | %.4f | %.4f |" % (r["command"].replace("|", "\\|"), r["median"], r["min"], r["max"]))
        if sys.argv[3]:
            f.write("%s.%d\t%.4f\n" % (sys.argv[3], i + 1, r["median"]))
if sys.argv[2] == "1":
    print("\nratio %.2f\n" % (rows[0]["median"] / rows[1]["median"]))
PY
}
table_head() { echo -e "| command | median | min | max |\n|---|---|---|---|" >>"$out"; }

{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh\` on $(date -u +%Y-%m-%d), load average before the run $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))."
  echo "Times in seconds: median, min and max of $runs runs (hyperfine), unless a part says otherwise."
  echo "\"same core\": client and server pinned to CPU 0; \"cross core\": server on CPU 0, client on"
  echo "CPU 1. Each part waits up to $calm_wait s for a 1-minute load average below 3 and notes the"
  echo "load it started at; the summary is at the end."
} >"$out"

echo -e "\n## Floors\n" >>"$out"
echo -e "### Decoders against the format-string ones they replaced (Google Benchmark)\n" >>"$out"
calm
taskset -c 1 "$bin/decode_bench" --benchmark_repetitions=$runs --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/decode.json" 2>/dev/null
python3 - "$work/decode.json" "$figures" >>"$out" <<'PY'
import json, sys
rows = {b["run_name"]: b["cpu_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
print("`build-bench/bin/decode_bench --benchmark_repetitions=N` on CPU 1: median CPU ns per decode"
      " (CPU time, so that other work on the core counts less).\n")
print("| record | reference | now | speed-up |\n|---|---|---|---|")
with open(sys.argv[2], "a") as f:
    for name, ref in rows.items():
        if not name.endswith("_reference"):
            continue
        new = rows[name[: -len("_reference")]]
        print("| %s | %.1f | %.1f | %.1fx |" % (name[: -len("_reference")], ref, new, ref / new))
        f.write("decode.%s\t%.2f\n" % (name[: -len("_reference")], ref / new))
PY

echo -e "\n### Print floor: decode and print $largest flows, no server\n" >>"$out"
calm
table_head
bench --ratio --key printfloor "taskset -c 1 $bin/print_floor --reference $largest 50" \
  "taskset -c 1 $bin/print_floor $largest 50"

echo -e "### Transport: one round trip of a flow-sized message (\`pingpong\`, median of $runs)\n" >>"$out"
calm
echo -e "| mode | same core (/s) | cross core (/s) |\n|---|---|---|" >>"$out"
for mode in seqpacket seqpacket-poll shm futex; do
  row="| \`$mode\` |"
  for cpus in "0 0" "0 1"; do
    rates=()
    for _ in $(seq $runs); do
      rates+=("$("$bin/pingpong" $mode $cpus 20000 | sed 's#.*: \([0-9]*\)/s.*#\1#')")
    done
    m=$(median "${rates[@]}")
    row="$row ${m%.*} |"
    fig "pingpong.$mode.${cpus/ /}" "${m%.*}"
  done
  echo "$row" >>"$out"
done

for placement in same cross; do
  scpu=0
  ccpu=0
  [ $placement = cross ] && ccpu=1
  echo -e "\n## Placement: $placement core\n" >>"$out"

  echo -e "### Flow dump: calvost 50 against the print-only floor\n" >>"$out"
  for n in $sizes; do
    calm
    start_server --cpu $scpu
    taskset -c $scpu "$bin/zemta_load" flows "$n" 50 >/dev/null  # setup, not measured
    echo -e "N = $n, to /dev/null:\n" >>"$out"
    table_head
    bench --ratio --key "dump.$placement.$n" "taskset -c $ccpu $bin/calvost 50" \
      "taskset -c $ccpu $bin/print_floor $n 50"
    echo -e "N = $n, through a pipe:\n" >>"$out"
    table_head
    bench --ratio --shell=bash "taskset -c $ccpu $bin/calvost 50 | cat >/dev/null" \
      "taskset -c $ccpu $bin/print_floor $n 50 | cat >/dev/null"
    stop_server
  done

  echo -e "### Flow programming\n" >>"$out"
  calm
  rates=()
  for _ in $(seq $runs); do
    start_server --cpu $scpu
    line=$(taskset -c $ccpu "$bin/zemta_load" flows "$adds" 50)
    rates+=("$(echo "$line" | sed 's#.*: \([0-9]*\) flows/s#\1#')")
    stop_server
  done
  m=$(median "${rates[@]}")
  fig "add.$placement" "${m%.*}"
  fig "add.n" "$adds"
  echo "- \`zemta_load flows $adds 50 1\`: median of $runs runs: ${m%.*} flows/s (runs: ${rates[*]})" >>"$out"
  # The same client with its calls kept on the socket (no call ring), for
  # the ring's share of the rate.
  rates=()
  for _ in $(seq $runs); do
    start_server --cpu $scpu
    line=$(ZEMTA_CALL_RING=0 taskset -c $ccpu "$bin/zemta_load" flows "$adds" 50)
    rates+=("$(echo "$line" | sed 's#.*: \([0-9]*\) flows/s#\1#')")
    stop_server
  done
  s=$(median "${rates[@]}")
  fig "add.socket.$placement" "${s%.*}"
  echo "- \`ZEMTA_CALL_RING=0 zemta_load flows $adds 50 1\` (calls on the socket): median of $runs runs: ${s%.*} flows/s (runs: ${rates[*]}); the ring gives $(python3 -c "print('%.2f' % (${m%.*} / ${s%.*}))")x" >>"$out"
  start_server --cpu $scpu
  line=$(taskset -c $ccpu "$bin/zemta_load" flows "$adds" 50 4)
  echo "- \`zemta_load flows $adds 50 4\`: $line" >>"$out"
  # Right after the clients are gone the server spins a few microseconds,
  # then sleeps: its CPU time over the next two seconds.
  t0=$(awk '{print $14 + $15}' /proc/$server/stat)
  sleep 2
  t1=$(awk '{print $14 + $15}' /proc/$server/stat)
  echo "- server CPU over 2 s with no client calling: $(( (t1 - t0) * 1000 / $(getconf CLK_TCK) )) ms" >>"$out"
  stop_server

  echo -e "\n### Server memory per flow\n" >>"$out"
  start_server --cpu $scpu
  sleep 0.2
  empty=$(rss_kb)
  taskset -c $scpu "$bin/zemta_load" flows "$largest" 50 >/dev/null
  full=$(rss_kb)
  per=$(( (full - empty) * 1024 / largest ))
  fig "memory.$placement" "$per"
  echo "- resident size empty $empty kB, with $largest flows $full kB: $per bytes per flow" >>"$out"
  stop_server

  echo -e "\n### Group, OAM and tunnel dumps (10,000 entries per table)\n" >>"$out"
  calm
  python3 bench/gen_state.py 10000 >"$work/tables.json"
  start_server --cpu $scpu --state "$work/tables.json"
  taskset -c $scpu "$bin/zemta_load" groups 10000 4 >/dev/null
  table_head
  bench --key "tables.$placement" "taskset -c $ccpu $bin/dremmil" "taskset -c $ccpu $bin/veskar" \
    "taskset -c $ccpu $bin/brunith"
  stop_server
  echo -e "\nPrint floors: the same tool's code over the same tables in its own process (\`TOOL_floor\`," >>"$out"
  echo -e "which times the tool's run without the load of the tables), median of $runs:\n" >>"$out"
  echo -e "| tool | floor | ours | ratio |\n|---|---|---|---|" >>"$out"
  i=1
  for tool in dremmil veskar brunith; do
    args=("$work/tables.json")
    [ $tool = dremmil ] && args+=(10000 4)
    times=()
    for _ in $(seq $runs); do
      times+=("$(taskset -c $ccpu "$bin/${tool}_floor" "${args[@]}" 2>&1 >/dev/null | tail -n 1)")
    done
    f=$(median "${times[@]}")
    o=$(awk -F'\t' -v k="tables.$placement.$i" '$1 == k {print $2}' "$figures")
    fig "floor.$placement.$tool" "$f"
    echo "| $tool | $f | $o | $(python3 -c "print('%.2f' % ($o / $f))") |" >>"$out"
    i=$((i + 1))
  done

  echo -e "\n### Start-up: one-call tools against a hello-world program\n" >>"$out"
  start_server --cpu $scpu
  table_head
  bench --ratio "taskset -c $ccpu $bin/quessa list" "taskset -c $ccpu $bin/hello_world"
  table_head
  bench --ratio "taskset -c $ccpu $bin/calvost 60" "taskset -c $ccpu $bin/hello_world"
  stop_server
done

echo -e "\n## Ageing (same core)\n" >>"$out"
start_server --cpu 0
taskset -c 0 "$bin/zemta_age" idle "$largest" 120 >/dev/null
ticks() { awk '{print $14 + $15}' /proc/$server/stat; }
t0=$(ticks)
sleep 10
t1=$(ticks)
hz=$(getconf CLK_TCK)
echo "- $largest flows with a hard time of 120 s, none due: server CPU over 10 s = $(( (t1 - t0) * 1000 / hz )) ms ($(awk -v t=$((t1 - t0)) -v hz=$hz 'BEGIN {printf "%.2f", t * 100 / hz / 10}')% of a core)" >>"$out"
stop_server
start_server --cpu 0
line=$(taskset -c 0 "$bin/zemta_age" late 4000 3 | tail -n 1)
echo "- \`zemta_age late 4000 3\` (4,000 flows due together, one client draining): $line" >>"$out"
stop_server

# Keep every section this script does not make itself: other scripts wrote
# them (the soak, bench/forward.sh, bench/pause.sh, bench/oam.sh, ...), and a
# list of their names here lost each one added after it. The peer's section
# is made afresh, or kept as it was with --no-peer; the summary is made anew.
own=("Floors" "Placement: same core" "Placement: cross core" "Ageing (same core)" "Summary")
[ $peer = 1 ] && own+=("Peer")
if [ -f bench/RESULTS.md ]; then
  while IFS= read -r section; do
    for o in "${own[@]}"; do [ "$section" = "$o" ] && continue 2; done
    # The section without its trailing blank lines: the echo puts one back.
    { echo; awk -v h="## $section" '$0 == h {on = 1; print; next} /^## / {on = 0}
        on && $0 == "" {blank++; next} on {for (; blank > 0; blank--) print ""; print}' \
        bench/RESULTS.md; } >>"$out"
  done < <(sed -n 's/^## //p' bench/RESULTS.md)
fi
# Commands are shown relative to the top of the tree.
sed -i "s#$root/##g" "$out"
cp "$out" bench/RESULTS.md
if [ $peer = 1 ]; then
  args=()
  [ $quick = 1 ] && args+=(--quick)
  PEER_CALM_WAIT=$calm_wait bench/peer.sh "${args[@]}"
fi
python3 bench/summary.py bench/RESULTS.md "$figures" "$largest"
echo "written bench/RESULTS.md"
