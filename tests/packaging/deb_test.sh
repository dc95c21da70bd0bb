#!/bin/sh
# Builds the Debian packages (libhalvex1, libhalvex-dev, zemtad,
# zemta-tools), checks their relations and runs lintian on them (no error
# allowed), installs them on this machine (dpkg -i), runs zemtad and tools
# from them, and removes them again (dpkg --purge). It changes the machine,
# so it needs root and runs only under the ctest label "install"; whatever
# happens, the packages are removed at the end.
# Usage: deb_test.sh BUILD LIBDIR VERSION
set -eu
build=$1 libdir=$2 version=$3
packages="zemta-tools libhalvex-dev zemtad libhalvex1"  # dependent ones first
skip=77

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit $skip
fi
# Several test runs on one machine take turns: the packages are one set.
exec 9>/tmp/zemta-deb-test.lock
flock -w 300 9 || { echo "FAIL: another package test holds /tmp/zemta-deb-test.lock" >&2; exit 1; }
for p in $packages zemta; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "skipped: package $p is already installed here; it is left alone"
    exit $skip
  fi
done

work=$(mktemp -d /tmp/zemta-deb-XXXXXX)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  for p in $packages; do
    if dpkg-query -W "$p" >/dev/null 2>&1; then dpkg --purge "$p" >/dev/null 2>&1 || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { echo "$work/pkg/$1_${version}_$(dpkg --print-architecture).deb"; }
# has FIELD PACKAGE TEXT: the control field holds TEXT.
has() {
  case "$(dpkg-deb -f "$(deb "$2")" "$1")" in
    *"$3"*) ;;
    *) fail "$2: $1 lacks \"$3\": $(dpkg-deb -f "$(deb "$2")" "$1")" ;;
  esac
}

echo "building the packages"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
for p in $packages; do [ -f "$(deb "$p")" ] || fail "no package $(deb "$p")"; done
has Depends libhalvex1 libc6
has Depends libhalvex-dev "libhalvex1 (= $version)"
has Depends zemta-tools "libhalvex1 (>= $version)"
has Depends zemtad libstdc++6
has Section libhalvex1 libs
has Section libhalvex-dev libdevel
dpkg-deb -c "$(deb zemta-tools)" | grep 'usr/share/man/man1/calvost\.1\.gz$' >/dev/null || fail "calvost.1 is not compressed"
dpkg-deb -c "$(deb zemtad)" | grep 'usr/share/man/man8/zemtad\.8\.gz$' >/dev/null || fail "zemtad.8 is not compressed"
dpkg-deb --ctrl-tarfile "$(deb zemtad)" | tar -xOf - ./conffiles | grep -x /etc/default/zemtad >/dev/null ||
  fail "/etc/default/zemtad is not a conffile"

echo "lintian"
# Tags the library's fixed folder makes unavoidable are overridden in the
# packages, with their reasons; any error left fails.
status=0
# shellcheck disable=SC2046
lintian --no-cfg --fail-on error $(for p in $packages; do deb "$p"; done) >"$work/lintian.log" 2>&1 ||
  status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ $status -eq 0 ] || fail "lintian reports errors, or did not run (status $status)"

echo "installing the packages"
dpkg -i $(for p in $packages; do deb "$p"; done) >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
for f in /usr/sbin/zemtad /usr/bin/calvost "$libdir/libhalvex.so.1" "$libdir/libhalvex.so" \
         /usr/lib/systemd/system/zemtad.socket /usr/lib/systemd/system/zemtad.service \
         /usr/share/man/man8/zemtad.8.gz /usr/share/man/man1/calvost.1.gz \
         /usr/share/man/man5/zemta-state.5.gz /usr/share/bash-completion/completions/calvost \
         /usr/share/pkgconfig/halvex.pc /usr/lib/cmake/halvex/halvex-config.cmake \
         /etc/default/zemtad /usr/share/doc/zemtad/examples/demo.json; do
  [ -e "$f" ] || fail "not installed: $f"
done
dpkg -L libhalvex1 | grep -x "$libdir/libhalvex.so.1" >/dev/null || fail "dpkg -L libhalvex1 does not list libhalvex.so.1"
dpkg-query -W -f='${Conffiles}\n' zemtad | grep -q '^ /etc/default/zemtad ' ||
  fail "dpkg does not know /etc/default/zemtad as a conffile"
grep -q '^#ZEMTAD_OPTIONS="--state /etc/zemta/switch.json"$' /etc/default/zemtad ||
  fail "/etc/default/zemtad lacks the example"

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

echo "removing the packages"
# The library cannot go while the programs need it.
! dpkg -r libhalvex1 >/dev/null 2>&1 || fail "dpkg -r libhalvex1 removed a library still needed"
dpkg -r $packages >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
for f in /usr/sbin/zemtad /usr/bin/calvost "$libdir/libhalvex.so.1"; do
  [ ! -e "$f" ] || fail "still there after dpkg -r: $f"
done
[ -e /etc/default/zemtad ] || fail "dpkg -r removed the conffile /etc/default/zemtad"
dpkg --purge $packages >/dev/null 2>&1 || fail "dpkg --purge"
[ ! -e /etc/default/zemtad ] || fail "dpkg --purge left /etc/default/zemtad"
for p in $packages; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed || fail "$p still installed"
done
echo "ok"
