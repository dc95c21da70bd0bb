#!/bin/sh
# examples/lab.sh as a user runs it: two labs at once each on a socket of
# its own, and a server that does not start reported as such.
# Usage: lab_test.sh SOURCE_DIR BIN_DIR WORK
set -eu
src=$1 bin=$2 work=$3
[ "$(id -u)" -eq 0 ] || { echo "lab_test.sh: needs root (network namespaces); skipped"; exit 77; }
command -v ip >/dev/null || { echo "lab_test.sh: needs the ip command; skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
status=0

# A lab kept up (it waits for Enter on a pipe of ours) while a second runs.
mkfifo "$work/enter"
ZEMTA_BIN=$bin "$src/examples/lab.sh" routed --keep <"$work/enter" >"$work/first.out" 2>&1 &
first=$!
exec 3>"$work/enter"
i=0
until grep -q "^lab up" "$work/first.out"; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 $first 2>/dev/null; then
    echo "the first lab did not come up:" >&2
    cat "$work/first.out" >&2
    exit 1
  fi
  sleep 0.05
done
if ! ZEMTA_BIN=$bin "$src/examples/lab.sh" bridged >"$work/second.out" 2>&1; then
  echo "a second lab failed while the first was up:" >&2
  cat "$work/second.out" >&2
  status=1
fi
grep -q " 0% packet loss" "$work/second.out" || { echo "second lab: the ping failed" >&2; status=1; }
echo >&3
exec 3>&-
wait $first || { echo "the first lab failed:" >&2; cat "$work/first.out" >&2; status=1; }

# A zemtad that exits at once: the lab says so and stops.
mkdir "$work/bin"
printf '#!/bin/sh\necho "zemtad: cannot start here" >&2\nexit 1\n' >"$work/bin/zemtad"
chmod +x "$work/bin/zemtad"
if ZEMTA_BIN=$work/bin "$src/examples/lab.sh" bridged >"$work/broken.out" 2>&1; then
  echo "lab.sh succeeded without a server" >&2
  status=1
fi
for line in "zemtad: cannot start here" "lab.sh: zemtad did not start (exit status 1); its messages are above"; do
  grep -qxF "$line" "$work/broken.out" || { echo "lab.sh without a server lacks: $line" >&2; status=1; }
done
if grep -q "^== ping" "$work/broken.out"; then
  echo "lab.sh went on without a server:" >&2
  cat "$work/broken.out" >&2
  status=1
fi
exit $status
