// Writes the fuzzers' starting corpora: TavoFuzzSeeds <folder>.
#include "FuzzSeeds.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: TavoFuzzSeeds <corpus folder>\n";
        return 2;
    }

    // Must stay alive until the end of main, since building the states constructs a DrumProcessor,
    // which needs JUCE running.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is taken as
    // it is.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! tavo::fuzz::writeSeedCorpora (root))
    {
        std::cerr << "could not write every seed under " << root.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
