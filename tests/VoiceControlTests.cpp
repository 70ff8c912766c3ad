#include "TestFixtures.h"
#include "engine/render/NoteQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>

using namespace tavo::test;

//==============================================================================
// Voice limits, self-choke and the humanizer.
namespace
{
/** A ringing crash: low-passed noise, so that its own sample-to-sample steps stay well
    below its level (a cut would show), dying away over seconds. */
juce::AudioBuffer<float> crash (int frames, double rate)
{
    juce::Random noise (7);
    float once = 0.0f, twice = 0.0f;
    return signal (frames, [&] (int i)
    {
        once += 0.05f * (noise.nextFloat() * 2.0f - 1.0f - once);
        twice += 0.05f * (once - twice);
        return 8.0f * twice * std::exp (-(float) i / (float) rate);
    });
}

float largestStep (const juce::AudioBuffer<float>& b, int from, int to)
{
    float largest = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = juce::jmax (1, from); i < juce::jmin (to, b.getNumSamples()); ++i)
            largest = juce::jmax (largest, std::abs (b.getSample (c, i) - b.getSample (c, i - 1)));
    return largest;
}

DrumProcessor::Voice* voiceOf (DrumProcessor& p, juce::uint32 serial)
{
    for (auto& v : p.voices)
        if (v.active && v.serial == serial)
            return &v;
    return nullptr;
}

::testing::AssertionResult sameBytes (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return ::testing::AssertionFailure() << "shapes differ";
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                    return ::testing::AssertionFailure() << "channel " << c << " frame " << i << ": " << a.getSample (c, i) << " against " << b.getSample (c, i);
    return ::testing::AssertionSuccess();
}

VoiceShape voices (int limit, VoiceShape::Voices::Steal steal = VoiceShape::Voices::Steal::oldest, bool selfChoke = false)
{
    VoiceShape shape;
    shape.voices.limit = limit;
    shape.voices.steal = steal;
    shape.voices.selfChoke = selfChoke;
    return shape;
}
} // namespace

// A limit of 1 (either rule) or self-choke on a ringing crash, forwards and reversed: the
// stroke that takes the slot's ringing voice fades it over the choke time, with no step
// larger than the sound's own. The second stroke is all but silent, so that what is heard
// around it is the fade.
TEST (VoiceControl, ASecondStrokeFadesTheRingingOneWithoutAStep)
{
    struct Row
    {
        const char* what;
        VoiceShape shape;
        bool reverse;
    };

    const Row rows[] = {
        { "limit 1, oldest", voices (1), false },
        { "limit 1, quietest", voices (1, VoiceShape::Voices::Steal::quietest), false },
        { "self-choke", voices (0, VoiceShape::Voices::Steal::oldest, true), false },
        { "self-choke, reversed", voices (0, VoiceShape::Voices::Steal::oldest, true), true },
    };

    constexpr int chokeFrames = 960; // the default 20 ms at 48 kHz

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto play = [&] (std::initializer_list<std::pair<int, juce::uint8>> strokes)
        {
            Engine engine;
            engine.loadSignal (0, crash (96000, engine.rate));
            engine.set (0, "reverse", row.reverse ? 1.0f : 0.0f);
            engine.processor->setShape (0, row.shape);
            juce::MidiBuffer midi;
            for (auto [frame, velocity] : strokes)
                addNote (midi, 0, frame, velocity);
            auto out = engine.render (12000, midi);
            return std::pair { out, engine.activeVoices() };
        };

        const auto single = play ({ { 0, 127 } }).first;
        const float own = largestStep (single, 0, single.getNumSamples());

        // The second stroke where the sound is at a peak, some 100 ms in: there a cut would jump most.
        int strike = 4800;
        for (int i = 4800; i < 5800; ++i)
            if (std::abs (single.getSample (0, i)) > std::abs (single.getSample (0, strike)))
                strike = i;
        const float cut = std::abs (single.getSample (0, strike));

        const auto [out, left] = play ({ { 0, 127 }, { strike, 1 } });
        const float around = largestStep (out, strike - 10, strike + 2 * chokeFrames);
        EXPECT_LE (around, own);
        EXPECT_LT (around, 0.5f * cut) << "a fade, not a cut";

        // Once the fade is over only the faint stroke sounds.
        EXPECT_LT (out.getMagnitude (0, strike + chokeFrames + 10, 2000), 2.0f * single.getMagnitude (0, 0, 12000) / 127.0f);
        EXPECT_EQ (left, 1);

        // The same with two full strokes, for the figure.
        const auto full = play ({ { 0, 127 }, { strike, 127 } }).first;
        std::cout << "[figure] " << row.what << ": largest step around the steal " << around << " (second stroke at velocity 1), "
                  << largestStep (full, strike - 10, strike + 2 * chokeFrames) << " (at 127); the sound's own " << own
                  << "; a cut there " << cut << "\n";
    }
}

