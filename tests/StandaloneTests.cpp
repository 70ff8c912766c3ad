#include "AudioThreadProbe.h"
#include "StandalonePlayer.h"
#include "TestFixtures.h"

#include <juce_audio_utils/juce_audio_utils.h>

using namespace tavo::test;

//==============================================================================
// The standalone app's player, driven as a device drives it: no sound card, a device that
// says which of its outputs are on and hands the callback those only, as devices do.
namespace
{
class FakeDevice : public juce::AudioIODevice
{
public:
    explicit FakeDevice (std::initializer_list<int> active, int block = 256)
        : juce::AudioIODevice ("Fake", "Fake"), blockSize (block)
    {
        for (int c : active)
            outputs.setBit (c);
    }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (int c = 0; c < 24; ++c)
            names.add ("Output " + juce::String (c + 1));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Runs `frames` frames through the callback in blocks of `callbackSize`; returns the
        active outputs, in order. */
    juce::AudioBuffer<float> run (juce::AudioIODeviceCallback& callback, int frames, int callbackSize = 0)
    {
        const int block = callbackSize > 0 ? callbackSize : blockSize;
        const int numOutputs = outputs.countNumberOfSetBits();
        juce::AudioBuffer<float> result (numOutputs, frames);
        juce::AudioBuffer<float> scratch (numOutputs, block);

        for (int start = 0; start < frames; start += block)
        {
            const int length = juce::jmin (block, frames - start);
            for (int c = 0; c < numOutputs; ++c)
                juce::FloatVectorOperations::fill (scratch.getWritePointer (c), 0.75f, length); // garbage
            callback.audioDeviceIOCallbackWithContext (nullptr, 0, scratch.getArrayOfWritePointers(), numOutputs, length, {});
            for (int c = 0; c < numOutputs; ++c)
                result.copyFrom (c, start, scratch, c, 0, length);
        }
        return result;
    }

    juce::BigInteger outputs;
    int blockSize;
};

std::unique_ptr<DrumProcessor> makeStandalone()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto p = std::make_unique<DrumProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    p->disableNonMainBuses(); // as the framework's holder makes it
    return p;
}

/** A standalone processor with a sound in the kick and the snare. */
struct Kit
{
    Kit()
    {
        processor = makeStandalone();
        load (0, constant (500, 1, 0.5f));
        load (1, constant (500, 2, 0.25f));
    }

    void load (int slot, const juce::AudioBuffer<float>& data)
    {
        EXPECT_EQ (processor->load (slot, writeAudio (files.file ("slot" + juce::String (slot) + ".wav"), data, 48000.0)),
                   juce::String());
    }

    TempFolder files;
    std::unique_ptr<DrumProcessor> processor;
};

/** A note as a MIDI input hands it over, stamped with the time it came in: it plays in
    the next block (where in it depends on the clock). */
void play (juce::MidiInputCallback& input, int slot)
{
    auto m = juce::MidiMessage::noteOn (1, DrumProcessor::notes[slot], (juce::uint8) 127);
    m.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    input.handleIncomingMidiMessage (nullptr, m);
}

/** The editor's audition: the slot plays at the next block's first frame, wherever the
    MIDI clock stands (so that two players can be compared frame for frame). */
void audition (DrumProcessor& p, int slot)
{
    p.tracks[(size_t) slot].audition = true;
}

float peak (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}

std::vector<int> shownOutputs (const DrumProcessor& p)
{
    std::vector<int> result;
    for (auto& c : p.ownOutputs)
        result.push_back (c.load());
    return result;
}
} // namespace

