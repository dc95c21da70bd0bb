#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/deps.sh"
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DZEMTA_WERROR=ON "$@" >/dev/null
ninja -C "$build"
