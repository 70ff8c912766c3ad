// Voices shaped by their envelopes and the velocity: the levels and pitches they play,
// frame by frame, against VoiceShape's own math, at any block size.
#include "TestFixtures.h"

#include "engine/render/ShapeRun.h"

#include <iostream>

using namespace tavo::test;
using Envelope = VoiceShape::Envelope;

namespace
{
constexpr double hostRate = 48000.0;

Envelope envelope (Envelope::Mode mode, float delay, float attack, float hold, float decay, float sustain, float release,
                   float attackCurve = 0.0f, float decayCurve = 0.0f, float releaseCurve = 0.0f)
{
    Envelope e;
    e.on = true;
    e.mode = mode;
    e.delay = delay;
    e.attack = attack;
    e.hold = hold;
    e.decay = decay;
    e.sustain = sustain;
    e.release = release;
    e.attackCurve = attackCurve;
    e.decayCurve = decayCurve;
    e.releaseCurve = releaseCurve;
    return e;
}

/** The level the envelope gives at frame n (frames since the note-on), with a note-off at
    frame `off` (negative: none). */
double expectedLevel (const Envelope& e, int n, int off, float decayScale = 1.0f)
{
    if (off < 0 || n < off)
        return e.level (n / hostRate, decayScale);
    return e.releaseLevel ((n - off) / hostRate, e.level (off / hostRate, decayScale));
}

/** How many frames the voice plays before it ends. */
int framesHeard (tavo::render::ShapeRun& run, int frames, int off, std::vector<float>& levels)
{
    levels.assign ((size_t) frames, -1.0f);
    const int chunks[] = { 1, 7, 64, 512, 333 };
    int n = 0;

    for (int k = 0; n < frames; ++k)
    {
        int m = juce::jmin (chunks[k % 5], frames - n);
        if (off >= 0 && n < off)
            m = juce::jmin (m, off - n);
        if (n == off)
            run.release();

        const int heard = run.levels (levels.data() + n, m);
        run.advance (heard);
        n += heard;

        if (heard < m)
            return n;
    }

    return n;
}
} // namespace

