#include "DrumProcessor.h"

#include <benchmark/benchmark.h>

// One tick of the editor's refresh timer when nothing changed since the last one: the
// editor polls the processor fifteen times a second for as long as its window is open.
namespace
{
void editorTick (benchmark::State& state)
{
    DrumProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* timer = dynamic_cast<juce::Timer*> (editor.get());

    if (timer == nullptr)
    {
        state.SkipWithError ("this editor has no refresh timer");
        return;
    }

    timer->timerCallback(); // takes in the state once; the ticks below find nothing new

    for (auto _ : state)
        timer->timerCallback();
}
} // namespace

BENCHMARK (editorTick)->Unit (benchmark::kMicrosecond);
