#include "ReferenceRenderer.h"
#include "TestFixtures.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tavo::test;

//==============================================================================
// The optimised renderer against the plain frame-by-frame one, bit for bit: two
// processors get the same samples, parameters, audition requests and MIDI; one renders
// through processBlock, the other through referenceProcessBlock. Every block's bytes and
// every voice must agree.
namespace
{
using Rng = std::mt19937_64;

int uniform (Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
float uniformFloat (Rng& rng, float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); }
bool chance (Rng& rng, double p) { return std::bernoulli_distribution (p) (rng); }

template <typename T>
T pick (Rng& rng, std::initializer_list<T> values)
{
    return values.begin()[uniform (rng, 0, (int) values.size() - 1)];
}

struct Scenario
{
    std::uint64_t seed;
    double hostRate;
    int outputChannels;
    int frames;
    double events;         // mean MIDI events per 512 frames
    double stopChance;     // chance that an event is an all-notes-off or all-sound-off
    bool changeParameters; // new parameter values between some blocks
    bool dense;            // long sounds, no choke: all 64 voices busy, voice 0 stolen
};

/** A drum-like sound: a decaying noise burst with a low tone, sometimes with stretches
    of exact silence and tiny values in it. */
juce::AudioBuffer<float> sound (Rng& rng, int frames, int channels)
{
    juce::AudioBuffer<float> b (channels, frames);
    const float decay = uniformFloat (rng, 0.9990f, 0.99995f);
    const float tone = uniformFloat (rng, 0.005f, 0.1f);
    const bool gaps = chance (rng, 0.3);

    for (int c = 0; c < channels; ++c)
    {
        float level = uniformFloat (rng, 0.3f, 1.0f);
        for (int i = 0; i < frames; ++i)
        {
            float x = level * (0.6f * std::sin (tone * (float) i + (float) c) + uniformFloat (rng, -0.4f, 0.4f));
            if (gaps && (i / 97) % 5 == 3)
                x = (i % 7 == 0) ? 1.0e-30f : 0.0f;
            b.setSample (c, i, x);
            level *= decay;
        }
    }
    return b;
}

void setParameter (DrumProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

/** One random value for every slot parameter and the choke switch, on all the processors. */
void randomParameters (Rng& rng, const std::vector<DrumProcessor*>& processors)
{
    std::vector<std::pair<juce::String, float>> values;
    const bool soloSome = chance (rng, 0.25);

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        auto add = [&] (const char* key, float v) { values.emplace_back (DrumProcessor::id (s, key), v); };

        add ("volume", pick (rng, { 0.0f, 1.0f, uniformFloat (rng, 0.0f, 1.0f), uniformFloat (rng, 0.0f, 1.0f) }));
        add ("pan", pick (rng, { -1.0f, 0.0f, 1.0f, uniformFloat (rng, -1.0f, 1.0f), uniformFloat (rng, -1.0f, 1.0f) }));
        add ("cutoff", pick (rng, { 20.0f, 20000.0f, uniformFloat (rng, 20.0f, 20000.0f), uniformFloat (rng, 20.0f, 2000.0f) }));
        add ("resonance", pick (rng, { 0.5f, 0.707f, 5.0f, uniformFloat (rng, 0.5f, 5.0f) }));

        float start = pick (rng, { 0.0f, 0.0f, 1.0f, uniformFloat (rng, 0.0f, 1.0f) });
        float end = pick (rng, { 1.0f, 1.0f, 0.0f, start, uniformFloat (rng, 0.0f, 1.0f) });
        if (chance (rng, 0.5) && start > end)
            std::swap (start, end); // start >= end stays possible, but not in half the slots
        add ("start", start);
        add ("end", end);
        add ("fade", pick (rng, { 0.0f, 0.01f, 1.0f, uniformFloat (rng, 0.0f, 1.0f) }));
        add ("mute", chance (rng, 0.1) ? 1.0f : 0.0f);
        add ("solo", soloSome && chance (rng, 0.3) ? 1.0f : 0.0f);
        add ("reverse", chance (rng, 0.3) ? 1.0f : 0.0f);
        add ("pitch", pick (rng, { 0.0f, 0.0f, 12.0f, -12.0f, 0.01f, -0.01f, (float) uniform (rng, -1200, 1200) / 100.0f }));
    }

    values.emplace_back ("chokeAll", chance (rng, 0.15) ? 1.0f : 0.0f);

    for (auto* p : processors)
        for (const auto& [id, v] : values)
            setParameter (*p, id, v);
}

/** A block's worth of MIDI: note-ons for the slots (several sometimes at one frame), plus
    the messages the renderer must ignore or treat as all-off, some beyond the block. */
juce::MidiBuffer randomMidi (Rng& rng, int frames, double events, double stopChance)
{
    juce::MidiBuffer midi;
    const int count = std::poisson_distribution<int> (events) (rng);
    const int span = juce::jmax (1, frames);
    int frame = uniform (rng, 0, span - 1);

    for (int n = 0; n < count; ++n)
    {
        if (! chance (rng, 0.3)) // otherwise the same frame as the previous event
            frame = uniform (rng, 0, span - 1);

        const int channel = uniform (rng, 1, 16);
        const int note = DrumProcessor::notes[uniform (rng, 0, 9)];
        const int at = chance (rng, 0.02) ? frames + uniform (rng, 0, 3) : frame;
        const int kind = chance (rng, stopChance) ? uniform (rng, 0, 1) : uniform (rng, 2, 99);

        if (kind == 0)
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), at);
        else if (kind == 1)
            midi.addEvent (juce::MidiMessage::allSoundOff (channel), at);
        else if (kind < 82)
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) uniform (rng, 1, 127)), at);
        else if (kind < 86)
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0), at);
        else if (kind < 90)
            midi.addEvent (juce::MidiMessage::noteOff (channel, note), at);
        else if (kind < 94)
            midi.addEvent (juce::MidiMessage::noteOn (channel, 40, (juce::uint8) 100), at);
        else if (kind < 97)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 7, 100), at);
        else
            midi.addEvent (juce::MidiMessage::programChange (channel, 5), at);
    }
    return midi;
}