// The running envelope against VoiceShape's reference math at every frame, whatever the
// lengths of the runs it is asked for: straight and curved stages, a delay, a hold, a
// sustain and a decay scaled by the velocity; the voice ends where the envelope is over.
TEST (ShapeRun, LevelsFollowTheEnvelopeAtEveryFrame)
{
    using M = Envelope::Mode;

    struct Case
    {
        const char* name;
        Envelope e;
        float decayScale;
        int off;  // note-off frame, or -1
        int ends; // the frame where the voice is over, or -1 if it plays on
    };

    const Case cases[] = {
        { "one shot, straight, sustain 0", envelope (M::oneShot, 0.0f, 0.01f, 0.005f, 0.05f, 0.0f, 0.0f), 1.0f, -1, 3120 },
        { "one shot, curved, delay, sustain", envelope (M::oneShot, 0.002f, 0.02f, 0.0f, 0.1f, 0.3f, 0.0f, 0.7f, 1.0f), 1.0f, -1, -1 },
        { "decay scaled by the velocity", envelope (M::oneShot, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.4f), 0.5f, -1, 2400 },
        { "gate released in its attack", envelope (M::gate, 0.0f, 0.05f, 0.0f, 0.1f, 0.5f, 0.03f, 0.2f, 0.0f, 0.6f), 1.0f, 1000, 2440 },
        { "gate released in its sustain", envelope (M::gate, 0.0f, 0.001f, 0.01f, 0.02f, 0.8f, 0.05f), 1.0f, 6000, 8400 },
        { "gate released in its delay", envelope (M::gate, 0.1f, 0.01f, 0.0f, 0.0f, 1.0f, 0.05f), 1.0f, 100, 100 },
        { "one shot ignores the note-off", envelope (M::oneShot, 0.0f, 0.001f, 0.0f, 0.01f, 0.5f, 0.05f), 1.0f, 600, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tavo::render::ShapeRun run;
        run.start (c.e, {}, c.decayScale, hostRate);
        ASSERT_TRUE (run.amplitude());

        std::vector<float> levels;
        const int frames = 12000;
        const int heard = framesHeard (run, frames, c.off, levels);
        const bool released = c.off >= 0 && c.e.mode == M::gate;
        // Within one frame: a breakpoint lands on the first frame at or past its time.
        EXPECT_NEAR (heard, c.ends < 0 ? frames : c.ends, 1);

        for (int n = 0; n < heard; ++n)
        {
            const double expected = expectedLevel (c.e, n, released ? c.off : -1, c.decayScale);
            ASSERT_NEAR (levels[(size_t) n], expected, 1e-5) << "frame " << n;
        }
    }
}

// A bending voice's read positions, asked for span by span as the renderer does (each span's
// positions reaching a few frames past it): the same to the bit however the frames are cut,
// eight or four lanes alike, and each frame's step the pitch ratio times the step, within a
// rounding of the running sum, until the envelope is over and the steps are the step itself.
TEST (ShapeRun, PositionsAreTheSameHoweverTheSpansCutThem)
{
    VoiceShape::PitchEnvelope pitch;
    pitch.depth = 24.0f;
    pitch.attack = 0.003f;
    pitch.decay = 0.02f;
    pitch.curve = 0.4f;

    const int frames = 1600, past = 8; // past the envelope's end (1104 frames)
    const double step = 0.9187, from = 17.25;

    auto render = [&] (std::vector<int> cuts, bool wide)
    {
        tavo::render::ShapeRun run;
        run.start ({}, pitch, 1.0f, hostRate);
        std::vector<double> out ((size_t) (frames + past + 1));
        double position = from;

        for (int n = 0, k = 0; n < frames; ++k)
        {
            const int m = std::min (cuts[(size_t) k % cuts.size()], frames - n);
            std::vector<double> row ((size_t) (m + past));
            if (run.bends())
                run.positions (row.data(), m + past, position, step, wide);
            else
                for (int j = 0; j < m + past; ++j) // as the unshaped voices' chains add
                    row[(size_t) j] = j == 0 ? position : row[(size_t) j - 1] + step;

            std::copy (row.begin(), row.begin() + m, out.begin() + n);
            position = row[(size_t) m];
            run.advance (m);
            n += m;
        }

        out.resize ((size_t) frames);
        return out;
    };

    const auto whole = render ({ frames }, true);

    // The running sum of the ratios VoiceShape gives, sampled every cell and straight between.
    double expected = from;
    for (int n = 0; n < 1100; ++n)
    {
        ASSERT_NEAR (whole[(size_t) n], expected, 1e-9 * (1.0 + expected)) << "frame " << n;
        const auto ratioAt = [&] (int f) { return std::exp2 (pitch.semitones (f / hostRate) / 12.0); };
        constexpr int cell = tavo::render::ShapeRun::cell;
        const int first = n / cell * cell;
        expected += step * (ratioAt (first) + (ratioAt (first + cell) - ratioAt (first)) * ((double) (n - first) / cell));
    }

    for (const auto& [cuts, wide] : { std::pair { std::vector<int> { 1 }, true }, { { 7, 64, 13, 512, 3 }, true },
                                      { { 31, 33, 32 }, false }, { { frames }, false } })
        EXPECT_EQ (render (cuts, wide), whole);
}

//==============================================================================
namespace
{
/** The voice sum of a constant sample of 0.5 shaped by `e` (note at frame `at`, note-off
    at `off`), through the slot's default filter, as the plain loop would make it. */
juce::AudioBuffer<float> expectedOutput (const Envelope& e, int frames, int at, int off)
{
    juce::AudioBuffer<float> voices (1, frames);
    voices.clear();

    for (int j = at; j < frames; ++j)
    {
        const int n = j - at;
        voices.setSample (0, j, (float) (0.5 * fadeIn (n, hostRate) * expectedLevel (e, n, off < 0 ? -1 : off - at)));
    }

    return slotOutput (voices, hostRate, centreGain, centreGain, defaultCutoff (hostRate));
}
} // namespace

// Through the whole engine: the slot's envelope, or a layer's own in its place, multiplies
// with the fade-in; a note-off of another note leaves the voice alone, its own note
// releases it, and the voice ends with its release.
TEST (Envelope, AVoicePlaysItsEnvelopeAndEndsWithIt)
{
    const auto gate = envelope (Envelope::Mode::gate, 0.001f, 0.01f, 0.005f, 0.04f, 0.4f, 0.03f, 0.5f, 1.0f, 0.3f);
    const int frames = 8000, at = 100, off = 5000;

    for (bool layers : { false, true })
    {
        SCOPED_TRACE (layers ? "the layer's envelope in place of the slot's" : "the slot's envelope");
        Engine engine;
        engine.loadSignal (0, constant (48000, 1, 0.5f));

        VoiceShape shape;
        if (layers)
        {
            shape.envelope = envelope (Envelope::Mode::oneShot, 0.0f, 0.2f, 0.0f, 0.0f, 1.0f, 0.0f);
            engine.processor->setLayerEnvelope (0, 0, gate);
        }
        else
        {
            shape.envelope = gate;
        }
        engine.processor->setShape (0, shape);

        juce::MidiBuffer midi;
        addNote (midi, 0, at);
        midi.addEvent (juce::MidiMessage::noteOff (1, DrumProcessor::notes[1]), 2000); // another slot's note
        midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[0], (juce::uint8) 0), off);

        const auto out = engine.render (frames, midi, 512);
        EXPECT_TRUE (buffersNear (out, expectedOutput (gate, frames, at, off), 2e-6f));
        EXPECT_EQ (engine.activeVoices(), 0);
    }
}

