#!/usr/bin/env bash
# Builds and runs every test: unit tests and end-to-end tests against real
# zemtad processes.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/build.sh"
build=${BUILD_DIR:-build}
cd "$build"
ctest -j"$(nproc)" --output-on-failure
