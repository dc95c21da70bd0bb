#!/usr/bin/env bash
# Builds and runs every test: unit tests and end-to-end tests against real
# zemtad processes; then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and a short run of each fuzz
# target from its seed corpus (build-fuzz/, clang). The minute-long soak
# (label "soak") runs only on request: ctest -L soak; a 20-second one
# (soak_brief) runs with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/build.sh"
build=${BUILD_DIR:-build}
# The "install" tests put the Debian package on this machine and take it off
# again: only as root.
skip=soak
[ "$(id -u)" -eq 0 ] || skip='soak|install'
(cd "$build" && ctest -j"$(nproc)" --no-tests=error --output-on-failure -LE "$skip")

BUILD_DIR=build-asan "$PWD/scripts/build.sh" -DZEMTA_SANITIZE=ON
(cd build-asan && ctest -j"$(nproc)" --no-tests=error --output-on-failure -LE "$skip")

"$PWD/scripts/deps.sh" fuzz
cmake -S . -B build-fuzz -G Ninja -DZEMTA_WERROR=ON -DZEMTA_FUZZ=ON -DZEMTA_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build-fuzz fuzz_targets
(cd build-fuzz && ctest -j"$(nproc)" --no-tests=error --output-on-failure -L fuzz)