// The breakpoints found in the output against the times set: the frame where the attack
// reaches full level and the one where the release falls silent, within one frame.
TEST (Envelope, BreakpointsFallWithinAFrameOfTheirTimes)
{
    const float attacks[] = { 0.0104f, 0.05f, 0.3f };

    for (float attack : attacks)
    {
        SCOPED_TRACE (attack);
        Engine engine;
        engine.set (0, "cutoff", 20000.0f);
        engine.processor->setHighQuality (true); // cutoff at its maximum: the filter out of the path
        engine.loadSignal (0, constant (48000, 1, 1.0f));

        VoiceShape shape;
        shape.envelope = envelope (Envelope::Mode::gate, 0.0f, attack, 0.0f, 0.0f, 1.0f, 0.02f);
        engine.processor->setShape (0, shape);

        // The note once the filter is out of the path (its crossfade is 5 ms).
        const int at = 1000, off = 20000;
        juce::MidiBuffer midi;
        addNote (midi, 0, at);
        midi.addEvent (juce::MidiMessage::noteOff (1, DrumProcessor::notes[0]), at + off);
        const auto played = engine.render (at + 24000, midi);
        const juce::AudioBuffer<float> out (const_cast<float**> (played.getArrayOfReadPointers()), 2, at, 24000);
        const float full = out.getSample (0, 15000);

        int top = 0;
        while (top < off && out.getSample (0, top) < full)
            ++top;
        int silent = off;
        while (silent < out.getNumSamples() && out.getSample (0, silent) > 0.0f)
            ++silent;

        const double topAt = top / hostRate, silentAt = (silent - off) / hostRate;
        std::cout << "attack " << attack * 1000.0f << " ms: full level at " << topAt * 1000.0 << " ms; release 20 ms: silent at "
                  << silentAt * 1000.0 << " ms\n";
        EXPECT_NEAR (topAt, attack, 1.0 / hostRate);
        EXPECT_NEAR (silentAt, 0.02, 1.0 / hostRate);
    }
}