/** Slots get mono or stereo sounds at 44.1, 48 or 96 kHz, from two frames to about half a
    second (dense: longer); one slot in five stays empty. The same files in every processor. */
void loadRandomSounds (Rng& rng, const TempFolder& folder, std::uint64_t seed, bool dense, const std::vector<DrumProcessor*>& processors)
{
    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        if (chance (rng, 0.2))
            continue;

        const int channels = uniform (rng, 1, 2);
        const double fileRate = pick (rng, { 44100.0, 48000.0, 96000.0 });
        const int frames = dense ? uniform (rng, 20000, 60000)
                                 : pick (rng, { 2, 3, 40, uniform (rng, 100, 3000), uniform (rng, 3000, 30000), uniform (rng, 3000, 30000) });
        const auto file = writeAudio (folder.file ("s" + juce::String (seed) + "_" + juce::String (s) + ".wav"),
                                      sound (rng, frames, channels), fileRate);

        for (auto* p : processors)
            ASSERT_EQ (p->load (s, file), juce::String());
    }
}

int randomBlockSize (Rng& rng)
{
    switch (uniform (rng, 0, 9))
    {
        case 0: return 1;
        case 1: return uniform (rng, 2, 16);
        case 2: return 4096;
        case 3: return pick (rng, { 0, 64, 128, 256, 480, 512, 1024, 2048 });
        case 4: return uniform (rng, 1, 4096);
        default: return uniform (rng, 17, 700);
    }
}

::testing::AssertionResult sameVoices (const DrumProcessor& a, const DrumProcessor& b)
{
    for (int i = 0; i < DrumProcessor::numVoices; ++i)
    {
        const auto& v = a.voices[(size_t) i];
        const auto& w = b.voices[(size_t) i];
        const bool sameSample = (v.sample == nullptr) == (w.sample == nullptr)
                             && (v.sample == a.tracks[(size_t) v.slot].sample) == (w.sample == b.tracks[(size_t) w.slot].sample);

        if (v.active != w.active || v.slot != w.slot || v.reverse != w.reverse || std::memcmp (&v.gain, &w.gain, sizeof (float)) != 0
            || std::memcmp (&v.position, &w.position, sizeof (double)) != 0 || ! sameSample)
            return ::testing::AssertionFailure()
                << "voice " << i << ": active " << v.active << "/" << w.active << ", slot " << v.slot << "/" << w.slot
                << ", position " << v.position << "/" << w.position << ", gain " << v.gain << "/" << w.gain;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBytes (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << c << " frame " << i << ": " << a.getSample (c, i)
                                                     << " (reference " << b.getSample (c, i) << ")";
    return ::testing::AssertionSuccess();
}
} // namespace

// Where the processor has AVX2 the renderer uses eight-lane kernels; both kinds are
// compared, the four-lane ones by switching the wide ones off for new processors.
class Identity : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { tavo::render::allowWideVectors (GetParam()); }
    void TearDown() override { tavo::render::allowWideVectors (true); }
};

