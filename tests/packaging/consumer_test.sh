#!/bin/sh
# Builds the consumer program against the staged install with pkg-config or
# with find_package, and runs it.
# Usage: consumer_test.sh pkg-config|cmake STAGE LIBDIR SOURCE WORK [GENERATOR]
# (STAGE: the DESTDIR installed to with prefix /usr; LIBDIR: the library's
# installed folder)
set -eu
how=$1 stage=$2 libdir=$3 src=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
case $how in
  pkg-config)
    flags=$(PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage/usr/share/pkgconfig \
            pkg-config --cflags --libs halvex)
    # shellcheck disable=SC2086
    cc -Wall -Wextra -Werror -o "$work/consumer" "$src/consumer.c" $flags
    ;;
  cmake)
    "${CMAKE:-cmake}" -S "$src" -B "$work" -G "${6:-Ninja}" -DCMAKE_PREFIX_PATH="$stage/usr" \
          -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/configure.log"
    "${CMAKE:-cmake}" --build "$work" >"$work/build.log"
    ;;
  *) echo "unknown way: $how" >&2; exit 2 ;;
esac
# The installed run path names the library's real folder, which the staged
# copy is not in; point the loader at the staged copy instead.
out=$(ZEMTA_SOCKET=/nonexistent/zemtad.sock LD_LIBRARY_PATH="$stage$libdir" "$work/consumer")
expected="group 0x30000000 type 3
initialize -20"
if [ "$out" != "$expected" ]; then
  printf 'consumer printed:\n%s\nexpected:\n%s\n' "$out" "$expected" >&2
  exit 1
fi
# Once installed, it finds the library in its real folder through its run
# path. (With a sysroot, pkg-config moves every path into it, the run path
# too, so the .pc is read without one here.)
case $how in
  pkg-config)
    libs=$(PKG_CONFIG_LIBDIR=$stage/usr/share/pkgconfig pkg-config --libs halvex)
    case " $libs " in
      *" -Wl,-rpath,$libdir "*) ;;
      *) echo "halvex.pc gives no run path to $libdir: $libs" >&2; exit 1 ;;
    esac
    ;;
  cmake)
    readelf -d "$work/consumer" | grep -Eq "R(UN)?PATH.*[[:punct:]]$libdir(:|])" || {
      echo "consumer has no run path to $libdir" >&2
      readelf -d "$work/consumer" >&2
      exit 1
    }
    ;;
esac
echo "consumer built with $how: ok"
