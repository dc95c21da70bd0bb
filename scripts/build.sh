#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), warnings as errors.
# One line per stage; the build shows its own progress.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "build.sh: checking the Debian packages the build needs"
"$PWD/scripts/deps.sh"
build=${BUILD_DIR:-build}
echo "build.sh: configuring $build"
cmake -S . -B "$build" -G Ninja -DZEMTA_WERROR=ON "$@" >/dev/null
echo "build.sh: building $build"
ninja -C "$build"
