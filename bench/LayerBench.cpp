// The choice of a layer at note-on, on slots of one layer and of a thousand: the table the
// index prepares makes it cost the same whatever the count.
#include "DrumProcessor.h"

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
/** A whole note: processBlock's block of 64 frames with a note-on at its start, on a slot
    of one layer or of a thousand (the same short file in each), every voice playing out. */
void noteOnLayers (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-bench-layers", "", false);
    folder.createDirectory();
    const auto file = folder.getChildFile ("hit.wav");

    {
        juce::AudioBuffer<float> data (1, 256);
        for (int i = 0; i < 256; ++i)
            data.setSample (0, i, 0.5f * std::sin (0.1f * (float) i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (data, 0, 256);
    }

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
