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

enum class Engine
{
    processor, // processBlock with the widest kernels the machine has
    narrow,    // processBlock with the four-lane (SSE2) kernels every x86-64 has
    reference, // the plain frame-by-frame renderer
    high,      // processBlock in "Haute": the 44.1 kHz samples converted, pitch band-limited
    ownOutputs // processBlock with the widest kernels, every slot on an output of its own
};

// Reports the realtime factor (seconds rendered per second of CPU time) and the mean
// number of voices sounding, which shows that the load is what its name says. With
// `pitched`, the slots play 7 semitones up and down by turns (every read between frames).
void render (benchmark::State& state, Work work, Engine engine, bool pitched = false)
{
    Renderer renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { p.processBlock (b, m); };
    if (engine == Engine::reference)
        renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { tavo::test::referenceProcessBlock (p, b, m); };

    tavo::render::allowWideVectors (engine != Engine::narrow);
    Session session (work, kit(), renderer, engine == Engine::ownOutputs);
    tavo::render::allowWideVectors (true);
    session.processor.setHighQuality (engine == Engine::high);

    for (int slot = 0; pitched && slot < DrumProcessor::numSlots; ++slot)
    {
        auto* pitch = session.processor.parameters.getParameter (DrumProcessor::id (slot, "pitch"));
        pitch->setValueNotifyingHost (pitch->convertTo0to1 (slot % 2 == 0 ? 7.0f : -7.0f));
    }

    session.render (2.0); // the dense load needs a moment to fill all 64 voices

    for (auto _ : state)
        session.render (secondsPerIteration);

    state.counters["realtime"] = benchmark::Counter (secondsPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voices"] = session.meanVoices();
}
} // namespace

BENCHMARK_CAPTURE (render, dense, Work::dense, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse, Work::sparse, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, rare, Work::rare, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle, Work::idle, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_at_rest, Work::idleAtRest, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_own_outputs, Work::dense, Engine::ownOutputs)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_own_outputs, Work::sparse, Engine::ownOutputs)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, rare_own_outputs, Work::rare, Engine::ownOutputs)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_own_outputs, Work::idle, Engine::ownOutputs)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_sse2, Work::dense, Engine::narrow)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_sse2, Work::sparse, Engine::narrow)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, rare_sse2, Work::rare, Engine::narrow)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_sse2, Work::idle, Engine::narrow)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_high, Work::dense, Engine::high)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_high, Work::sparse, Engine::high)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, rare_high, Work::rare, Engine::high)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_high, Work::idle, Engine::high)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_pitched, Work::dense, Engine::processor, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_pitched_high, Work::dense, Engine::high, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_pitched, Work::sparse, Engine::processor, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_pitched_high, Work::sparse, Engine::high, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_reference, Work::dense, Engine::reference)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_reference, Work::sparse, Engine::reference)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, rare_reference, Work::rare, Engine::reference)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_reference, Work::idle, Engine::reference)->Unit (benchmark::kMillisecond);
