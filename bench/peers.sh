#!/bin/sh
# Our LV2 build against three peer drum samplers, measured from outside in one LV2 host
# (../shared/tools/lv2render: CPU time inside run() per rendered second, 48 kHz, blocks of
# 512), with The Black Pearl 1.0 from Debian's hydrogen-drumkits:
#   ours      the kit as our import makes it (22 instruments, 106 files in velocity layers)
#   avl       x42's AVL Drumkits, Black Pearl (avldrums.lv2: the same kit, its own SF2)
#   lsp       LSP's multi-sampler x12 holding the same Hydrogen layers of the ten instruments
#             played (lsp-plugins-lv2)
#   drumkv1   drumkv1 with effects off and the ten "-Hard" files (drumkv1-lv2), compared
#             with ours_single, our plug-in with those ten files alone
# Loads: dense (a note every 2 ms), sparse (250 ms), rare (5 s), idle (no note), over the
# ten General MIDI notes with velocities that reach every layer. Runs are interleaved (run 1
# of every case and load, then run 2...) and the table gives medians.
#
#   bench/peers.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR (default build) is configured already; the LV2 bundle and tavo-lv2-state are
# built there. Environment: RUNS (3), SECONDS_PER_RUN (30), LOADS ("dense sparse rare idle"),
# OURS_EXTRA: more of our LV2 folders to run in the same sitting, as NAME=FOLDER
# (e.g. OURS_EXTRA="before=/elsewhere/build/TavoDrumBox_artefacts/Release/LV2").
# The peers are installed from Debian here (apt-get, as root) when missing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:-$source_dir/build}" && pwd)
out=${2:-$build/peers}
tools=${TAVO_LV2RENDER_DIR:-$source_dir/../shared/tools/lv2render}
mkdir -p "$out"
out=$(cd "$out" && pwd)

packages="avldrums.lv2 lsp-plugins-lv2 drumkv1-lv2 hydrogen-drumkits liblilv-dev lv2-dev libsndfile1-dev pkg-config python3"
missing=""
for p in $packages; do
    dpkg -s "$p" > /dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing from Debian:$missing" >&2
    apt-get update > /dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing > /dev/null
fi

cc -std=gnu11 -O2 -o "$out/lv2render" "$tools/lv2render.c" $(pkg-config --cflags --libs lilv-0 sndfile) -lm -lpthread
cmake --build "$build" --parallel 6 --target TavoDrumBox_LV2 tavo-lv2-state > /dev/null
python3 "$tools/make_setups.py" "$out/setups" > /dev/null

exec python3 - "$build" "$out" <<'PY'
import json, os, statistics, subprocess, sys

build, out = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("RUNS", "3"))
seconds = float(os.environ.get("SECONDS_PER_RUN", "30"))
loads = os.environ.get("LOADS", "dense sparse rare idle").split()
rate = 48000
kit = "/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0"
ours_uri = "https://tavo.audio/plugins/drumbox"
lsp_uri = "http://lsp-plug.in/plugins/lv2/multisampler_x12"
avl_uri = "http://gareus.org/oss/lv2/avldrums#BlackPearl"
drumkv1_uri = "http://drumkv1.sourceforge.net/lv2"
lv2render = os.path.join(out, "lv2render")

# The ten instruments the notes play, on their General MIDI notes, and their "-Hard" files.
played = [(36, "Pearl Kick", "PearlKick"), (38, "Pearl Snare", "PearlSnare"), (37, "Pearl Side Stick", "PearlSideStick"),
          (39, "Hand Clap", "HandClap"), (42, "Sabian Hat Closed", "SabianHatClosed"), (46, "Sabian Hat Open", "SabianHatOpen"),
          (48, "Pearl Tom 1", "PearlTom1"), (45, "Pearl Tom 2", "PearlTom2"), (43, "Pearl Tom Floor", "PearlTomFloor"),
          (49, "Sabian Crash", "SabianCrash")]
notes = [n for n, _, _ in played]
velocities = [10, 35, 60, 85, 110, 127, 50]  # seven against ten notes: every note meets every velocity
intervals = {"dense": 0.002, "sparse": 0.25, "rare": 5.0, "idle": None}

def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path

# Patterns: frame, note, velocity, channel 10.
patterns = {}
for load in loads:
    lines = []
    if intervals[load] is not None:
        step, t, i = round(intervals[load] * rate), 0, 0
        while t < seconds * rate:
            lines.append("%d %d %d 10" % (t, notes[i % 10], velocities[i % len(velocities)]))
            t, i = t + step, i + 1
    else:
        lines.append("0 36 0 10")  # a note-off: nothing sounds
    patterns[load] = write(os.path.join(out, load + ".pattern"), "\n".join(lines) + "\n")

# Our states: the Hydrogen kit as the import makes it, and the ten files alone (an SFZ).
sfz = "".join("<region> sample=%s/%s-Hard.wav key=%d\n" % (kit, stem, n) for n, _, stem in played)
write(os.path.join(out, "single.sfz"), sfz)
tool = os.path.join(build, "bench", "tavo-lv2-state")
subprocess.run([tool, os.path.join(kit, "drumkit.xml"), os.path.join(out, "ours.ttl")], check=True, stderr=subprocess.DEVNULL)
subprocess.run([tool, os.path.join(out, "single.sfz"), os.path.join(out, "ours-single.ttl")], check=True, stderr=subprocess.DEVNULL)