// With the outputs a user has today (two, whichever pair), the app sounds exactly as it did
// with the framework's player, and the slots stay in the main pair.
TEST (Standalone, TwoOutputsSoundAsTheFrameworksPlayer)
{
    for (auto pair : { std::initializer_list<int> { 0, 1 }, std::initializer_list<int> { 2, 3 } })
    {
        SCOPED_TRACE (*pair.begin());
        Kit ours, theirs;
        FakeDevice device (pair);

        StandalonePlayer player;
        player.setProcessor (ours.processor.get());
        player.audioDeviceAboutToStart (&device);
        juce::AudioProcessorPlayer framework;
        framework.setProcessor (theirs.processor.get());
        framework.audioDeviceAboutToStart (&device);

        for (auto* p : { ours.processor.get(), theirs.processor.get() })
        {
            audition (*p, 0);
            audition (*p, 1);
        }
        const auto out = device.run (player, 2048);
        const auto expected = device.run (framework, 2048);

        ASSERT_EQ (out.getNumChannels(), 2);
        EXPECT_GT (peak (out, 0), 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
        EXPECT_EQ (shownOutputs (*ours.processor), std::vector<int> (DrumProcessor::numSlots, -1));

        player.audioDeviceStopped();
        framework.audioDeviceStopped();
        framework.setProcessor (nullptr);
    }
}

// Outputs switched on past the main pair: a slot whose own pair is on plays there (by its
// place on the device, gaps included) and leaves the main pair; the others stay. The device
// restarting with other outputs lays the processor out again, and the strips' tags follow.
TEST (Standalone, SlotsPlayOnTheirDevicePairsOnceSwitchedOn)
{
    Kit kit;
    StandalonePlayer player;
    player.setProcessor (kit.processor.get());

    struct Case
    {
        std::initializer_list<int> active;
        int kickAt, snareAt; // index among the active outputs
        std::vector<int> shown;
    };
    const std::vector<int> none (DrumProcessor::numSlots, -1);
    auto shown = [&] (int kick, int snare)
    {
        auto v = none;
        v[0] = kick;
        v[1] = snare;
        return v;
    };
    const Case cases[] = {
        { { 0, 1, 4, 5 }, 0, 2, shown (-1, 4) },          // outputs 1-2 and 5-6
        { { 0, 1, 2, 3, 4, 5 }, 2, 4, shown (2, 4) },     // 1-6
        { { 0, 1, 2, 4, 5 }, 0, 3, shown (-1, 4) },       // 3 without 4: the kick stays
        { { 2, 3, 4, 5 }, 0, 2, shown (-1, 4) },          // main mix on 3-4 as before
        { { 0, 1 }, 0, 0, none },                         // back to two
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (std::vector<int> (c.active)));
        FakeDevice device (c.active);
        player.audioDeviceAboutToStart (&device);
        EXPECT_EQ (shownOutputs (*kit.processor), c.shown);

        for (int slot : { 0, 1 })
        {
            play (player, slot);
            const auto out = device.run (player, 1024);
            const int at = slot == 0 ? c.kickAt : c.snareAt;

            for (int ch = 0; ch < out.getNumChannels(); ++ch)
            {
                if (ch == at || ch == at + 1)
                    EXPECT_GT (peak (out, ch), 0.0f) << "slot " << slot << " output " << ch;
                else
                    EXPECT_EQ (peak (out, ch), 0.0f) << "slot " << slot << " output " << ch;
            }
        }
        player.audioDeviceStopped();
    }
}

// A device that calls with more frames than the block it announced gets the same sound,
// the processor never more than it was prepared for; the callback allocates nothing, MIDI
// and split included (it locks where the framework's player does: the MIDI collector and
// the processor's callback lock).
TEST (Standalone, LongerCallbacksAreSplitIntoPreparedBlocks)
{
    Kit a, b;
    FakeDevice device ({ 0, 1, 2, 3 }, 128);
    StandalonePlayer one, other;
    one.setProcessor (a.processor.get());
    other.setProcessor (b.processor.get());
    one.audioDeviceAboutToStart (&device);
    other.audioDeviceAboutToStart (&device);
    for (auto* p : { a.processor.get(), b.processor.get() })
    {
        audition (*p, 0);
        audition (*p, 1);
    }

    const auto split = device.run (one, 2048, 512);
    const auto plain = device.run (other, 2048);
    ASSERT_GT (peak (plain, 2), 0.0f);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (split.getSample (c, i), plain.getSample (c, i)) << c << " " << i;

    juce::AudioBuffer<float> outputs (4, 512);
    for (int slot = 0; slot < DrumProcessor::numSlots; ++slot)
        play (one, slot);
    namespace probe = tavo::test::probe;
    probe::reset();
    {
        probe::Scope counting;
        one.audioDeviceIOCallbackWithContext (nullptr, 0, outputs.getArrayOfWritePointers(), 4, 512, {});
    }
    EXPECT_EQ (probe::heapCalls(), 0);
}
