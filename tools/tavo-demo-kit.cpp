// tavo-demo-kit: writes the demo kit (ten synthesized one-shots and a kit file that
// points at them) into the kit folder, and prints the kit file's path.

#include "state/DemoKit.h"

#include <iostream>

namespace
{
const char* const usageText =
    "usage: tavo-demo-kit [--folder KIT_FOLDER] [--replace] [--seed-standalone [SETTINGS_FILE]]\n"
    "\n"
    "Writes \"TAVO Demo.tavokit\" into KIT_FOLDER (default: TAVO Drum Box/Kits in your\n"
    "documents) and its samples into Samples/Demo beside it, then prints the kit's path.\n"
    "Files already holding the same bytes are not touched. A \"TAVO Demo.tavokit\" that\n"
    "holds another kit is yours and is kept, unless --replace is given.\n"
    "--seed-standalone: the standalone app starts with this kit when it has no saved\n"
    "state yet (its settings file: ~/.config/TAVO DRUM BOX.settings).\n";

void say (const juce::String& line)
{
    std::cerr << "tavo-demo-kit: " << line.toRawUTF8() << std::endl;
}
} // namespace

// The arguments are read in full before anything is written. Messages go to stderr through say(),
// so on a normal run stdout carries the kit's path alone and a script can capture it.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    auto folder = DemoKit::defaultKitFolder();
    bool replace = false, seed = false;
    auto settings = DemoKit::standaloneSettingsFile();

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (argv[i]);
        // An option that needs a value but comes last fails its own test below and ends in the
        // final else, which exits with 2.
        const bool hasNext = i + 1 < argc;

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usageText;
            return 0;
        }

        // getChildFile keeps an absolute path as it is and places a relative one under the current
        // directory.
        if (arg == "--folder" && hasNext)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[++i]));
        else if (arg == "--replace")
            replace = true;
        else if (arg == "--seed-standalone")
        {
            seed = true;
            // The settings file is optional: in "--seed-standalone --replace" the next argument
            // starts with "--", so the default path stays and the loop reads --replace as an
            // option.
            if (hasNext && ! juce::String (argv[i + 1]).startsWith ("--"))
                settings = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[++i]));
        }
        else
        {
            say ("unknown option or missing value: " + arg + " (tavo-demo-kit --help)");
            return 2;
        }
    }

    const auto result = DemoKit::make (folder, replace);

    switch (result.outcome)
    {
        case DemoKit::Outcome::failed:
            say (result.error);
            return 1;
        // A kept kit is not an error: seeding still runs and the exit code is 0.
        case DemoKit::Outcome::kept:
            say (result.kit.getFullPathName() + " holds another kit: kept as it is (--replace writes the demo kit over it)");
            break;
        case DemoKit::Outcome::written:
            say ("wrote " + result.kit.getFullPathName() + " and " + juce::String (result.samplesWritten) + " samples in "
                 + DemoKit::sampleFolder (folder).getFullPathName());
            break;
        // The outcome speaks of the kit file alone, so samples may have been rewritten although
        // the kit is unchanged.
        case DemoKit::Outcome::unchanged:
            if (result.samplesWritten > 0)
                say ("rewrote " + juce::String (result.samplesWritten) + " samples in " + DemoKit::sampleFolder (folder).getFullPathName());
            break;
    }

    // The state is read back from disk, not taken from make(), so after a kept outcome the user's
    // own kit is what gets seeded.
    if (seed)
    {
        juce::MemoryBlock state;
        if (! result.kit.loadFileAsData (state))
        {
            say ("cannot read " + result.kit.getFullPathName());
            return 1;
        }

        // False means nothing was seeded, for instance because a state was already there. That is
        // passed over in silence and the run still succeeds.
        if (DemoKit::seedStandalone (settings, state))
            say ("the standalone app will start with " + result.kit.getFileNameWithoutExtension());
    }

    std::cout << result.kit.getFullPathName() << std::endl;
    return 0;
}
