#!/usr/bin/env bash
# Installs what is missing, builds everything from this checkout and runs every test.
# Usage: scripts/test.sh            (build folder: build, or $BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
.ci/deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"

# Editor tests open windows: one virtual display serves the whole run.
xvfb-run -a -s "-screen 0 1600x1000x24" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 900 -j "$(nproc)"
