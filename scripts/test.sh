#!/usr/bin/env bash
# Builds and runs every test: unit tests and end-to-end tests against real
# zemtad processes.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/build.sh"
build=${BUILD_DIR:-build}
cd "$build"
# The "install" tests put the Debian package on this machine and take it off
# again: only as root.
if [ "$(id -u)" -eq 0 ]; then
  ctest -j"$(nproc)" --output-on-failure
else
  ctest -j"$(nproc)" --output-on-failure -LE install
fi