// Which voice a limit takes, and whom it leaves alone: beyond the limit the oldest or the
// quietest of the slot's own voices fades, never another slot's; self-choke fades all of the
// slot's ringing voices at each stroke; a fading voice no longer counts.
TEST (VoiceControl, TheLimitTakesTheOldestOrTheQuietestOfTheSlotsOwnVoices)
{
    struct Row
    {
        const char* what;
        VoiceShape shape;
        std::vector<juce::uint8> velocities; // strokes of slot 0, 100 frames apart
        std::vector<bool> fading;            // afterwards, per stroke
    };

    using Steal = VoiceShape::Voices::Steal;
    const Row rows[] = {
        { "limit 2, oldest", voices (2), { 127, 40, 127 }, { true, false, false } },
        { "limit 2, quietest", voices (2, Steal::quietest), { 127, 40, 127 }, { false, true, false } },
        { "limit 1", voices (1), { 100, 100, 100, 100 }, { true, true, true, false } },
        { "limit 3, five strokes", voices (3), { 90, 90, 90, 90, 90 }, { true, true, false, false, false } },
        { "self-choke", voices (0, Steal::oldest, true), { 127, 127, 127 }, { true, true, false } },
        { "no limit", VoiceShape(), { 127, 127, 127 }, { false, false, false } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Engine engine;
        auto& p = *engine.processor;
        engine.loadSignal (0, constant (48000, 1, 0.1f));
        engine.loadSignal (1, constant (48000, 1, 0.1f));
        p.setShape (0, row.shape);

        juce::MidiBuffer midi;
        addNote (midi, 1, 0); // another slot's voice: never taken
        for (size_t n = 0; n < row.velocities.size(); ++n)
            addNote (midi, 0, 100 * (int) (n + 1), row.velocities[n]);
        engine.render (100 * (int) row.velocities.size() + 101, midi);

        const auto* other = voiceOf (p, 1);
        ASSERT_NE (other, nullptr);
        EXPECT_EQ (other->slot, 1);
        EXPECT_FALSE (other->fading());

        for (size_t n = 0; n < row.fading.size(); ++n)
        {
            const auto* v = voiceOf (p, (juce::uint32) n + 2);
            ASSERT_NE (v, nullptr) << "stroke " << n; // still fading within the choke time
            EXPECT_EQ (v->fading(), row.fading[n]) << "stroke " << n;
            EXPECT_EQ (v->note, DrumProcessor::notes[0]);
        }
    }
}

// A layer's class within its slot (a SoundFont's exclusive class, an SFZ group that cuts
// itself): its stroke fades the slot's ringing strokes of that class, and only those.
TEST (VoiceControl, ALayersClassEndsTheSlotsRingingStrokesOfThatClassOnly)
{
    Engine engine;
    auto& p = *engine.processor;
    std::vector<DrumProcessor::LayerFile> layers;
    const std::pair<int, int> ranges[] = { { 1, 42 }, { 43, 84 }, { 85, 127 } };

    for (int i = 0; i < 3; ++i)
    {
        DrumProcessor::LayerFile layer;
        layer.file = writeAudio (engine.files.file ("class" + juce::String (i) + ".wav"), constant (48000, 1, 0.1f), engine.rate);
        layer.zone.low = ranges[i].first;
        layer.zone.high = ranges[i].second;
        layer.cut = i < 2 ? 3 : 0; // the soft and middle layers share a class, the loud one has none
        layers.push_back (layer);
    }
    ASSERT_EQ (p.loadLayers (0, layers), juce::String());

    juce::MidiBuffer midi;
    addNote (midi, 0, 0, 20);    // soft: class 3
    addNote (midi, 0, 100, 100); // loud: no class, cuts nothing
    addNote (midi, 0, 200, 100); // loud again: rings beside the first loud one
    engine.render (300, midi);
    EXPECT_FALSE (voiceOf (p, 1)->fading());

    juce::MidiBuffer next;
    addNote (next, 0, 0, 60); // middle: class 3, ends the soft one
    engine.render (100, next);

    EXPECT_TRUE (voiceOf (p, 1)->fading());
    EXPECT_FALSE (voiceOf (p, 2)->fading());
    EXPECT_FALSE (voiceOf (p, 3)->fading());
    EXPECT_FALSE (voiceOf (p, 4)->fading());
}

//==============================================================================
namespace
{
/** Renders a project: the same samples, shapes, humanizer and notes, in blocks of `block`. */
struct Project
{
    explicit Project (const VoiceShape::Humanizer& h, int numNotes = 400, int frames = 3 * 48000)
        : humanizer (h), total (frames)
    {
        juce::Random rng (3);
        for (int n = 0; n < numNotes; ++n)
        {
            const int at = rng.nextInt (frames - 2000);
            const int slot = rng.nextInt (DrumProcessor::numSlots);
            const int channel = 1 + rng.nextInt (2);
            midi.addEvent (juce::MidiMessage::noteOn (channel, DrumProcessor::notes[slot], (juce::uint8) (1 + rng.nextInt (127))), at);
            midi.addEvent (juce::MidiMessage::noteOff (channel, DrumProcessor::notes[slot]), at + rng.nextInt (3000));
        }
        midi.addEvent (juce::MidiMessage::allSoundOff (1), frames / 2);
    }

    void setUp (Engine& engine) const
    {
        auto& p = *engine.processor;
        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            engine.loadSignal (s, crash (6000 + 3000 * s, engine.rate));
            auto shape = voices (s % 3 == 0 ? 1 + s / 3 : 0, s % 2 == 0 ? VoiceShape::Voices::Steal::quietest : VoiceShape::Voices::Steal::oldest, s == 4);
            shape.human = s == 7 ? 0.0f : 1.0f - 0.05f * (float) s;
            p.setShape (s, shape);
        }
        p.setHumanizer (humanizer);
    }

    juce::AudioBuffer<float> render (Engine& engine, int block) const { return engine.render (total, midi, block); }

    VoiceShape::Humanizer humanizer;
    int total;
    juce::MidiBuffer midi;
};
} // namespace

