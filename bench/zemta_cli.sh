#!/usr/bin/env bash
# zemta's speed against its floors, in one run: adding N flows in the short
# form from standard input against bench/zemta_load adding the same flows
# through the API, and `zemta --json flow show` of the table against
# calvost's walk of it. Prints a Markdown table (median of RUNS runs).
#
#   bench/zemta_cli.sh [BUILD_DIR] [N] [RUNS]     (defaults: build 1000000 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-1000000}
runs=${3:-3}
bin=$build/bin
work=$(mktemp -d /tmp/zemta-cli-bench-XXXXXX)
export ZEMTA_SOCKET=$work/zemtad.sock
. bench/lib.sh
trap '[ $server -gt 0 ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT

seconds() {  # CMD...: wall time of one run in seconds (its own output dropped)
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The flows zemta_load adds (bench/flowgen.h), as short-form lines.
awk -v n="$n" 'BEGIN {
  for (i = 0; i < n; i++) {
    m = int(i / 4000)
    printf "table=50 vlan=%d dst=02:00:%02x:%02x:%02x:00 goto=60 set_queue=%d\n",
           i % 4000 + 1, int(m / 65536) % 256, int(m / 256) % 256, m % 256, i % 8
  }
}' > "$work/flows.txt"

load=() cli=() show=() walk=()
for _ in $(seq "$runs"); do
  start_server
  load+=("$(seconds "$bin/zemta_load" flows "$n" 50)")
  stop_server
  start_server
  cli+=("$(seconds sh -c "'$bin/zemta' flow add - < '$work/flows.txt'")")
  walk+=("$(seconds sh -c "'$bin/calvost' 50 > /dev/null")")
  show+=("$(seconds sh -c "'$bin/zemta' --json flow show table=50 > /dev/null")")
  stop_server
done
m() { printf '%s\n' "$@" | median; }
tl=$(m "${load[@]}") tc=$(m "${cli[@]}") tw=$(m "${walk[@]}") ts=$(m "${show[@]}")
echo "| step | median s | flows/s | ratio |"
echo "|---|---|---|---|"
printf '| `zemta_load flows %d 50` | %.3f | %.0f | |\n' "$n" "$tl" "$(echo "$n / $tl" | bc -l)"
printf '| `zemta flow add - < flows.txt` | %.3f | %.0f | %.2f of zemta_load |\n' "$tc" \
  "$(echo "$n / $tc" | bc -l)" "$(echo "$tl / $tc" | bc -l)"
printf '| `calvost 50 > /dev/null` | %.3f | %.0f | |\n' "$tw" "$(echo "$n / $tw" | bc -l)"
printf '| `zemta --json flow show table=50 > /dev/null` | %.3f | %.0f | %.2fx calvost |\n' "$ts" \
  "$(echo "$n / $ts" | bc -l)" "$(echo "$ts / $tw" | bc -l)"
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