//==============================================================================
namespace
{
/** The cycle of a tone in the output that holds a time (ms): from the rising zero crossing
    at or before it to the next one, in frames. */
std::pair<double, double> cycleAt (const juce::AudioBuffer<float>& out, double ms)
{
    auto crossing = [&] (int j) // between frames j and j + 1, or -1
    {
        const float a = out.getSample (0, j), b = out.getSample (0, j + 1);
        return a < 0.0f && b >= 0.0f ? j + a / (a - b) : -1.0;
    };

    const int at = (int) (ms * 0.001 * hostRate);
    double from = 0.0, to = -1.0;

    for (int j = at; j > 0; --j)
        if (const double c = crossing (j); c >= 0.0 && c <= at)
        {
            from = c;
            break;
        }

    for (int j = (int) from + 1; j + 1 < out.getNumSamples() && to < 0.0; ++j)
        to = crossing (j);

    return { from, to };
}

juce::AudioBuffer<float> sine (double frequency, double seconds, float level = 0.5f)
{
    const double step = juce::MathConstants<double>::twoPi * frequency / hostRate;
    return signal ((int) (seconds * hostRate), [&] (int i) { return level * std::sin (step * i); });
}
} // namespace

// An 808 kick: a 50 Hz tone falling an octave over 60 ms from +12, and one bending down an
// octave over a 60 ms attack and staying there; the frequency heard every 10 ms against
// the envelope's, in both qualities.
TEST (PitchEnvelope, AKickFallsAsItsEnvelopeSays)
{
    struct Case
    {
        const char* name;
        VoiceShape::PitchEnvelope pitch;
    };

    VoiceShape::PitchEnvelope fall, bend;
    fall.depth = 12.0f;
    fall.decay = 0.06f;
    bend.depth = -12.0f;
    bend.attack = 0.06f;
    bend.decay = 10.0f;
    const Case cases[] = { { "+12, decay 60 ms", fall }, { "-12, attack 60 ms", bend } };
    const double base = 100.0;

    for (bool high : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (high ? ", Haute" : ", Standard"));
            Engine engine;
            engine.processor->setHighQuality (high);
            engine.loadSignal (0, sine (base, 1.0));

            VoiceShape shape;
            shape.pitch = c.pitch;
            engine.processor->setShape (0, shape);

            juce::MidiBuffer midi;
            addNote (midi, 0, 0);
            const auto out = engine.render (9600, midi);

            std::cout << c.name << (high ? " (Haute)" : " (Standard)") << ", Hz every 10 ms:";
            for (int ms = 0; ms <= 150; ms += 10)
            {
                // One cycle is the envelope's frequency integrated over it: the found
                // frequency against the envelope's mean over the cycle.
                const auto [from, to] = cycleAt (out, ms);
                ASSERT_GT (to, from);
                double expected = 0.0;
                for (int k = 0; k < 100; ++k)
                    expected += base * std::exp2 (c.pitch.semitones ((from + (to - from) * (k + 0.5) / 100.0) / hostRate) / 12.0) / 100.0;

                const double found = hostRate / (to - from);
                std::cout << " " << juce::String (found, 1);
                EXPECT_NEAR (found, expected, expected * 0.01) << ms << " ms";
            }
            std::cout << "\n";
        }
}

// "Haute" picks its copy and rows for the highest ratio a bend reaches: a 6 kHz tone bent
// up three octaves lies above the output's Nyquist frequency until it falls below it, and
// is gone instead of folded back, as "Standard" folds it.
TEST (PitchEnvelope, HauteKeepsABendUpFromAliasing)
{
    auto level = [] (bool high)
    {
        Engine engine;
        engine.processor->setHighQuality (high);
        engine.loadSignal (0, sine (6000.0, 2.0));

        VoiceShape shape;
        shape.pitch.depth = 36.0f;
        shape.pitch.decay = 2.0f; // above 24 kHz for the first 667 ms
        engine.processor->setShape (0, shape);

        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        const auto out = engine.render (30000, midi);
        return out.getRMSLevel (0, 4800, 19200);
    };

    const float standard = level (false), haute = level (true);
    EXPECT_GT (standard, 0.05f);
    EXPECT_LT (haute, standard * 0.003f); // 50 dB below
}

//==============================================================================
namespace
{
juce::AudioBuffer<float> strokeOf (const VoiceShape& shape, const juce::AudioBuffer<float>& sample, juce::uint8 velocity,
                                   int frames, bool high = false, float cutoff = 20000.0f)
{
    Engine engine;
    engine.processor->setHighQuality (high);
    engine.set (0, "cutoff", cutoff);
    engine.loadSignal (0, sample);
    engine.processor->setShape (0, shape);

    juce::MidiBuffer midi;
    addNote (midi, 0, 0, velocity);
    return engine.render (frames, midi);
}
} // namespace

