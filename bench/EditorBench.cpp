#include "DrumProcessor.h"
#include "Workload.h"
#include "editor/DrumEditor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <thread>

// The framework's own wait for the next message (not in its public headers): the message
// loop a host or the standalone app runs sleeps in it until there is something to do.
// MessageManager::runDispatchLoopUntil instead checks for messages every millisecond,
// which costs its thread more than the window it would be measuring.
namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
#endif
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#if JUCE_MAJOR_VERSION >= 8
} // namespace detail
using detail::dispatchNextMessageOnSystemQueue;
#endif
} // namespace juce

// The editor's cost: one tick of its refresh timer when nothing changed since the last
// one (the editor polls the processor fifteen times a second for as long as its window is
// open), the whole window on the screen while a groove plays, and one frame of the
// waveform panel at 200 % for the longest sample a slot takes.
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

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Runs the message loop as a host does, waiting for each message, for `ms` milliseconds.
void runMessagesFor (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    juce::Timer::callAfterDelay (ms, [] {}); // wakes the loop at the end

    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The share of one core, in percent, that this thread uses over the benchmark's iterations of
// three seconds of the message loop each.
double coreShare (benchmark::State& state)
{
    double busy = 0.0, wall = 0.0;

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        const auto cpu = threadSeconds();
        runMessagesFor (3000);
        busy += threadSeconds() - cpu;
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    }

    return 100.0 * busy / wall;
}

// A window on a bare X server meets harmless errors (window-manager properties it does not
// know), which end the process unless someone handles them, as hosts do.
void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetErrorHandler = Handler (*) (Handler);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*) { return 0; });
}

// The window open on the screen at its scale (the first argument, in percent) while another
// thread plays the sparse groove in real time (or, with a second argument of 0, with nothing
// playing: what the framework's own timers and the window cost at rest): the share of one
// core that the message thread spends on the window, its timer and the painting it asks
// for ("core %"). The mouse rests beside the window, as while one plays on keys or pads, or
// with a third argument of 1 over it, where the tooltips follow it.
void editorWithGroove (benchmark::State& state)
{
    const bool grooving = state.range (1) != 0;
    const bool mouseOver = state.range (2) != 0;
    tolerateXErrors();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-bench-window", "", false);
    folder.createDirectory();
    DrumZoom::useSettingsFile (folder.getChildFile ("Window.settings")); // not the user's zoom
    tavo::bench::Session session (tavo::bench::Work::sparse, tavo::bench::writeKit (folder),
                                  [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { p.processBlock (b, m); });
    std::unique_ptr<juce::AudioProcessorEditor> editor (session.processor.createEditor());
    const auto percent = (int) state.range (0);
    editor->setSize (12 * percent, 8 * percent);
    editor->setTopLeftPosition (20, 20);
    juce::Desktop::setMousePosition (mouseOver ? editor->getBounds().getCentre() : juce::Point<int> (5, 5));
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    std::atomic<bool> playing { true };
    std::thread audio ([&]
                       {
                           const double blockSeconds = tavo::bench::blockSize / tavo::bench::hostRate;
                           while (playing)
                           {
                               if (grooving)
                                   session.render (blockSeconds);

                               std::this_thread::sleep_for (std::chrono::duration<double> (blockSeconds));
                           }
                       });

    runMessagesFor (500); // the first paint of the whole window
    const auto share = coreShare (state);

    playing = false;
    audio.join();
    editor.reset(); // it keeps its size in the settings file
    DrumZoom::useSettingsFile ({});
    folder.deleteRecursively();
    state.counters["core %"] = share;
}

// A bare window of the same size, with nothing in it and nothing playing: what any window of
// the framework costs its thread on this screen (its timers, the screen's refresh among them),
// to be taken from editorWithGroove's figures for the editor's own share.
void bareWindow (benchmark::State& state)
{
    tolerateXErrors();
    struct Bare : juce::Component
    {
        Bare() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
    } window;
    window.setBounds (20, 20, 1200, 800);
    juce::Desktop::setMousePosition ({ 5, 5 });
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    runMessagesFor (500);
    state.counters["core %"] = coreShare (state);
}

// One frame of the waveform panel at 200 % with a 120-second stereo sample loaded.
void waveFrame (benchmark::State& state)
{
    DrumProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const juce::TemporaryFile file (".wav");
    {
        juce::AudioBuffer<float> sound (2, (int) (DrumProcessor::maxSampleSeconds * 48000.0) - 48);
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sound.getNumSamples(); ++i)
                sound.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) (i % 48000) / 8000.0f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file.getFile()), 48000.0, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
    }

    if (processor.load (0, file.getFile()).isNotEmpty())
    {
        state.SkipWithError ("the long sample did not load");
        return;
    }

    DrumEditor editor (processor);
    editor.setSize (2400, 1600);
    editor.timerCallback();
    auto* wave = &editor.wave;
    const auto area = wave->getLocalBounds();
    juce::Image image (juce::Image::ARGB, area.getWidth() * 2, area.getHeight() * 2, true);
    {
        juce::Graphics g (image); // the first frame makes what the later ones reuse
        g.addTransform (juce::AffineTransform::scale (2.0f));
        wave->paintEntireComponent (g, false);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        wave->paintEntireComponent (g, false);
    }
}
} // namespace

BENCHMARK (editorTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorWithGroove)->Args ({ 100, 1, 0 })->Args ({ 200, 1, 0 })->Args ({ 100, 0, 0 })->Args ({ 100, 1, 1 })->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (bareWindow)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (waveFrame)->Unit (benchmark::kMicrosecond);