// The humanizer's draws follow the notes, not the blocks: the same project renders the same
// bytes in blocks of 1, 64 and 4096 frames, again after a new preparation, and in another
// instance; notes held over a block's end, note-offs and an all-sound-off among them.
TEST (Humanizer, AProjectRendersTheSameAtEveryBlockSizeAndEveryTime)
{
    for (bool both : { false, true })
    {
        SCOPED_TRACE (both ? "Avance et retard" : "later only");
        const Project project ({ 0.3f, 25.0f, both });

        Engine first;
        project.setUp (first);
        const auto reference = project.render (first, 4096);
        EXPECT_GT (reference.getMagnitude (0, 0, reference.getNumSamples()), 0.0f);

        for (int block : { 1, 64 })
        {
            SCOPED_TRACE ("block " + std::to_string (block));
            Engine other;
            project.setUp (other);
            EXPECT_TRUE (sameBytes (project.render (other, block), reference));
        }

        first.processor->prepareToPlay (first.rate, 512);
        EXPECT_TRUE (sameBytes (project.render (first, 512), reference)) << "again";

        // The humanizer does move things: without it the render differs.
        Engine plain;
        project.setUp (plain);
        plain.processor->setHumanizer ({});
        EXPECT_FALSE (sameBytes (project.render (plain, 4096), reference));
    }
}

