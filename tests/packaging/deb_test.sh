#!/bin/sh
# Builds the Debian package, installs it on this machine (dpkg -i), runs
# zemtad and tools from it, and removes it again (dpkg -r). It changes the
# machine, so it needs root and runs only under the ctest label "install";
# whatever happens, the package is removed at the end.
# Usage: deb_test.sh BUILD LIBDIR
set -eu
build=$1 libdir=$2
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit $skip
fi
# Several test runs on one machine take turns: the package is one.
exec 9>/tmp/zemta-deb-test.lock
flock -w 300 9 || { echo "FAIL: another package test holds /tmp/zemta-deb-test.lock" >&2; exit 1; }
if dpkg-query -W -f='${Status}' zemta 2>/dev/null | grep -q installed; then
  echo "skipped: a zemta package is already installed here; it is left alone"
  exit $skip
fi

work=$(mktemp -d /tmp/zemta-deb-XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  if dpkg-query -W zemta >/dev/null 2>&1; then dpkg --purge zemta >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

echo "building the package"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$work"/pkg/zemta_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done

echo "installing $(basename "$deb")"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
for f in /usr/sbin/zemtad /usr/bin/calvost "$libdir/libhalvex.so.1" \
         /usr/lib/systemd/system/zemtad.socket /usr/lib/systemd/system/zemtad.service \
         /usr/share/man/man8/zemtad.8 /usr/share/man/man1/calvost.1 \
         /usr/share/man/man5/zemta-state.5 /usr/share/bash-completion/completions/calvost \
         /usr/lib/pkgconfig/halvex.pc /usr/lib/cmake/halvex/halvex-config.cmake; do
  [ -e "$f" ] || fail "not installed: $f"
done
dpkg -L zemta | grep -qx "$libdir/libhalvex.so.1" || fail "dpkg -L does not list libhalvex.so.1"

cat >"$work/state.json" <<'STATE'
{"flowTables": [{"id": 50, "name": "Bridging", "capacity": 64}],
 "flows": [{"table": 50, "vlanId": "0x1064", "destMac": "00:00:5e:00:53:01"}]}
STATE
out=$(/usr/sbin/zemtad --check-state "$work/state.json") || fail "zemtad --check-state"
[ "$out" = "$work/state.json: valid" ] || fail "zemtad --check-state printed: $out"

echo "running the installed zemtad and calvost"
sock=$work/zemtad.sock
/usr/sbin/zemtad --socket "$sock" --state "$work/state.json" 2>"$work/zemtad.log" 9>&- &
server=$!
i=0
while [ ! -S "$sock" ]; do
  i=$((i + 1))
  [ $i -le 200 ] || { cat "$work/zemtad.log" >&2; fail "zemtad did not start"; }
  sleep 0.05
done
out=$(ZEMTA_SOCKET=$sock /usr/bin/calvost --list | tr -d '\r')
expected="Valid flow table IDs:
  50 - Bridging"
[ "$out" = "$expected" ] || fail "calvost --list printed: $out"
out=$(ZEMTA_SOCKET=$sock /usr/bin/quessa list | tr -d '\r')
[ "$out" = "
Current debug level is 3." ] || fail "quessa list printed: $out"
kill "$server"
status=0
wait "$server" || status=$?
server=
[ $status -eq 0 ] || fail "zemtad ended with status $status"
[ ! -e "$sock" ] || fail "zemtad left its socket behind"

if command -v systemd-analyze >/dev/null; then
  # It reports unknown keys and the like without failing: any word is a fault.
  out=$(systemd-analyze verify --man=no /usr/lib/systemd/system/zemtad.socket \
          /usr/lib/systemd/system/zemtad.service 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
fi

echo "removing the package"
dpkg -r zemta >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
for f in /usr/sbin/zemtad /usr/bin/calvost "$libdir/libhalvex.so.1"; do
  [ ! -e "$f" ] || fail "still there after dpkg -r: $f"
done
! dpkg-query -W -f='${Status}' zemta 2>/dev/null | grep -q installed || fail "still installed"
dpkg --purge zemta >/dev/null 2>&1 || fail "dpkg --purge"
echo "ok"
