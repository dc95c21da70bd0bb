#!/usr/bin/env bash
# The flow walk from another core against the same core: `calvost 50` over N
# flows (default 1,000,000) to /dev/null, zemtad pinned to CPU 0 (one CPU, so
# it answers on its event loop), the client on CPU 0 ("same") and on CPU 1
# ("cross"), the two placements taking turns for RUNS rounds (default 5).
# Prints each time, the medians and cross / same.
#   bench/walk.sh [N [RUNS]]      (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-1000000}
runs=${2:-5}
bin=${ZEMTA_BIN:-build/bin}
work=$(mktemp -d /tmp/zemta-walk-XXXXXX)
export ZEMTA_SOCKET=$work/zemtad.sock
server=0
server_log=$work/zemtad.log
. bench/lib.sh
trap '[ $server -gt 0 ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
start_server --cpu 0
taskset -c 1 "$bin/zemta_load" flows "$n" 50 >/dev/null
taskset -c 1 "$bin/calvost" 50 >/dev/null  # warm: the first walk pages the tables in
declare -A times
for r in $(seq "$runs"); do
  order="same cross"
  [ $((r % 2)) = 0 ] && order="cross same"
  for p in $order; do
    cpu=0
    [ $p = cross ] && cpu=1
    t0=$(date +%s%N)
    taskset -c $cpu "$bin/calvost" 50 >/dev/null
    t1=$(date +%s%N)
    times[$p]="${times[$p]:-} $(((t1 - t0) / 1000000))"
  done
done
python3 - "${times[same]}" "${times[cross]}" <<'PY'
import statistics, sys
same = [int(x) for x in sys.argv[1].split()]
cross = [int(x) for x in sys.argv[2].split()]
ms, mc = statistics.median(same), statistics.median(cross)
print("same core  (ms): %s  median %d" % (" ".join(map(str, same)), ms))
print("cross core (ms): %s  median %d" % (" ".join(map(str, cross)), mc))
print("cross / same: %.2f" % (mc / ms))
PY