// Velocity → start: a softer stroke starts later in the file, by the file's own frames (a
// file at 44.1 kHz in a 48 kHz host), never before the start of the file; the offset found
// in the output of a ramp against the setting.
TEST (Velocity, SofterStrokesStartLater)
{
    const double fileRate = 44100.0;
    const float step = 1.0f / 65536.0f;
    const auto sample = ramp (30000, 1, step);

    struct Case
    {
        float startMs;
        juce::uint8 velocity;
    };
    const Case cases[] = { { 50.0f, 1 }, { 50.0f, 64 }, { 20.0f, 100 }, { -50.0f, 64 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.startMs) + " ms at velocity " + juce::String (c.velocity));
        auto render = [&] (float startMs)
        {
            Engine engine;
            engine.loadSignal (0, sample, fileRate);
            VoiceShape shape;
            shape.velocity.startMs = startMs;
            engine.processor->setShape (0, shape);
            juce::MidiBuffer midi;
            addNote (midi, 0, 0, c.velocity);
            return engine.render (2000, midi);
        };

        const auto moved = render (c.startMs), plain = render (0.0f);
        const float gain = centreGain * (float) c.velocity / 127.0f;
        const double found = (moved.getSample (0, 1000) - plain.getSample (0, 1000)) / (step * gain);
        const double set = juce::jmax (0.0, c.startMs * (1.0 - c.velocity / 127.0) * 0.001 * fileRate);
        std::cout << "start " << c.startMs << " ms at velocity " << (int) c.velocity << ": " << set << " frames set, "
                  << found << " found\n";
        EXPECT_NEAR (found, set, 0.05);
    }
}

// Velocity → pitch (given at 127) and → decay time (softer strokes shorter): the slope of
// a ramp, and the frame where a one-shot envelope with no sustain ends the voice.
TEST (Velocity, PitchAndDecayFollowTheStroke)
{
    const float step = 1.0f / 65536.0f;
    const auto sample = ramp (40000, 1, step);

    for (juce::uint8 velocity : { (juce::uint8) 127, (juce::uint8) 64, (juce::uint8) 20 })
    {
        SCOPED_TRACE ((int) velocity);
        const float v = velocity / 127.0f;

        VoiceShape shape;
        shape.velocity.pitch = 7.0f;
        const auto out = strokeOf (shape, sample, velocity, 1200);
        const double slope = (out.getSample (0, 1100) - out.getSample (0, 1000)) / 100.0 / (step * centreGain * v);
        EXPECT_NEAR (slope, std::exp2 (7.0 * v / 12.0), 1e-3);

        VoiceShape decaying;
        decaying.envelope = envelope (Envelope::Mode::oneShot, 0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f);
        decaying.velocity.decay = 0.8f;
        const auto gone = strokeOf (decaying, constant (40000, 1, 0.5f), velocity, 6000, true);
        int last = 5999;
        while (last > 0 && gone.getSample (0, last) == 0.0f)
            --last;
        const double decay = 0.1 * (1.0 + 0.8 * (v - 1.0));
        EXPECT_NEAR (last + 1, std::ceil (decay * hostRate), 1.0);
    }
}

