#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

// JUCE's message manager and leak detectors need the framework started for the whole run.
// HOME is a fresh folder of the run's own: the imports and the default kit folder lie below
// the user's documents, found through HOME, so no test touches the real ones.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // Named by the process, as ctest runs several test programs at once.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tavo-test-home-" + juce::String ((int) ::getpid()) + "-"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const int result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