// A slot that takes none of the humanizer plays as without it, and with "Avance et retard"
// exactly the reported latency later; the latency follows the setting and the rate.
TEST (Humanizer, LatencyIsReportedAndEveryNoteIsDelayedByIt)
{
    Engine plain, later, both;
    for (auto* e : { &plain, &later, &both })
    {
        e->loadSignal (0, crash (4000, e->rate));
        auto shape = e->processor->shapeOf (0);
        shape.human = 0.0f;
        e->processor->setShape (0, shape);
    }
    later.processor->setHumanizer ({ 0.5f, 30.0f, false });
    both.processor->setHumanizer ({ 0.5f, 10.0f, true });

    EXPECT_EQ (plain.processor->humanizerLatencySamples(), 0);
    EXPECT_EQ (later.processor->getLatencySamples(), 0);
    EXPECT_EQ (both.processor->humanizerLatencySamples(), 480);
    EXPECT_EQ (both.processor->getLatencySamples(), 480);

    juce::MidiBuffer midi;
    addNote (midi, 0, 100, 90);
    addNote (midi, 0, 3000, 30);
    const auto a = plain.render (8000, midi), b = later.render (8000, midi), c = both.render (8000, midi);
    EXPECT_TRUE (sameBytes (b, a));

    juce::AudioBuffer<float> shifted (2, 8000);
    shifted.clear();
    for (int ch = 0; ch < 2; ++ch)
        shifted.copyFrom (ch, 480, a, ch, 0, 8000 - 480);
    EXPECT_TRUE (sameBytes (c, shifted));

    both.processor->prepareToPlay (96000.0, 512);
    EXPECT_EQ (both.processor->getLatencySamples(), 960);
    both.processor->setHumanizer ({ 0.5f, 10.0f, false });
    EXPECT_EQ (both.processor->getLatencySamples(), 0);
    EXPECT_EQ (both.processor->humanizerLatencySamples(), 0);
}

// More notes held at once than the queue holds: those beyond it play at once, none is lost.
TEST (Humanizer, NotesBeyondTheQueuePlayAtOnce)
{
    Engine engine;
    engine.loadSignal (0, constant (10, 1, 0.5f));
    engine.processor->setHumanizer ({ 0.0f, 30.0f, true });

    constexpr int notes = tavo::render::NoteQueue::capacity + 100;
    juce::MidiBuffer midi;
    for (int n = 0; n < notes; ++n)
        addNote (midi, 0, n % 512);
    engine.render (512, midi, 512);
    EXPECT_GE (engine.processor->activity[0].hits.load(), 100u);
    engine.render (4000);
    EXPECT_EQ (engine.processor->activity[0].hits.load(), (juce::uint32) notes);
}

// The queue gives back what it holds soonest first and, among notes due at the same
// frame, in the order they came (what keeps a render the same at any block size).
TEST (Humanizer, QueueKeepsTimeThenArrivalOrder)
{
    tavo::render::NoteQueue queue;
    for (auto [due, slot] : { std::pair { 5, 0 }, { 3, 1 }, { 5, 2 }, { 1, 3 }, { 5, 4 }, { 3, 5 } })
        ASSERT_TRUE (queue.push ({ due, 0, slot, 0, 1.0f }));

    std::vector<int> order;
    while (! queue.empty())
        order.push_back (queue.pop().slot);
    EXPECT_EQ (order, (std::vector<int> { 3, 1, 5, 0, 2, 4 }));

    for (int n = 0; n < tavo::render::NoteQueue::capacity; ++n)
        ASSERT_TRUE (queue.push ({ n, 0, 0, 0, 1.0f }));
    EXPECT_FALSE (queue.push ({ 0, 0, 0, 0, 1.0f }));
}

