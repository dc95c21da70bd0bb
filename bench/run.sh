#!/usr/bin/env bash
# Builds Release, runs every benchmark against real zemtad processes, with the
# client and the server pinned to the same core and to different cores, and
# writes the figures to bench/RESULTS.md (median, min and max of each).
#
#   bench/run.sh [--quick]      (--quick: smaller sizes, fewer runs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1

for p in hyperfine python3; do
  command -v "$p" >/dev/null || { apt-get update && apt-get install -y "$p"; }
done
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMTA_TESTS=OFF >/dev/null
ninja -C "$build" >/dev/null
bin=$build/bin
work=$(mktemp -d /tmp/zemta-bench-XXXXXX)
export ZEMTA_SOCKET=$work/zemtad.sock
server=0
trap '[ $server -gt 0 ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT

sizes="10000 100000 1000000"
runs=5
[ $quick = 1 ] && sizes="10000 100000" && runs=3
out=$work/results.md

start_server() {  # CPU, extra options...
  local cpu=$1
  shift
  taskset -c "$cpu" "$bin/zemtad" --socket "$ZEMTA_SOCKET" "$@" 2>"$work/zemtad.log" &
  server=$!
  for _ in $(seq 200); do [ -S "$ZEMTA_SOCKET" ] && return; sleep 0.02; done
  echo "zemtad did not start" >&2
  exit 1
}
stop_server() {
  kill $server
  wait $server 2>/dev/null || true
  server=0
}
rss_kb() { awk '/VmRSS/ {print $2}' /proc/$server/status; }

# bench [--ratio] [hyperfine options] CMD...: appends a row per command
# ("| command | median | min | max |") and, with --ratio, the first median
# divided by the second.
bench() {
  local ratio=0
  [ "$1" = "--ratio" ] && ratio=1 && shift
  local json=$work/h.json
  hyperfine -N --warmup 1 --runs $runs --export-json "$json" "$@" >/dev/null 2>&1 ||
    hyperfine --warmup 1 --runs $runs --export-json "$json" "$@" >/dev/null
  python3 - "$json" $ratio >>"$out" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
for r in rows:
    print("| `%s` | %.4f | %.4f | %.4f |" % (r["command"].replace("|", "\\|"), r["median"], r["min"], r["max"]))
if sys.argv[2] == "1":
    print("\nratio %.2f\n" % (rows[0]["median"] / rows[1]["median"]))
PY
}

{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh\` on $(date -u +%Y-%m-%d), load average before the run $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))."
  echo "Times in seconds: median, min and max of $runs runs (hyperfine). \"same core\": client and"
  echo "server pinned to CPU 0; \"cross core\": server on CPU 0, client on CPU 1."
} >"$out"

for placement in same cross; do
  scpu=0
  ccpu=0
  [ $placement = cross ] && ccpu=1
  echo -e "\n## Placement: $placement core\n" >>"$out"

  echo -e "### Flow dump: calvost 50 against the print-only floor\n" >>"$out"
  for n in $sizes; do
    start_server $scpu
    taskset -c $ccpu "$bin/zemta_load" flows "$n" 50 >/dev/null
    echo -e "N = $n, to /dev/null:\n\n| command | median | min | max |\n|---|---|---|---|" >>"$out"
    bench --ratio "taskset -c $ccpu $bin/calvost 50" "taskset -c $ccpu $bin/print_floor $n 50"
    echo -e "N = $n, through a pipe:\n\n| command | median | min | max |\n|---|---|---|---|" >>"$out"
    bench --ratio --shell=bash "taskset -c $ccpu $bin/calvost 50 | cat >/dev/null" \
      "taskset -c $ccpu $bin/print_floor $n 50 | cat >/dev/null"
    stop_server
  done

  echo -e "### Flow programming\n" >>"$out"
  n=$(echo $sizes | awk '{print $NF}')
  for clients in 1 4; do
    start_server $scpu
    line=$(taskset -c $ccpu "$bin/zemta_load" flows "$n" 50 $clients)
    echo "- \`zemta_load flows $n 50 $clients\`: $line" >>"$out"
    stop_server
  done

  echo -e "\n### Server memory per flow\n" >>"$out"
  start_server $scpu
  sleep 0.2
  empty=$(rss_kb)
  taskset -c $ccpu "$bin/zemta_load" flows "$n" 50 >/dev/null
  full=$(rss_kb)
  echo "- resident size empty $empty kB, with $n flows $full kB: $(( (full - empty) * 1024 / n )) bytes per flow" >>"$out"
  stop_server

  echo -e "\n### Group, OAM and tunnel dumps (10,000 entries per table)\n" >>"$out"
  python3 bench/gen_state.py 10000 >"$work/tables.json"
  start_server $scpu --state "$work/tables.json"
  taskset -c $ccpu "$bin/zemta_load" groups 10000 4 >/dev/null
  echo -e "| command | median | min | max |\n|---|---|---|---|" >>"$out"
  bench "taskset -c $ccpu $bin/dremmil" "taskset -c $ccpu $bin/veskar" "taskset -c $ccpu $bin/brunith"
  stop_server

  echo -e "\n### Start-up: one-call tools against a hello-world program\n" >>"$out"
  start_server $scpu
  echo -e "| command | median | min | max |\n|---|---|---|---|" >>"$out"
  bench --ratio "taskset -c $ccpu $bin/quessa list" "taskset -c $ccpu $bin/hello_world"
  echo -e "| command | median | min | max |\n|---|---|---|---|" >>"$out"
  bench --ratio "taskset -c $ccpu $bin/calvost 60" "taskset -c $ccpu $bin/hello_world"
  stop_server
done

echo -e "\n## Ageing (same core)\n" >>"$out"
n=$(echo $sizes | awk '{print $NF}')
start_server 0
taskset -c 0 "$bin/zemta_age" idle "$n" 120 >/dev/null
ticks() { awk '{print $14 + $15}' /proc/$server/stat; }
t0=$(ticks)
sleep 10
t1=$(ticks)
hz=$(getconf CLK_TCK)
echo "- $n flows with a hard time of 120 s, none due: server CPU over 10 s = $(( (t1 - t0) * 1000 / hz )) ms ($(awk -v t=$((t1 - t0)) -v hz=$hz 'BEGIN {printf "%.2f", t * 100 / hz / 10}')% of a core)" >>"$out"
stop_server
start_server 0
line=$(taskset -c 0 "$bin/zemta_age" late 4000 3 | tail -n 1)
echo "- \`zemta_age late 4000 3\` (4,000 flows due together, one client draining): $line" >>"$out"
stop_server

# Keep sections other programs wrote (the soak) and replace our own.
if [ -f bench/RESULTS.md ]; then
  for section in Soak Peer; do
    grep -q "^## $section" bench/RESULTS.md &&
      { echo; sed -n "/^## $section/,/^## /{/^## $section/p;/^## /!p}" bench/RESULTS.md; } >>"$out"
  done
fi
# Commands are shown relative to the top of the tree.
sed -i "s#$root/##g" "$out"
cp "$out" bench/RESULTS.md
echo "written bench/RESULTS.md"