INSTANTIATE_TEST_SUITE_P (Kernels, Identity, ::testing::Values (true, false),
                          [] (const ::testing::TestParamInfo<bool>& p) { return p.param ? std::string ("Wide") : std::string ("Narrow"); });

TEST_P (Identity, OptimisedRendererMatchesFrameByFrameReference)
{
    // Mostly a 48 kHz host with samples at 44.1, 48 and 96 kHz; one 44.1 kHz host (other
    // cutoff limit) and one single-channel output buffer. Dense runs keep all 64 voices
    // busy and steal voice 0.
    const Scenario runs[] = {
        { 1, 48000.0, 2, 96000, 3.0, 0.02, false, false },   { 2, 48000.0, 2, 96000, 0.5, 0.02, false, false },
        { 13, 48000.0, 2, 48000, 40.0, 0.002, false, true },  { 4, 48000.0, 2, 96000, 1.0, 0.05, true, false },
        { 5, 44100.0, 2, 60000, 6.0, 0.01, true, false },    { 6, 48000.0, 1, 40000, 8.0, 0.01, false, false },
        { 7, 48000.0, 2, 48000, 120.0, 0.0005, false, true }, { 8, 48000.0, 2, 80000, 2.0, 0.05, true, false },
        { 9, 48000.0, 2, 120000, 0.2, 0.0, false, false },   { 10, 48000.0, 2, 60000, 12.0, 0.01, true, true },
        { 11, 96000.0, 2, 60000, 5.0, 0.01, false, false },  { 12, 48000.0, 2, 60000, 25.0, 0.01, true, false },
    };

    TempFolder folder;
    int audibleRuns = 0;

    for (const auto& run : runs)
    {
        SCOPED_TRACE ("seed " + std::to_string (run.seed));
        Rng rng (run.seed);

        DrumProcessor optimised, reference;
        const std::vector<DrumProcessor*> both { &optimised, &reference };

        for (auto* p : both)
        {
            p->setPlayConfigDetails (0, 2, run.hostRate, 512);
            p->prepareToPlay (run.hostRate, 512);
        }

        ASSERT_NO_FATAL_FAILURE (loadRandomSounds (rng, folder, run.seed, run.dense, both));
        randomParameters (rng, both);
        if (run.dense)
            for (auto* p : both)
                setParameter (*p, "chokeAll", 0.0f);

        double energy = 0.0;
        int block = 0;

        for (int done = 0; done < run.frames; ++block)
        {
            const int frames = randomBlockSize (rng);
            done += juce::jmax (frames, 1);

            if (run.changeParameters && chance (rng, 0.05))
                randomParameters (rng, both);

            for (int s = 0; s < DrumProcessor::numSlots; ++s)
                if (chance (rng, 0.003))
                    for (auto* p : both)
                        p->tracks[(size_t) s].audition = true;

            const auto midi = randomMidi (rng, frames, run.events * juce::jmax (frames, 1) / 512.0, run.stopChance);
            juce::MidiBuffer midiA (midi), midiB (midi);
            juce::AudioBuffer<float> outA (run.outputChannels, frames), outB (run.outputChannels, frames);

            optimised.processBlock (outA, midiA);
            referenceProcessBlock (reference, outB, midiB);

            ASSERT_TRUE (sameBytes (outA, outB)) << "block " << block << " of " << frames << " frames";
            ASSERT_TRUE (sameVoices (optimised, reference)) << "after block " << block;
            EXPECT_TRUE (midiA.isEmpty());

            for (int c = 0; c < outA.getNumChannels(); ++c)
                for (int i = 0; i < frames; ++i)
                    energy += (double) outA.getSample (c, i) * (double) outA.getSample (c, i);
        }

        audibleRuns += energy > 0.0 ? 1 : 0;
    }

    // The comparison means something only if the runs made sound.
    EXPECT_GE (audibleRuns, (int) std::size (runs) - 1);
}

