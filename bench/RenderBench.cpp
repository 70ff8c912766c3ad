#include "ReferenceRenderer.h"
#include "Workload.h"

#include <benchmark/benchmark.h>

using namespace tavo::bench;

namespace
{
/** The generated kit, written once per process into a temporary folder. */
const juce::Array<juce::File>& kit()
{
    struct Files
    {
        Files() { folder.createDirectory(); files = writeKit (folder); }
        ~Files() { folder.deleteRecursively(); }
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-bench-kit", "", false);
        juce::Array<juce::File> files;
    };
    static const Files files;
    return files.files;
}

constexpr double secondsPerIteration = 60.0;

// Reports the realtime factor (seconds rendered per second of CPU time) and the mean
// number of voices sounding, which shows that the load is what its name says.
void render (benchmark::State& state, Work work, bool reference)
{
    Renderer renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { p.processBlock (b, m); };
    if (reference)
        renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { tavo::test::referenceProcessBlock (p, b, m); };

    Session session (work, kit(), renderer);
    session.render (2.0); // the dense load needs a moment to fill all 64 voices

    for (auto _ : state)
        session.render (secondsPerIteration);

    state.counters["realtime"] = benchmark::Counter (secondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voices"] = session.meanVoices();
}
} // namespace

BENCHMARK_CAPTURE (render, dense, Work::dense, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse, Work::sparse, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle, Work::idle, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_reference, Work::dense, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_reference, Work::sparse, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_reference, Work::idle, true)->Unit (benchmark::kMillisecond);