//==============================================================================
// The measured spread over 10,000 notes against the setting: velocity as a normal factor
// around 1; timing later only, |N (0, T / 2)| at most T, or with "Avance et retard"
// N (0, T / 2) within ±T around the latency.
namespace
{
struct Moments
{
    double mean = 0.0, deviation = 0.0;
};

Moments momentsOf (const std::vector<double>& values)
{
    Moments m;
    for (double v : values)
        m.mean += v;
    m.mean /= (double) values.size();
    for (double v : values)
        m.deviation += (v - m.mean) * (v - m.mean);
    m.deviation = std::sqrt (m.deviation / (double) (values.size() - 1));
    return m;
}

/** The mean and deviation of f (X) for X standard normal, by numerical integration. */
Moments expected (const std::function<double (double)>& f)
{
    double mean = 0.0, square = 0.0;
    constexpr double dx = 1.0e-4;
    for (double x = -9.0; x < 9.0; x += dx)
    {
        const double w = std::exp (-0.5 * x * x) / std::sqrt (2.0 * juce::MathConstants<double>::pi) * dx;
        mean += w * f (x);
        square += w * f (x) * f (x);
    }
    return { mean, std::sqrt (square - mean * mean) };
}
} // namespace

TEST (Humanizer, SpreadMatchesTheSettingOverTenThousandNotes)
{
    constexpr int notes = 10000, spacing = 4000;
    constexpr float timingMs = 20.0f, spread = 0.2f;
    constexpr int velocity = 64;

    for (bool both : { false, true })
    {
        SCOPED_TRACE (both ? "Avance et retard" : "later only");
        Engine engine;
        auto& p = *engine.processor;
        engine.loadSignal (0, constant (8, 1, 1.0f));
        p.setHumanizer ({ spread, timingMs, both });
        const double latencyMs = p.humanizerLatencySamples() * 1000.0 / engine.rate;

        std::vector<double> velocities, delays;
        juce::AudioBuffer<float> block (2, spacing);

        for (int n = 0; n < notes; ++n)
        {
            juce::MidiBuffer midi;
            addNote (midi, 0, 0, (juce::uint8) velocity);
            p.processBlock (block, midi);

            int onset = 0;
            while (onset < spacing && block.getSample (0, onset) == 0.0f)
                ++onset;
            ASSERT_LT (onset, spacing);
            delays.push_back (onset * 1000.0 / engine.rate - latencyMs);
            velocities.push_back (p.activity[0].velocity.load() * 127.0);
        }

        const auto v = momentsOf (velocities), t = momentsOf (delays);
        const double s = timingMs / 2.0;
        const auto model = expected ([&] (double x) { return both ? juce::jlimit (-2.0, 2.0, x) * s : std::min (2.0, std::abs (x)) * s; });

        EXPECT_NEAR (v.mean, velocity, 4.0 * velocity * spread / std::sqrt ((double) notes));
        EXPECT_NEAR (v.deviation, velocity * spread, 0.03 * velocity * spread);
        EXPECT_NEAR (t.mean, model.mean, 4.0 * model.deviation / std::sqrt ((double) notes));
        EXPECT_NEAR (t.deviation, model.deviation, 0.03 * model.deviation);
        EXPECT_LE (*std::max_element (delays.begin(), delays.end()), timingMs + 0.02);
        EXPECT_GE (*std::min_element (delays.begin(), delays.end()), both ? -timingMs - 0.02 : 0.0);

        std::cout << "[figure] " << (both ? "Avance et retard" : "later only") << ", " << notes << " notes: velocity "
                  << velocity << " spread " << spread << " -> mean " << v.mean << ", deviation " << v.deviation << " (set "
                  << velocity * spread << "); timing " << timingMs << " ms -> mean " << t.mean << " ms, deviation " << t.deviation
                  << " ms (model " << model.mean << ", " << model.deviation << ")\n";
    }
}