// A buffer without channels (no output to write) still plays the block: the voices and
// the filters move on exactly as with a stereo buffer, and nothing is written anywhere.
TEST (Identity, BufferWithoutChannelsStillAdvancesTheVoices)
{
    TempFolder folder;
    const auto file = writeAudio (folder.file ("tone.wav"), ramp (3000, 2), 44100.0);
    DrumProcessor silent, stereo;

    for (auto* p : { &silent, &stereo })
    {
        p->setPlayConfigDetails (0, 2, 48000.0, 512);
        p->prepareToPlay (48000.0, 512);
        ASSERT_EQ (p->load (0, file), juce::String());
    }

    for (int block = 0; block < 6; ++block)
    {
        juce::MidiBuffer a, b;
        if (block % 2 == 0)
        {
            addNote (a, 0, 100 + block);
            addNote (b, 0, 100 + block);
        }

        juce::AudioBuffer<float> none (0, 512), both (2, 512);
        silent.processBlock (none, a);
        stereo.processBlock (both, b);
        ASSERT_TRUE (sameVoices (silent, stereo)) << "after block " << block;
    }

    // Same memory in both filters: the next block sounds the same.
    juce::MidiBuffer a, b;
    juce::AudioBuffer<float> outA (2, 512), outB (2, 512);
    silent.processBlock (outA, a);
    stereo.processBlock (outB, b);
    EXPECT_TRUE (sameBytes (outA, outB));
    EXPECT_GT (outB.getMagnitude (0, 512), 0.0f);
}

// "Haute" has no frame-by-frame reference: it is held to giving the same bytes whatever
// the host's block sizes and whichever vector width the processor uses. One processor
// renders in random blocks with the eight-lane kernels (where there are any), the other
// in 512-frame blocks with the four-lane ones; samples at three rates, pitches all over.
TEST (Identity, HighQualityIsTheSameAtEveryBlockSizeAndWidth)
{
    TempFolder folder;

    for (std::uint64_t seed : { 21u, 22u, 23u })
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        Rng rng (seed);

        tavo::render::allowWideVectors (true);
        DrumProcessor wide;
        tavo::render::allowWideVectors (false);
        DrumProcessor narrow;
        tavo::render::allowWideVectors (true);
        std::vector<DrumProcessor*> both { &wide, &narrow };

        for (auto* p : both)
        {
            p->setPlayConfigDetails (0, 2, 48000.0, 512);
            p->prepareToPlay (48000.0, 512);
            p->setHighQuality (true);
        }

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            const auto file = writeAudio (folder.file ("h" + juce::String (seed) + "_" + juce::String (s) + ".wav"),
                                          sound (rng, pick (rng, { 2, 40, uniform (rng, 100, 3000), uniform (rng, 3000, 20000) }), uniform (rng, 1, 2)),
                                          pick (rng, { 44100.0, 48000.0, 96000.0 }));
            for (auto* p : both)
                ASSERT_EQ (p->load (s, file), juce::String());
        }

        randomParameters (rng, both);
        for (auto* p : both)
            setParameter (*p, "chokeAll", seed == 23u ? 1.0f : 0.0f);

        // The notes at frames of the whole render, cut into each processor's blocks.
        constexpr int total = 40000;
        juce::MidiBuffer notes;
        for (int at = 0; at < total; at += 512)
            notes.addEvents (randomMidi (rng, 512, 4.0, 0.01), 0, 512, at);

        auto render = [&] (DrumProcessor& p, std::function<int()> nextBlock)
        {
            juce::AudioBuffer<float> out (2, total);
            for (int done = 0; done < total;)
            {
                const int frames = juce::jmin (total - done, nextBlock());
                juce::MidiBuffer midi;
                midi.addEvents (notes, done, frames, -done);
                juce::AudioBuffer<float> block (2, frames);
                p.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    out.copyFrom (c, done, block, c, 0, frames);
                done += frames;
            }
            return out;
        };

        const auto a = render (wide, [&] { return juce::jmax (1, randomBlockSize (rng)); });
        const auto b = render (narrow, [] { return 512; });

        EXPECT_TRUE (sameBytes (a, b));
        EXPECT_TRUE (sameVoices (wide, narrow));
        EXPECT_GT (a.getMagnitude (0, total), 0.0f);
    }
}

//==============================================================================
// Slots on their own outputs, against the reference: the main pair equals the reference
// with those slots muted, and each slot's own pair the reference with every other slot
// muted, value for value (a sum of zeros may differ in its sign there, hence ==, not the
// bytes). The voices run as in the default layout.
namespace
{
struct Routing
{
    std::uint64_t seed;
    std::vector<int> ownSlots;
    int block; // 0: random sizes
    int frames;
    bool changeParameters;
};

/** The mute switches that turn the reference into what one output of the routed
    processor carries: `playing` (-1: every slot without its own output) keeps its sound. */
void muteAllBut (DrumProcessor& reference, const DrumProcessor& routed, const std::vector<int>& ownSlots, int playing)
{
    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        const bool own = std::find (ownSlots.begin(), ownSlots.end(), s) != ownSlots.end();
        const bool keep = playing < 0 ? ! own : s == playing;
        const bool mutedThere = routed.value (s, "mute") > 0.5f;
        setParameter (reference, DrumProcessor::id (s, "mute"), keep && ! mutedThere ? 0.0f : 1.0f);
    }
}

