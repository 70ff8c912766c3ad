// Sample loading of one format: the bytes become a file with that format's extension and
// DrumProcessor::load reads it into a slot. The loader goes by the content, so the four
// builds differ by their corpora, each grown from one format's seeds.
// Built once per format, with TAVO_FUZZ_EXTENSION set to ".wav", ".aiff", ".flac" or ".ogg".
#include "FuzzSupport.h"

using namespace tavo::fuzz;

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& p = preparedProcessor();
    const auto file = writeScratch (juce::String ("input") + TAVO_FUZZ_EXTENSION, data, size);

    // Slot 0 takes every input; slot 1 keeps the first sample that loaded, so that a
    // failed load can be seen to change nothing in a slot that holds something.
    const int slot = p.tracks[1].sample == nullptr ? 1 : 0;
    const SlotSnapshot before (p.tracks[(size_t) slot]);
    const auto error = p.load (slot, file);

    if (error.isEmpty())
    {
        require (p.tracks[(size_t) slot].sample != before.sample, "a load installs a new sample");
        require (p.tracks[(size_t) slot].file == file.getFullPathName(), "a load records the path");
    }
    else
    {
        require (error == DrumProcessor::unreadableText || error == DrumProcessor::readFailedText, "a load error is one of the two texts");
        require (SlotSnapshot (p.tracks[(size_t) slot]) == before, "a refused file changes nothing");
    }

    checkInvariants (p);
    renderEverySlot (p);
    return 0;
}
