#!/bin/sh
# Installs the build tree into a staging folder (DESTDIR, prefix /usr) as a
# package build does, and checks that what a user expects is there.
# Usage: stage_test.sh BUILD STAGE LIBDIR
set -eu
build=$1 stage=$2 libdir=$3
rm -rf "$stage"
DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" --prefix /usr >"$stage.log"

status=0
fail() { echo "$*" >&2; status=1; }
expect() {
  for f; do [ -e "$stage$f" ] || fail "not installed: $f"; done
}
expect "$libdir/libhalvex.so.1" /usr/include/zemta/zemta_api.h /usr/sbin/zemtad \
       /usr/lib/pkgconfig/halvex.pc /usr/lib/cmake/halvex/halvex-config.cmake \
       /usr/lib/cmake/halvex/halvex-config-version.cmake \
       /usr/lib/systemd/system/zemtad.service /usr/lib/systemd/system/zemtad.socket \
       /usr/share/man/man8/zemtad.8 /usr/share/man/man5/zemta-state.5 \
       /usr/share/doc/zemta/demo.json /usr/bin/zemta /usr/share/man/man8/zemta.8 \
       /usr/share/bash-completion/completions/zemta
for tool in calvost dremmil veskar brunith ostrak pirnel quessa taldrin; do
  expect "/usr/bin/$tool" "/usr/share/bash-completion/completions/$tool" \
         "/usr/share/man/man1/$tool.1"
done

[ "$(readlink "$stage$libdir/libhalvex.so")" = libhalvex.so.1 ] ||
  fail "libhalvex.so is not a link to libhalvex.so.1"
readelf -d "$stage$libdir/libhalvex.so.1" | grep -q 'SONAME.*\[libhalvex\.so\.1\]' ||
  fail "libhalvex.so.1 has no SONAME libhalvex.so.1"
for tool in calvost zemta; do
  readelf -d "$stage/usr/bin/$tool" | grep -q "RUNPATH.*\[$libdir\]" ||
    fail "$tool has no RUNPATH $libdir"
done
grep -qx "ExecStart=/usr/sbin/zemtad \$ZEMTAD_OPTIONS" "$stage/usr/lib/systemd/system/zemtad.service" ||
  fail "zemtad.service does not start /usr/sbin/zemtad"
exit $status
