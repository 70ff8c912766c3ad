#include "TestFixtures.h"

#include <vector>

using namespace tavo::test;

//==============================================================================
// The slots' own outputs: which layouts are accepted, and where a slot plays.
namespace
{
using Set = juce::AudioChannelSet;

/** The processor's layout with the given slots' outputs on (stereo). */
juce::AudioProcessor::BusesLayout withOwnOutputs (const DrumProcessor& p, std::initializer_list<int> slots)
{
    auto layout = p.getBusesLayout();
    for (int s : slots)
        layout.outputBuses.getReference (s + 1) = Set::stereo();
    return layout;
}

/** Renders one block with a kick at frame 0 and a snare at frame 100 into a buffer with
    every channel the layout has. */
juce::AudioBuffer<float> kickAndSnare (Engine& engine)
{
    juce::MidiBuffer midi;
    addNote (midi, 0, 0);
    addNote (midi, 1, 100);
    juce::AudioBuffer<float> out (engine.processor->getTotalNumOutputChannels(), 512);
    engine.processor->processBlock (out, midi);
    return out;
}

float magnitude (const juce::AudioBuffer<float>& b, int firstChannel, int from, int to)
{
    return juce::jmax (b.getMagnitude (firstChannel, from, to - from), b.getMagnitude (firstChannel + 1, from, to - from));
}
} // namespace

TEST (Outputs, OneStereoOutputByDefaultThenOneOptionalPairPerSlot)
{
    DrumProcessor p;

    ASSERT_EQ (p.getBusCount (false), 1 + DrumProcessor::numSlots);
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Stereo");
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        const auto* bus = p.getBus (false, s + 1);
        EXPECT_EQ (bus->getName(), DrumProcessor::slotNames[s]);
        EXPECT_FALSE (bus->isEnabled());
        EXPECT_FALSE (bus->isEnabledByDefault());
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo());
        EXPECT_EQ (p.ownOutputs[(size_t) s].load(), -1);
    }
}

// Which layouts are accepted: Host.BusLayouts. A host that asks for a refused one gets nothing
// changed; one that enables every bus (as some validators do) gets every slot's pair.
TEST (Outputs, HostsAskingForLayouts)
{
    DrumProcessor p;
    EXPECT_FALSE (p.setChannelLayoutOfBus (false, 0, Set::mono()));
    EXPECT_FALSE (p.setChannelLayoutOfBus (false, 1, Set::mono()));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (p.enableAllBuses());
    EXPECT_EQ (p.getTotalNumOutputChannels(), 22);
}

// The LV2 and AU wrappers enable every bus a plug-in declares: there the plug-in starts
// with its main pair only, in the plug-in and in the LV2 manifest (both made while the
// wrapper says what it is). An AU host may add the slots' outputs as elements.
namespace
{
std::unique_ptr<DrumProcessor> makeAs (juce::AudioProcessor::WrapperType type)
{
    auto& wrapper = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    const auto before = wrapper;
    wrapper = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto p = std::make_unique<DrumProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    wrapper = before;
    return p;
}
} // namespace

TEST (Outputs, LV2KeepsOneStereoOutput)
{
    auto lv2 = makeAs (juce::AudioProcessor::wrapperType_LV2);

    EXPECT_EQ (lv2->getBusCount (false), 1);
    EXPECT_TRUE (lv2->enableAllBuses());
    EXPECT_EQ (lv2->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (lv2->addBus (false));
}

TEST (Outputs, AudioUnitHostAddsTheSlotsAsElements)
{
    auto au = makeAs (juce::AudioProcessor::wrapperType_AudioUnit);
    ASSERT_EQ (au->getBusCount (false), 1);
    EXPECT_TRUE (au->enableAllBuses());
    EXPECT_EQ (au->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (au->addBus (true));

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        ASSERT_TRUE (au->addBus (false));
        const auto* bus = au->getBus (false, s + 1);
        EXPECT_EQ (bus->getName(), DrumProcessor::slotNames[s]);
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo());
    }

    EXPECT_FALSE (au->addBus (false));
    EXPECT_EQ (au->getTotalNumOutputChannels(), 22);
    EXPECT_EQ (au->ownOutputs[9].load(), 20);

    while (au->getBusCount (false) > 2)
        ASSERT_TRUE (au->removeBus (false));
    EXPECT_EQ (au->ownOutputs[0].load(), 2);
    EXPECT_EQ (au->ownOutputs[1].load(), -1);
    ASSERT_TRUE (au->removeBus (false));
    EXPECT_FALSE (au->removeBus (false));
}

