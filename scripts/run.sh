#!/usr/bin/env bash
# Installs what is missing, builds the VST3, LV2 and standalone drum machine, and starts
# the standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."
.ci/deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_TESTS=OFF -DTAVO_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target TavoDrumBox_VST3 TavoDrumBox_LV2 TavoDrumBox_Standalone

app="$build/TavoDrumBox_artefacts/Release/Standalone/TAVO DRUM BOX"
echo "VST3:       $build/TavoDrumBox_artefacts/Release/VST3/TAVO DRUM BOX.vst3"
echo "LV2:        $build/TavoDrumBox_artefacts/Release/LV2/TAVO DRUM BOX.lv2"
echo "Standalone: $app"
exec "$app"