# LSP: the same layers (file, top velocity in %), each instrument on its note, channel 10.
import xml.etree.ElementTree as ET
root = ET.parse(os.path.join(kit, "drumkit.xml")).getroot()
ns = root.tag.split("}")[0] + "}" if root.tag.startswith("{") else ""
layers = {}
for inst in root.iter(ns + "instrument"):
    layers[inst.findtext(ns + "name")] = [(l.findtext(ns + "filename"), float(l.findtext(ns + "max")))
                                          for l in inst.iter(ns + "layer")]
props = []
for i, (note, name, _) in enumerate(played):
    props += ['<%s/ports#note_%d> "%.1f"^^xsd:float' % (lsp_uri, i, note % 12),
              '<%s/ports#oct_%d> "%.1f"^^xsd:float' % (lsp_uri, i, note // 12),
              '<%s/ports#chan_%d> "9.0"^^xsd:float' % (lsp_uri, i)]
    for l, (file, top) in enumerate(sorted(layers[name], key=lambda x: x[1])[:8]):
        props += ['<%s/ports#sf_%d_%d> "%s/%s"^^atom:Path' % (lsp_uri, i, l, kit, file),
                  '<%s/ports#vl_%d_%d> "%.3f"^^xsd:float' % (lsp_uri, i, l, 100.0 * top),
                  '<%s/ports#on_%d_%d> "1.0"^^xsd:float' % (lsp_uri, i, l)]
write(os.path.join(out, "lsp.ttl"),
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
      "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n<> a pset:Preset ;\n\tlv2:appliesTo <%s> ;\n"
      "\tstate:state [\n\t\t%s\n\t] .\n" % (lsp_uri, " ;\n\t\t".join(props)))

ours_folders = [("ours", os.path.join(build, "TavoDrumBox_artefacts", "Release", "LV2"))]
for item in os.environ.get("OURS_EXTRA", "").split():
    name, folder = item.split("=", 1)
    ours_folders.append((name, folder))

system = "/usr/lib/lv2"
cases = []  # name, uri, LV2_PATH, extra arguments
for name, folder in ours_folders:
    cases.append((name, ours_uri, folder, ["--state", os.path.join(out, "ours.ttl")]))
    cases.append((name + "_single", ours_uri, folder, ["--state", os.path.join(out, "ours-single.ttl")]))
cases += [("avl", avl_uri, system, []),
          ("lsp", lsp_uri, system, ["--state", os.path.join(out, "lsp.ttl")]),
          ("drumkv1", drumkv1_uri, system, ["--state", os.path.join(out, "setups", "drumkv1-plain.ttl")])]

results = {}
commands = []
with open(os.path.join(out, "results.jsonl"), "w") as log:
    for run in range(runs):
        for load in loads:
            for name, uri, path, extra in cases:
                command = [lv2render, "--rate", str(rate), "--block", "512", "--settle", "1", *extra,
                           "--midi", patterns[load], "--seconds", str(seconds), uri]
                env = dict(os.environ, LV2_PATH=path)
                done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                line = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else "{}"
                result = json.loads(line)
                if done.returncode != 0 or "cpu_per_s" not in result or (load != "idle" and result.get("peak", 0) <= 0):
                    sys.exit("%s %s: failed or silent (%s)" % (name, load, " ".join(command)))
                results.setdefault((name, load), []).append(result["cpu_per_s"] * 1e6)
                log.write(json.dumps(dict(result, case=name, load=load, run=run + 1)) + "\n")
                if run == 0:
                    commands.append("LV2_PATH=%s %s" % (path, " ".join("'%s'" % c if " " in c else c for c in command)))
write(os.path.join(out, "commands.txt"), "\n".join(commands) + "\n")

def med(name, load):
    return statistics.median(results[(name, load)])

lines = ["CPU inside run() per rendered second, µs (medians of %d interleaved runs of %g s)" % (runs, seconds), ""]
head = "| load | " + " | ".join(n for n, _ in ours_folders) + " | AVL | LSP | " + " | ".join(
    "AVL / %s | LSP / %s" % (n, n) for n, _ in ours_folders) + " |"
lines += [head, "|" + "---|" * (head.count("|") - 1)]
for load in loads:
    ours = [med(n, load) for n, _ in ours_folders]
    avl, lsp = med("avl", load), med("lsp", load)
    lines.append("| %s | %s | %.0f | %.0f | %s |" % (load, " | ".join("%.0f" % o for o in ours), avl, lsp,
                 " | ".join("%.2f× | %.2f×" % (avl / o, lsp / o) for o in ours)))

lines += ["", "The ten single files: drumkv1's engine cost against ours (each less its own idle), and AVL's whole cost against ours:", ""]
head = "| load | drumkv1 | " + " | ".join("%s_single | drumkv1 / %s (less idle) | AVL / %s_single" % (n, n, n) for n, _ in ours_folders) + " |"
lines += [head, "|" + "---|" * (head.count("|") - 1)]
for load in loads:
    k = med("drumkv1", load)
    cells = []
    for n, _ in ours_folders:
        o = med(n + "_single", load)
        own = o - med(n + "_single", "idle") if "idle" in loads else o
        kown = k - med("drumkv1", "idle") if "idle" in loads else k
        cells.append("%.0f | %s | %.2f×" % (o, "%.2f×" % (kown / own) if load != "idle" and own > 0 else "-", med("avl", load) / o))
    lines.append("| %s | %.0f | %s |" % (load, k, " | ".join(cells)))

text = "\n".join(lines) + "\n"
write(os.path.join(out, "summary.md"), text)
print(text)
PY
