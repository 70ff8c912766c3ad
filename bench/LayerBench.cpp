// The choice of a layer at note-on, on slots of one layer and of a thousand: the table the
// index prepares makes it cost the same whatever the count.
#include "DrumProcessor.h"
#include "Workload.h"

#include <benchmark/benchmark.h>

namespace
{
/** A slot of `count` layers in deep-key fashion: velocity bands over 1-127 of `alternates`
    layers each (1,024 layers of 8 alternates: 128 bands, the last ones a velocity each). */
std::vector<DrumProcessor::Zone> deepKey (int count, int alternates)
{
    std::vector<DrumProcessor::Zone> zones ((size_t) count);
    const int bands = count / alternates;

    for (int l = 0; l < count; ++l)
    {
        const int band = l / alternates;
        zones[(size_t) l].low = juce::jmin (127, 1 + band * 127 / bands);
        zones[(size_t) l].high = juce::jmax (zones[(size_t) l].low, (band + 1) * 127 / bands);
    }

    return zones;
}

void chooseLayer (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto zones = deepKey (count, (int) state.range (1));

    auto track = std::make_unique<DrumProcessor::Track>();
    track->zone = zones[0];
    for (int l = 1; l < count; ++l)
        track->moreLayers.emplace_back().zone = zones[(size_t) l];
    track->index = DrumProcessor::LayerIndex (zones);

    auto turns = DrumProcessor::emptyTurns();
    juce::Random random (1);
    int velocity = 1, sum = 0;

    for (auto _ : state)
    {
        sum += DrumProcessor::chooseLayer (*track, 38, velocity, turns, random);
        velocity = velocity == 127 ? 1 : velocity + 1;
    }

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations());
}
} // namespace

// Layers, alternates per velocity band.
BENCHMARK (chooseLayer)->Name ("layers/choose")->Args ({ 1, 1 })->Args ({ 8, 8 })->Args ({ 1024, 8 });

namespace
{
/** The same slots with the pedal: each velocity band split into `ranges` CC 4 ranges (a hat's
    closed, half-open, open...), the pedal at its top so that the choice walks every zone of
    the cell before the last answers. */
void chooseLayerByPedal (benchmark::State& state)
{
    const int count = (int) state.range (0), ranges = (int) state.range (1);
    auto zones = deepKey (count, ranges);

    for (int l = 0; l < count; ++l)
    {
        const int r = l % ranges;
        zones[(size_t) l].controls[0] = { 4, r * 128 / ranges, (r + 1) * 128 / ranges - 1 };
    }

    auto track = std::make_unique<DrumProcessor::Track>();
    track->zone = zones[0];
    for (int l = 1; l < count; ++l)
        track->moreLayers.emplace_back().zone = zones[(size_t) l];
    track->index = DrumProcessor::LayerIndex (zones);

    auto values = DrumProcessor::Controllers::defaultValues();
    values[4] = 127;
    auto turns = DrumProcessor::emptyTurns();
    juce::Random random (1);
    int velocity = 1, sum = 0;

    for (auto _ : state)
    {
        sum += DrumProcessor::chooseLayer (*track, 38, velocity, turns, random, &values);
        velocity = velocity == 127 ? 1 : velocity + 1;
    }

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations());
}
} // namespace

// Layers, CC 4 ranges per velocity band.
BENCHMARK (chooseLayerByPedal)->Name ("layers/choose-pedal")->Args ({ 3, 3 })->Args ({ 12, 3 })->Args ({ 1024, 8 });

namespace
{
/** A note: processBlock's block of 64 frames with a note-on at its start, on a slot of one
    layer or of a thousand (the same generated one-shot in each). */
void noteOnLayers (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-bench-layers", "", false);
    folder.createDirectory();
    const auto file = tavo::bench::writeKit (folder)[0]; // one of the generated one-shots

    DrumProcessor p;
    std::vector<DrumProcessor::LayerFile> layers;
    for (const auto& zone : deepKey (count, (int) state.range (1)))
        layers.push_back ({ file, zone, 0.0f });
    p.loadLayers (1, layers);
    p.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    int velocity = 1;

    for (auto _ : state)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) velocity), 0);
        p.processBlock (buffer, midi);
        velocity = velocity == 127 ? 1 : velocity + 1;
    }

    state.SetItemsProcessed (state.iterations());
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (noteOnLayers)->Name ("layers/note_block")->Args ({ 1, 1 })->Args ({ 8, 8 })->Args ({ 1024, 8 });
