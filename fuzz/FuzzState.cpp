// Host state blocks through DrumProcessor::setStateInformation. Seeds name sample files
// written at start-up, so restoring also exercises the loads they ask for.
#include "FuzzSupport.h"
#include "FuzzSeeds.h"

using namespace tavo::fuzz;

namespace
{
DrumProcessor& processor()
{
    static DrumProcessor& p = []() -> DrumProcessor&
    {
        startJuce();
        writeSeedSamples();
        return preparedProcessor();
    }();
    return p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    auto& p = processor();
    const auto before = stateOf (p);
    const bool accepted = DrumProcessor::readState (data, (int) size) != nullptr;

    p.setStateInformation (data, (int) size);
    const auto after = stateOf (p);

    if (! accepted)
        require (after == before, "a refused state block changes nothing");

    // What a save gives back restores to itself: one save and restore later, saving again
    // gives the same bytes. (Not always right after the first restore: a malformed document
    // can hold one attribute twice; the framework plays the first and a save writes the last.)
    if (accepted)
    {
        p.setStateInformation (after.getData(), (int) after.getSize());
        const auto second = stateOf (p);
        p.setStateInformation (second.getData(), (int) second.getSize());
        require (stateOf (p) == second, "a saved state restores to itself");
    }

    checkInvariants (p);
    renderEverySlot (p);
    return 0;
}
