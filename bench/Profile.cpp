// Renders one of the benchmark loads for a given time, so that callgrind can count the
// instructions of the render alone:
//   valgrind --tool=callgrind --toggle-collect=tavoProfiledRender tavo-profile dense 2
// Instructions per rendered second = the reported total / the seconds given.
#include "ReferenceRenderer.h"
#include "Workload.h"

#include <iostream>

using namespace tavo::bench;

extern "C" __attribute__ ((noinline)) void tavoProfiledRender (Session& session, double seconds)
{
    session.render (seconds);
}

int main (int argc, char** argv)
{
    const juce::String work = argc > 1 ? argv[1] : "dense";
    const double seconds = argc > 2 ? juce::String (argv[2]).getDoubleValue() : 1.0;
    const bool reference = argc > 3 && juce::String (argv[3]) == "reference";

    Work w = Work::dense;
    if (work == "sparse")
        w = Work::sparse;
    else if (work == "idle")
        w = Work::idle;
    else if (work != "dense")
    {
        std::cerr << "usage: tavo-profile dense|sparse|idle [seconds] [reference]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-profile-kit", "", false);
    folder.createDirectory();

    {
        Renderer renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { p.processBlock (b, m); };
        if (reference)
            renderer = [] (DrumProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) { tavo::test::referenceProcessBlock (p, b, m); };

        Session session (w, writeKit (folder), renderer);
        session.render (2.0);
        tavoProfiledRender (session, seconds);
        std::cout << name (w) << (reference ? " (reference)" : "") << ": " << seconds << " s rendered, "
                  << session.meanVoices() << " voices on average\n";
    }

    folder.deleteRecursively();
    return 0;
}
