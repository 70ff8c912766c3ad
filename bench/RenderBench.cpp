#include "ReferenceRenderer.h"
#include "Workload.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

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
    ownOutputs, // processBlock with the widest kernels, every slot on an output of its own
    layered     // processBlock with the widest kernels, every slot layered (makeLayered)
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
    if (engine == Engine::layered)
        makeLayered (session.processor, kit());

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

double threadMilliseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec * 1e-6;
}

// Pitch automation in "Haute": every block, each of the ten slots gets a new pitch (a slow
// sweep between -12 and +12 semitones, each slot at its own place in it) while the dense
// load plays. Reports the longest block, in milliseconds, besides the realtime factor: a
// change of pitch must not cost the audio thread more than the reading itself.
void pitchAutomation (benchmark::State& state)
{
    Renderer renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { p.processBlock (b, m); };
    Session session (Work::dense, kit(), renderer);
    session.processor.setHighQuality (true);

    juce::RangedAudioParameter* pitch[DrumProcessor::numSlots];
    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
        pitch[slot] = session.processor.parameters.getParameter (DrumProcessor::id (slot, "pitch"));

    session.render (2.0);

    const double blockSeconds = blockSize / hostRate;
    const int blocks = (int) (secondsPerIteration / blockSeconds);
    double longest = 0.0, longestCpu = 0.0, total = 0.0;
    juce::int64 block = 0;

    for (auto _ : state)
    {
        for (int n = 0; n < blocks; ++n, ++block)
        {
            for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
            {
                const float value = 12.0f * (float) std::sin (0.01 * (double) block + 0.6 * slot);
                pitch[slot]->setValueNotifyingHost (pitch[slot]->convertTo0to1 (value));
            }

            const double cpuStart = threadMilliseconds();
            const auto start = std::chrono::steady_clock::now();
            session.render (blockSeconds);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            const double cpu = threadMilliseconds() - cpuStart;
            longest = std::max (longest, ms);
            longestCpu = std::max (longestCpu, cpu);
            total += cpu;
        }
    }

    // The thread's CPU time is what a shared machine disturbs least; the wall time also
    // counts the moments the thread did not run.
    state.counters["longest_block_cpu_ms"] = longestCpu;
    state.counters["longest_block_ms"] = longest;
    state.counters["mean_block_cpu_ms"] = total / (double) block;
    state.counters["voices"] = session.meanVoices();
}
} // namespace

BENCHMARK (pitchAutomation)->Name ("render/dense_pitch_automation_high")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_CAPTURE (render, dense, Work::dense, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse, Work::sparse, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, rare, Work::rare, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle, Work::idle, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, idle_at_rest, Work::idleAtRest, Engine::processor)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, dense_layered, Work::dense, Engine::layered)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (render, sparse_layered, Work::sparse, Engine::layered)->Unit (benchmark::kMillisecond);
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
