#!/usr/bin/env bash
# The container image as a lab engine runs it: built offline by
# scripts/image.sh, started with no network, two links moved into it as eth1
# and eth2 after it started; its readiness check turns 0 and two hosts ping
# each other through it; it stops at once on SIGTERM. Skipped (77), with the
# reason, without root or where this machine cannot run containers.
# Usage: image_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
skip() { echo "image: skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, containers)"
command -v podman >/dev/null || skip "podman is not installed (scripts/deps.sh containers)"
# crun, podman's default runtime, fails on machines with cgroups in hybrid
# mode; runc works there and everywhere else.
run=(podman run --runtime "$(command -v runc || echo runc)" --ulimit nofile=1024:1024 --ulimit nproc=1024:1024)

version=$(sed -n 's/^project(zemta VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
image=zemta:${version%.0}-test$$
tag=zi$$
name=zemta-image-test-$$
dir=$(mktemp -d /tmp/zemta-image-XXXXXX)
cleanup() {
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  podman rmi -f "$image" >/dev/null 2>&1 || true
  for h in h1 h2; do ip netns del "$tag-$h" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

BUILD_DIR=$build "$src/scripts/image.sh" --tag "$image" --engine podman
if ! out=$("${run[@]}" --rm --network none --no-healthcheck "$image" --version 2>"$dir/run.err"); then
  skip "podman cannot run a container here: $(cat "$dir/run.err")"
fi
[ "$out" = "zemtad $version" ] || { echo "image: zemtad --version said: $out" >&2; exit 1; }

# Port 1 and port 2 cabled straight through.
cat >"$dir/state.json" <<'STATE'
{"ports": [{"port": 1, "interface": "eth1"}, {"port": 2, "interface": "eth2"}],
 "flows": [{"table": 0, "inPort": 1, "actions": [{"type": "output", "port": 2}]},
           {"table": 0, "inPort": 2, "actions": [{"type": "output", "port": 1}]}]}
STATE
# Without systemd podman cannot time the health check itself (it says so on
# standard error); "podman healthcheck run" below runs it on demand.
"${run[@]}" -d --name "$name" --network none --cap-add NET_RAW,NET_ADMIN \
  -v "$dir/state.json:/etc/zemta/state.json:ro" "$image" >/dev/null 2>"$dir/run.err"
pid=$(podman inspect -f '{{.State.Pid}}' "$name")
for _ in $(seq 100); do podman exec "$name" /usr/bin/zemta port show >/dev/null 2>&1 && break; sleep 0.1; done
status=0
podman exec "$name" /usr/bin/zemta health >"$dir/health" 2>&1 || status=$?
if [ $status -ne 1 ] || ! grep -q 'waiting for port 1 (eth1), port 2 (eth2)' "$dir/health"; then
  echo "image: before the links, zemta health said ($status):" >&2; cat "$dir/health" >&2
  podman logs "$name" >&2
  exit 1
fi

for i in 1 2; do
  ip netns add "$tag-h$i"
  ip netns exec "$tag-h$i" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
  ip link add "eth$i" netns "$pid" type veth peer name eth0 netns "$tag-h$i"
  nsenter -t "$pid" -n ip link set "eth$i" up
  ip -n "$tag-h$i" addr add "10.9.9.$i/24" dev eth0
  ip -n "$tag-h$i" link set eth0 up
done
if ! podman exec -e CLAB_INTFS=2 "$name" /usr/bin/zemta health --wait 10; then
  podman logs "$name" >&2
  exit 1
fi
# The image's own health check is that same check.
if ! podman healthcheck run "$name"; then
  podman inspect -f '{{json .Config.Healthcheck}}' "$name" >&2
  exit 1
fi
if ! ip netns exec "$tag-h1" ping -c 3 -i 0.2 -W 2 10.9.9.2; then
  podman exec "$name" /usr/bin/zemta port show >&2
  podman logs "$name" >&2
  exit 1
fi
# The eight tools find the library inside, as installed.
podman exec "$name" /usr/bin/calvost 0 | head -3
podman exec "$name" /usr/bin/taldrin show ports >/dev/null

# SIGTERM stops zemtad (process 1) cleanly: exit status 0, no SIGKILL
# after the grace time.
began=$(date +%s%N)
podman stop -t 10 "$name" >/dev/null 2>>"$dir/run.err"
took=$((($(date +%s%N) - began) / 1000000))
code=$(podman inspect -f '{{.State.ExitCode}}' "$name")
echo "image: stopped in $took ms with status $code"
[ "$code" = 0 ] || { echo "image: zemtad ended with $code on SIGTERM" >&2; podman logs "$name" >&2; exit 1; }
podman logs "$name" 2>&1 | grep -q 'signal 15: stopping' || { podman logs "$name" >&2; exit 1; }
echo "image: ok"