::testing::AssertionResult sameValues (const juce::AudioBuffer<float>& a, int firstChannel, const juce::AudioBuffer<float>& reference)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! (a.getSample (firstChannel + c, i) == reference.getSample (c, i)))
                return ::testing::AssertionFailure() << "channel " << firstChannel + c << " frame " << i << ": "
                                                     << a.getSample (firstChannel + c, i) << " (reference " << reference.getSample (c, i) << ")";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST_P (Identity, OwnOutputsMatchReferenceWithOtherSlotsMuted)
{
    // Slots at either side of a pair and of a group of lanes, one alone, and all ten; block
    // sizes from one frame to 4096 and random ones.
    const Routing runs[] = {
        { 21, { 0, 4, 9 }, 0, 60000, true },
        { 32, { 3 }, 1, 6000, false },
        { 23, { 1, 2, 7 }, 64, 40000, false },
        { 24, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 480, 30000, true },
        { 35, { 5, 8 }, 4096, 40000, false },
        { 26, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 0, 30000, false },
    };

    TempFolder folder;
    int audibleRuns = 0;

    for (const auto& run : runs)
    {
        SCOPED_TRACE ("seed " + std::to_string (run.seed));
        Rng rng (run.seed);

        DrumProcessor routed;
        std::vector<std::unique_ptr<DrumProcessor>> references; // the main pair, then one per own slot

        for (size_t n = 0; n <= run.ownSlots.size(); ++n)
            references.push_back (std::make_unique<DrumProcessor>());

        std::vector<DrumProcessor*> all { &routed };
        for (auto& r : references)
            all.push_back (r.get());

        auto layout = routed.getBusesLayout();
        for (int s : run.ownSlots)
            layout.outputBuses.getReference (s + 1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (routed.setBusesLayout (layout));

        for (auto* p : all)
            p->prepareToPlay (48000.0, 512);

        ASSERT_NO_FATAL_FAILURE (loadRandomSounds (rng, folder, run.seed, false, all));

        auto newParameters = [&]
        {
            randomParameters (rng, all);

            for (size_t n = 0; n < references.size(); ++n)
                muteAllBut (*references[n], routed, run.ownSlots, n == 0 ? -1 : run.ownSlots[n - 1]);
        };

        newParameters();

        const int channels = routed.getTotalNumOutputChannels();
        ASSERT_EQ (channels, 2 + 2 * (int) run.ownSlots.size());
        double ownEnergy = 0.0;

        for (int done = 0, block = 0; done < run.frames; ++block)
        {
            const int frames = run.block > 0 ? run.block : randomBlockSize (rng);
            done += juce::jmax (frames, 1);

            if (run.changeParameters && chance (rng, 0.05))
                newParameters();

            for (int s = 0; s < DrumProcessor::numSlots; ++s)
                if (chance (rng, 0.003))
                    for (auto* p : all)
                        p->tracks[(size_t) s].audition = true;

            const auto midi = randomMidi (rng, frames, 4.0 * juce::jmax (frames, 1) / 512.0, 0.01);
            juce::AudioBuffer<float> out (channels, frames);
            juce::MidiBuffer events (midi);
            routed.processBlock (out, events);

            for (size_t n = 0; n < references.size(); ++n)
            {
                juce::AudioBuffer<float> expected (2, frames);
                juce::MidiBuffer referenceEvents (midi);
                referenceProcessBlock (*references[n], expected, referenceEvents);

                const int first = n == 0 ? 0 : routed.ownOutputs[(size_t) run.ownSlots[n - 1]].load();
                ASSERT_TRUE (sameValues (out, first, expected)) << "block " << block << " of " << frames << " frames, output " << n;
            }

            ASSERT_TRUE (sameVoices (routed, *references[0])) << "after block " << block;

            for (int c = 2; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    ownEnergy += (double) out.getSample (c, i) * (double) out.getSample (c, i);
        }

        audibleRuns += ownEnergy > 0.0 ? 1 : 0;
    }

    // The comparison means something only if the own outputs made sound.
    EXPECT_GE (audibleRuns, (int) std::size (runs) - 1);
}
