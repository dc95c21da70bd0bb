#!/bin/sh
# Installs the build tree into a staging folder (DESTDIR, prefix /usr) as a
# package build does, and checks that what a user expects is there and that
# nothing was written outside the staging folder.
# Usage: stage_test.sh BUILD STAGE LIBDIR
set -eu
build=$1 stage=$2 libdir=$3
rm -rf "$stage"
DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" --prefix /usr >"$stage.log"

status=0
fail() { echo "$*" >&2; status=1; }
# Every file belongs to one of the packages' components: an install rule
# without one would be left out of every package.
rm -rf "$stage.none"
DESTDIR=$stage.none "${CMAKE:-cmake}" --install "$build" --prefix /usr --component Unspecified \
  >"$stage.none.log"
if [ -e "$stage.none" ]; then
  fail "installed in no package (no COMPONENT): $(cd "$stage.none" && find . ! -type d)"
  rm -rf "$stage.none"
fi
expect() {
  for f; do [ -e "$stage$f" ] || fail "not installed: $f"; done
}
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$stage.log" | grep -v "^$stage/" || true)
[ -z "$outside" ] || fail "written outside $stage: $outside"
expect "$libdir/libhalvex.so.1" /usr/include/zemta/zemta_api.h /usr/sbin/zemtad \
       /usr/share/pkgconfig/halvex.pc /usr/lib/cmake/halvex/halvex-config.cmake \
       /usr/lib/cmake/halvex/halvex-config-version.cmake \
       /usr/lib/systemd/system/zemtad.service /usr/lib/systemd/system/zemtad.socket \
       /usr/share/man/man8/zemtad.8.gz /usr/share/man/man5/zemta-state.5.gz \
       /usr/share/doc/zemtad/examples/demo.json /etc/default/zemtad
for package in libhalvex1 libhalvex-dev zemtad zemta-tools; do
  expect "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"
done
for tool in calvost dremmil veskar brunith ostrak pirnel quessa taldrin; do
  expect "/usr/bin/$tool" "/usr/share/bash-completion/completions/$tool" \
         "/usr/share/man/man1/$tool.1.gz"
done

[ "$(readlink "$stage$libdir/libhalvex.so")" = libhalvex.so.1 ] ||
  fail "libhalvex.so is not a link to libhalvex.so.1"
readelf -d "$stage$libdir/libhalvex.so.1" | grep -q 'SONAME.*\[libhalvex\.so\.1\]' ||
  fail "libhalvex.so.1 has no SONAME libhalvex.so.1"
# The fixed folder first; the second entry serves installs with a prefix of
# their own.
readelf -d "$stage/usr/bin/calvost" | grep -q "RUNPATH.*\[$libdir:\$ORIGIN/../lib/zemta\]" ||
  fail "calvost's RUNPATH is not $libdir:\$ORIGIN/../lib/zemta"
gzip -t "$stage/usr/share/man/man1/calvost.1.gz" || fail "calvost.1.gz is not gzip"
grep -qx "ExecStart=/usr/sbin/zemtad \$ZEMTAD_OPTIONS" "$stage/usr/lib/systemd/system/zemtad.service" ||
  fail "zemtad.service does not start /usr/sbin/zemtad"
grep -qx "EnvironmentFile=-/etc/default/zemtad" "$stage/usr/lib/systemd/system/zemtad.service" ||
  fail "zemtad.service does not read /etc/default/zemtad"
exit $status