TEST (Outputs, SlotOnItsOwnOutputLeavesTheMainPair)
{
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (0, constant (2000, 1, 0.5f));
    engine.loadSignal (1, constant (2000, 2, 0.25f));

    // Enabled, but the renderer follows only once prepared: until then, the main pair.
    ASSERT_TRUE (p.setBusesLayout (withOwnOutputs (p, { 0 })));
    EXPECT_EQ (p.ownOutputs[0].load(), 2);
    auto before = kickAndSnare (engine);
    EXPECT_GT (magnitude (before, 0, 0, 100), 0.0f);
    EXPECT_EQ (magnitude (before, 2, 0, 512), 0.0f);

    p.prepareToPlay (engine.rate, 512);
    const auto out = kickAndSnare (engine);
    EXPECT_EQ (magnitude (out, 0, 0, 100), 0.0f); // no kick on the main pair
    EXPECT_GT (magnitude (out, 0, 100, 512), 0.0f); // the snare
    EXPECT_GT (magnitude (out, 2, 0, 512), 0.0f);   // the kick
    // The kick's own pair holds what the main pair had of it: the same filter, volume and pan.
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ (out.getSample (2, i), before.getSample (0, i)) << i;
        ASSERT_EQ (out.getSample (3, i), before.getSample (1, i)) << i;
    }

    // Mute and solo act wherever the slot plays: a solo on the snare silences the kick's pair.
    engine.set (1, "solo", 1.0f);
    const auto soloed = kickAndSnare (engine);
    EXPECT_EQ (magnitude (soloed, 2, 0, 512), 0.0f);
    EXPECT_GT (magnitude (soloed, 0, 100, 512), 0.0f);
    engine.set (1, "solo", 0.0f);
    engine.set (0, "mute", 1.0f);
    EXPECT_EQ (magnitude (kickAndSnare (engine), 2, 0, 512), 0.0f);
}

TEST (Outputs, ChannelsFollowTheLayout)
{
    DrumProcessor p;
    auto channels = [&]
    {
        std::vector<int> result;
        for (auto& c : p.ownOutputs)
            result.push_back (c.load());
        return result;
    };

    ASSERT_TRUE (p.setBusesLayout (withOwnOutputs (p, { 1, 4 })));
    EXPECT_EQ (channels(), (std::vector<int> { -1, 2, -1, -1, 4, -1, -1, -1, -1, -1 }));
    ASSERT_TRUE (p.setBusesLayout (withOwnOutputs (p, { 0 })));
    EXPECT_EQ (channels(), (std::vector<int> { 2, 4, -1, -1, 6, -1, -1, -1, -1, -1 }));

    // A host that prepares for two channels only (setPlayConfigDetails) switches them off.
    p.setPlayConfigDetails (0, 2, 48000.0, 512);
    EXPECT_EQ (channels(), std::vector<int> (DrumProcessor::numSlots, -1));
}

// A buffer with fewer channels than the prepared layout: the slots whose pair is missing
// play in the main pair, and nothing is written past the buffer.
TEST (Outputs, MissingChannelsFallBackToTheMainPair)
{
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (0, constant (2000, 1, 0.5f));
    ASSERT_TRUE (p.setBusesLayout (withOwnOutputs (p, { 0, 9 })));
    p.prepareToPlay (engine.rate, 512);

    const auto out = engine.render (512, [] { juce::MidiBuffer m; addNote (m, 0, 0); return m; }());
    EXPECT_GT (magnitude (out, 0, 0, 512), 0.0f);
}
