#!/bin/sh
# cmake --install --prefix P: everything goes below P, nothing elsewhere, and
# the installed programs run from there, finding their library below P when
# the fixed folder does not hold one.
# Usage: prefix_test.sh BUILD WORK LIBDIR
set -eu
build=$1 work=$2 libdir=$3
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$work/install.log"

status=0
fail() { echo "FAIL: $*" >&2; status=1; }
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | grep -v "^$prefix/" || true)
[ -z "$outside" ] || fail "written outside $prefix: $outside"
for f in lib/zemta/libhalvex.so.1 lib/zemta/libhalvex.so bin/calvost sbin/zemtad etc/default/zemtad \
         share/pkgconfig/halvex.pc lib/systemd/system/zemtad.service share/man/man1/calvost.1.gz; do
  [ -e "$prefix/$f" ] || fail "not installed: $prefix/$f"
done
service=$prefix/lib/systemd/system/zemtad.service
grep -qx "ExecStart=$prefix/sbin/zemtad \$ZEMTAD_OPTIONS" "$service" || fail "ExecStart in $service"
grep -qx "EnvironmentFile=-$prefix/etc/default/zemtad" "$service" || fail "EnvironmentFile in $service"
got=$(PKG_CONFIG_LIBDIR=$prefix/share/pkgconfig pkg-config --variable=libdir halvex)
[ "$got" = "$prefix/lib/zemta" ] || fail "halvex.pc: libdir=$got"

# The library the loader picks: the fixed folder's if there is one there
# (an installed package), else the one below the prefix.
want=$prefix/lib/zemta/libhalvex.so.1
[ ! -e "$libdir/libhalvex.so.1" ] || want=$libdir/libhalvex.so.1
got=$(ldd "$prefix/bin/calvost" | sed -n 's/.*libhalvex\.so\.1 => \([^ ]*\) .*/\1/p')
[ "$(readlink -f "$got")" = "$(readlink -f "$want")" ] || fail "calvost loads libhalvex.so.1 from \"$got\", not $want"

sock=$work/zemtad.sock
"$prefix/sbin/zemtad" --socket "$sock" 2>"$work/zemtad.log" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
i=0
while [ ! -S "$sock" ]; do
  i=$((i + 1))
  [ $i -le 200 ] || { cat "$work/zemtad.log" >&2; exit 1; }
  sleep 0.05
done
out=$(ZEMTA_SOCKET=$sock "$prefix/bin/quessa" list | tr -d '\r')
[ "$out" = "
Current debug level is 3." ] || fail "quessa list printed: $out"
[ $status -eq 0 ] && echo "install with a prefix: ok"
exit $status
