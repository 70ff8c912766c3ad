// Host state blocks through DrumProcessor::setStateInformation. Seeds name sample files
// written at start-up, so restoring also exercises the loads they ask for.
#include "FuzzSupport.h"
#include "FuzzSeeds.h"

using namespace tavo::fuzz;

namespace
{
DrumProcessor& processor()
{
    static DrumProcessor* p = []
    {
        startJuce();
        writeSeedSamples();
        auto* created = new DrumProcessor();
        created->setPlayConfigDetails (0, 2, 48000.0, 256);
        created->prepareToPlay (48000.0, 256);
        return created;
    }();
    return *p;
}
/** What a restore sets: every parameter's value and every slot's texts. */
std::vector<juce::String> liveState (DrumProcessor& p)
{
    std::vector<juce::String> values;

    for (auto* param : p.getParameters())
        values.push_back (juce::String (param->getValue()));

    const juce::ScopedLock sl (p.lock);

    for (const auto& t : p.tracks)
        values.insert (values.end(), { t.file, t.folder, t.message });

    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return -1;

    auto& p = processor();
    const auto before = stateOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    const bool accepted = xml != nullptr && xml->hasTagName (DrumProcessor::stateType);

    p.setStateInformation (data, (int) size);
    const auto after = stateOf (p);

    if (! accepted)
        require (after == before, "a refused state block changes nothing");

    // Whatever was restored must survive a save and a restore of its own: the same
    // parameter values and slot texts. (Not always the same bytes: a document holding a
    // value out of a parameter's range plays it clamped, but the framework's tree keeps
    // the stored text until the value next changes.)
    if (accepted)
    {
        const auto live = liveState (p);
        p.setStateInformation (after.getData(), (int) after.getSize());
        require (liveState (p) == live, "a saved state restores to itself");
    }

    checkInvariants (p);
    renderEverySlot (p);
    return 0;
}
