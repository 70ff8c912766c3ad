// Renders one of the benchmark loads for a given time, so that callgrind can count the
// instructions of the render alone:
//   valgrind --tool=callgrind --toggle-collect=tavoProfiledRender tavo-profile dense 2
// Instructions per rendered second = the reported total / the seconds given.
#include "ReferenceRenderer.h"
#include "Workload.h"

#include <iostream>

using namespace tavo::bench;

// Callgrind finds the function by its symbol, so extern "C" keeps the name unmangled and noinline
// keeps a real call to toggle on; inlined into main, it would leave nothing to count.
extern "C" __attribute__ ((noinline)) void tavoProfiledRender (Session& session, double seconds)
{
    session.render (seconds);
}

int main (int argc, char** argv)
{
    const juce::String work = argc > 1 ? argv[1] : "dense";
    const double seconds = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 1.0;
    // Any of the options, together: "shaped sse2" is the shaped load on the four-lane kernels.
    juce::StringArray options;
    for (int a = 3; a < argc; ++a)
        options.add (argv[a]);

    const juce::String engine = options.joinIntoString (" ");
    const bool reference = options.contains ("reference");

    Work w = Work::dense;
    if (work == "sparse")
        w = Work::sparse;
    else if (work == "rare")
        w = Work::rare;
    else if (work == "idle")
        w = Work::idle;
    else if (work == "idle-at-rest")
        w = Work::idleAtRest;
    else if (work != "dense")
    {
        std::cerr << "usage: tavo-profile dense|sparse|rare|idle|idle-at-rest [seconds] [reference|sse2|outputs|layered|shaped ...]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-profile-kit", "", false);
    folder.createDirectory();

    {
        Renderer renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { p.processBlock (b, m); };
        if (reference)
            renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { tavo::test::referenceProcessBlock (p, b, m); };

        tavo::render::allowWideVectors (! options.contains ("sse2"));
        const auto kit = writeKit (folder);
        Session session (w, kit, renderer, options.contains ("outputs"));
        if (options.contains ("layered"))
            makeLayered (session.processor, kit);
        if (options.contains ("shaped"))
            makeShaped (session.processor);
        session.render (2.0);
        tavoProfiledRender (session, seconds);
        std::cout << name (w) << (engine.isNotEmpty() ? " (" + engine + ")" : juce::String()) << ": " << seconds << " s rendered, "
                  << session.meanVoices() << " voices on average\n";
    }

    folder.deleteRecursively();
    return 0;
}
