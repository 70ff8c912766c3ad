#!/usr/bin/env bash
# The first command on a fresh machine: installs what is missing, builds the drum machine,
# installs the VST3, LV2 and CLAP into your plug-in folders (~/.vst3, ~/.lv2, ~/.clap), writes the demo
# kit, renders the demo groove through it, and starts the standalone app with the demo kit
# loaded. Without a display it stops after the render and says where the WAV file is.
set -euo pipefail
cd "$(dirname "$0")/.."
.ci/deps.sh

build=${BUILD_DIR:-build}
# Every option this build depends on is stated, whatever the folder was configured with
# before (scripts/test.sh shares it and turns the tests on); the targets below are all
# that is built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_TESTS=OFF -DTAVO_BENCH=OFF \
    -DTAVO_SANITIZE= -DTAVO_FUZZ=OFF
cmake --build "$build" --parallel "$(nproc)" \
    --target TavoDrumBox_VST3 TavoDrumBox_LV2 TavoDrumBox_CLAP TavoDrumBox_Standalone tavo-render tavo-demo-kit

artefacts="$build/TavoDrumBox_artefacts/Release"

# Replaces an earlier copy of the same bundle (or, for the CLAP, file), and nothing else,
# in a plug-in folder.
install_bundle() {
    local bundle=$1 folder=$2 name
    name=$(basename "$bundle")
    mkdir -p "$folder"
    rm -rf "${folder:?}/$name"
    cp -R "$bundle" "$folder/"
    echo "Installed:  $folder/$name"
}
install_bundle "$artefacts/VST3/TAVO DRUM BOX.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/TAVO DRUM BOX.lv2" "$HOME/.lv2"
install_bundle "$artefacts/CLAP/TAVO DRUM BOX.clap" "$HOME/.clap"

# The standalone app starts with the demo kit the first time; later it reopens your own
# last session, which the seeding leaves alone.
seed=()
if [ -n "${DISPLAY:-}" ]; then seed=(--seed-standalone); fi
kit=$("$build/tools/tavo-demo-kit" "${seed[@]}")
echo "Demo kit:   $kit"

renders="$(dirname "$(dirname "$kit")")/Renders"
groove="$renders/TAVO Demo groove.wav"
mkdir -p "$renders"
"$build/tools/tavo-render" --kit "$kit" --out "$groove"

app="$artefacts/Standalone/TAVO DRUM BOX"
if [ -z "${DISPLAY:-}" ]; then
    echo "No display, so no window: listen to the demo groove in $groove"
    exit 0
fi

echo "Demo groove: $groove"
echo "Standalone: $app"
exec "$app"
