#!/usr/bin/env bash
# Builds and runs every test: unit tests and end-to-end tests against real
# zemtad processes; then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, every zemtad forwarding on its
# event loop); then under ThreadSanitizer
# (build-tsan/) the end-to-end tests (the namespace ones included, as root)
# with every server forwarding on a thread of its own, and the gate's own
# tests (the other unit tests are single-threaded and stay out, to keep the
# run short); and a short run of each fuzz target from its seed corpus
# (build-fuzz/, clang). The minute-long soak (label "soak") runs only on
# request: ctest -L soak; a 20-second one (soak_brief) runs with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/build.sh"
# The container image's test needs buildah, podman and runc; it skips, and
# says why, where they cannot be had or containers cannot run.
"$PWD/scripts/deps.sh" containers || echo "test.sh: no container tools: the image test will skip"
build=${BUILD_DIR:-build}
# The "install" tests put the Debian package on this machine and take it off
# again: only as root.
skip=soak
[ "$(id -u)" -eq 0 ] || skip='soak|install'
(cd "$build" && ctest -j"$(nproc)" --no-tests=error --output-on-failure -LE "$skip")

# Forwarding on the event loop here: the plain run forwards on a thread of
# its own (zemtad's default on two CPUs or more), so both ways are covered.
BUILD_DIR=build-asan "$PWD/scripts/build.sh" -DZEMTA_SANITIZE=ON
(cd build-asan && ZEMTA_TEST_ZEMTAD_ARGS=--forwarding-threads=0 \
   ctest -j"$(nproc)" --no-tests=error --output-on-failure -LE "$skip")

BUILD_DIR=build-tsan "$PWD/scripts/build.sh" -DZEMTA_TSAN=ON
(cd build-tsan && ctest -j"$(nproc)" --no-tests=error --output-on-failure -R '^ForwardingGate\.')
(cd build-tsan && ZEMTA_TEST_ZEMTAD_ARGS=--forwarding-threads=1 \
   TSAN_OPTIONS="halt_on_error=1 exitcode=86 ${TSAN_OPTIONS:-}" \
   ctest -j"$(nproc)" --no-tests=error --output-on-failure -L e2e -LE "$skip")

"$PWD/scripts/deps.sh" fuzz
cmake -S . -B build-fuzz -G Ninja -DZEMTA_WERROR=ON -DZEMTA_FUZZ=ON -DZEMTA_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build-fuzz fuzz_targets
(cd build-fuzz && ctest -j"$(nproc)" --no-tests=error --output-on-failure -L fuzz)