// Velocity → cutoff: the slot's filter at the cutoff its latest stroke moved it to, to the
// frame; and in "Haute", a cutoff at its maximum that a soft stroke moves down no longer
// takes the filter out of the path.
TEST (Velocity, CutoffFollowsTheLatestStroke)
{
    juce::Random random (7);
    const auto noise = signal (6000, [&] (int) { return random.nextFloat() - 0.5f; });

    VoiceShape shape;
    shape.velocity.cutoff = 2.0f;
    const juce::uint8 velocity = 64;
    const float v = velocity / 127.0f;
    const auto out = strokeOf (shape, noise, velocity, 4000, false, 3000.0f);

    juce::AudioBuffer<float> voices (1, 4000);
    for (int j = 0; j < 4000; ++j)
        voices.setSample (0, j, (float) (noise.getSample (0, j) * fadeIn (j, hostRate)) * v);
    const auto expected = slotOutput (voices, hostRate, centreGain, centreGain, 3000.0f * std::exp2 (2.0f * (v - 1.0f)));
    EXPECT_TRUE (buffersNear (out, expected, 1e-6f));

    // The energy of the first difference: what is left of the top of the band.
    auto bright = [] (const juce::AudioBuffer<float>& b, float gain)
    {
        double sum = 0.0;
        for (int j = 1000; j < 4000; ++j)
            sum += juce::square ((b.getSample (0, j) - b.getSample (0, j - 1)) / gain);
        return sum;
    };

    VoiceShape darker;
    darker.velocity.cutoff = 4.0f;
    const auto soft = strokeOf (darker, noise, 10, 4000, true);
    const auto plain = strokeOf (VoiceShape(), noise, 10, 4000, true);
    EXPECT_LT (bright (soft, 10.0f / 127.0f), 0.05 * bright (plain, 10.0f / 127.0f));
}

//==============================================================================
// A shaped project renders the same at any block size and with either width of kernels:
// envelopes in both modes with note-offs, a layer's own envelope, pitch envelopes up and
// down, and every velocity amount, in both qualities.
TEST (Envelope, AShapedProjectIsTheSameAtAnyBlockSize)
{
    // A new processor per block size: each starts from the state a host's first block finds.
    auto render = [] (bool high, int block)
    {
        Engine engine (hostRate, block);
        engine.processor->setHighQuality (high);
        for (int s = 0; s < 4; ++s)
            engine.loadSignal (s, sine (220.0 * (s + 1), 1.5), s == 1 ? 44100.0 : 0.0);
        engine.set (3, "cutoff", 5000.0f);

        VoiceShape gated;
        gated.envelope = envelope (Envelope::Mode::gate, 0.0f, 0.004f, 0.01f, 0.05f, 0.5f, 0.08f, 0.5f, 0.8f, 0.4f);
        gated.pitch.depth = 12.0f;
        gated.pitch.decay = 0.06f;
        gated.velocity.decay = 0.5f;
        engine.processor->setShape (0, gated);

        VoiceShape bent;
        bent.envelope = envelope (Envelope::Mode::oneShot, 0.003f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.6f);
        bent.pitch.depth = -7.0f;
        bent.pitch.attack = 0.02f;
        bent.pitch.decay = 0.1f;
        bent.pitch.curve = 0.5f;
        bent.velocity.pitch = 3.0f;
        bent.velocity.startMs = 30.0f;
        engine.processor->setShape (1, bent);

        engine.processor->setLayerEnvelope (2, 0, envelope (Envelope::Mode::gate, 0.0f, 0.01f, 0.0f, 0.0f, 1.0f, 0.02f));

        VoiceShape darker;
        darker.velocity.cutoff = 3.0f;
        engine.processor->setShape (3, darker);

        juce::MidiBuffer midi;
        for (int n = 0; n < 40; ++n)
        {
            const int slot = n % 4;
            const int at = n * 997 % 30000;
            addNote (midi, slot, at, (juce::uint8) (20 + n * 13 % 107));
            midi.addEvent (juce::MidiMessage::noteOff (1, DrumProcessor::notes[slot]), at + 1500 + n * 31);
        }

        return engine.render (36000, midi, block);
    };

    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        const auto whole = render (high, 512);
        EXPECT_GT (whole.getMagnitude (0, 0, whole.getNumSamples()), 0.01f);

        for (int block : { 1, 16, 64, 1024, 4096 })
        {
            SCOPED_TRACE (block);
            EXPECT_TRUE (buffersNear (render (high, block), whole, 0.0f));
        }

        // The four-lane kernels make the same arithmetic as the eight-lane ones.
        tavo::render::allowWideVectors (false);
        const auto narrow = render (high, 512);
        tavo::render::allowWideVectors (true);
        EXPECT_TRUE (buffersNear (narrow, whole, 0.0f));
    }
}
