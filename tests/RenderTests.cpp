#include "TestFixtures.h"

#include <string>

using namespace tavo::test;

namespace
{
constexpr float step = 1.0f / 1024.0f; // ramp slope: frame i holds i / 1024

juce::MidiBuffer notesAt (std::initializer_list<std::pair<int, int>> slotAndFrame, juce::uint8 velocity = 127)
{
    juce::MidiBuffer midi;
    for (auto [slot, frame] : slotAndFrame)
        addNote (midi, slot, frame, velocity);
    return midi;
}

bool silent (const juce::AudioBuffer<float>& b)
{
    return b.getMagnitude (0, b.getNumSamples()) == 0.0f;
}
} // namespace

//==============================================================================
TEST (Render, NoteStartsAtItsFrameWithFadeInAndVelocity)
{
    struct Row
    {
        int frame, velocity, block;
    };

    for (const auto row : { Row { 100, 127, 512 }, Row { 0, 64, 512 }, Row { 511, 1, 512 }, Row { 300, 100, 64 } })
    {
        SCOPED_TRACE ("frame " + std::to_string (row.frame) + " velocity " + std::to_string (row.velocity));
        Engine engine;
        engine.loadSignal (0, constant (4800, 1, 0.5f));
        engine.set (0, "fade", 0.0f);

        const auto out = engine.render (1024, notesAt ({ { 0, row.frame } }, (juce::uint8) row.velocity), row.block);

        const double gain = row.velocity / 127.0;
        const auto voices = signal (1024, [&] (int i) { return i < row.frame ? 0.0 : 0.5 * gain * fadeIn (i - row.frame, 48000.0); });
        EXPECT_TRUE (buffersNear (out, slotOutput (voices, 48000.0, centreGain, centreGain), 1e-6f));

        // Nothing before the event's frame; at it, 0.001 of the level enters the filter.
        EXPECT_EQ (out.getMagnitude (0, row.frame), 0.0f);
        EXPECT_GT (out.getSample (0, row.frame), 0.0f);
        EXPECT_FLOAT_EQ (engine.processor->voices[0].gain, (float) gain);
    }
}

TEST (Render, PitchAndFileRateSetTheSpeed)
{
    struct Row
    {
        double fileRate, hostRate;
        float pitch;
        double ratio;
        int lastActiveFrame; // smallest n with n * ratio >= 1000: the voice is still active after n frames
    };

    const Row rows[] = {
        { 48000, 48000, 0.0f, 1.0, 1000 },
        { 48000, 48000, 12.0f, 2.0, 500 },
        { 48000, 48000, -12.0f, 0.5, 2000 },
        { 48000, 48000, 0.004f, 1.0, 1000 }, // under 0.005 semitone: exactly 1
        { 48000, 44100, 0.0f, 48000.0 / 44100.0, 919 },
        { 22050, 44100, 12.0f, 1.0, 1000 },
        { 96000, 48000, 7.0f, 2.0 * std::pow (2.0, 7.0 / 12.0), 334 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("file " + std::to_string (row.fileRate) + " host " + std::to_string (row.hostRate) + " pitch "
                      + std::to_string (row.pitch));
        Engine engine (row.hostRate);
        engine.loadSignal (0, ramp (1001, 1, step), row.fileRate);
        engine.set (0, "fade", 0.0f);
        engine.set (0, "pitch", row.pitch);

        const auto out = engine.render (row.lastActiveFrame, notesAt ({ { 0, 0 } }));
        EXPECT_TRUE (engine.processor->voices[0].active);
        EXPECT_NEAR (engine.processor->voices[0].position, row.lastActiveFrame * row.ratio, 1e-4);
        engine.render (1);
        EXPECT_FALSE (engine.processor->voices[0].active);

        // A ramp read at position p is p / 1024: linear interpolation keeps it exact.
        const auto voices = signal (row.lastActiveFrame, [&] (int i)
                                    { return fadeIn (i * row.ratio, row.hostRate) * i * row.ratio * step; });
        EXPECT_TRUE (buffersNear (out, slotOutput (voices, row.hostRate, centreGain, centreGain, defaultCutoff (row.hostRate)), 2e-6f));
    }
}

TEST (Render, StartEndReverseAndFadeShapeTheWindow)
{
    // Ramp of 1001 frames: start and end are fractions of frame 1000.
    struct Row
    {
        float start, end;
        bool reverse;
        float fade;
        int first, direction, length; // frames read: first, first + direction, ... (length of them)
    };

    const Row rows[] = {
        { 0.0f, 1.0f, false, 0.0f, 0, 1, 1000 },   // fade 0: full level up to the last frame
        { 0.0f, 1.0f, false, 1.0f, 0, 1, 1000 },   // fade 1: linear over the whole window
        { 0.5f, 1.0f, false, 0.0f, 500, 1, 500 },  // start 0.5 of 1001 frames is frame 500.0
        { 0.25f, 0.75f, false, 0.0f, 250, 1, 500 },
        { 0.25f, 0.75f, true, 0.0f, 750, -1, 500 }, // three quarters down to one quarter
        { 0.25f, 0.75f, true, 0.5f, 750, -1, 500 },
        { 0.5f, 1.0f, true, 0.0f, 1000, -1, 500 },
        { 1.0f, 1.0f, false, 0.0f, 0, 1, 0 },      // start at the end: silent
        { 0.75f, 0.25f, true, 0.0f, 0, 1, 0 },     // start after the end: silent
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("start " + std::to_string (row.start) + " end " + std::to_string (row.end) + " reverse "
                      + std::to_string (row.reverse) + " fade " + std::to_string (row.fade));
        Engine engine;
        engine.loadSignal (0, ramp (1001, 1, step));
        engine.set (0, "start", row.start);
        engine.set (0, "end", row.end);
        engine.set (0, "reverse", row.reverse ? 1.0f : 0.0f);
        engine.set (0, "fade", row.fade);

        auto out = engine.render (1, notesAt ({ { 0, 0 } }));
        const auto& voice = engine.processor->voices[0];

        if (row.length == 0)
        {
            EXPECT_FALSE (voice.active);
            EXPECT_TRUE (silent (engine.render (1200)));
            continue;
        }

        EXPECT_EQ (voice.position, row.start * 1000.0 + 1.0); // the start frame, advanced once
        out.setSize (2, 1200, true);
        auto rest = engine.render (1199);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, 1, rest, c, 0, 1199);

        const auto voices = signal (1200, [&] (int j)
                                    {
                                        if (j >= row.length)
                                            return 0.0;
                                        const double fadeOut = row.fade > 0 ? std::min (1.0, (row.length - j) / ((double) row.fade * row.length)) : 1.0;
                                        return (double) (row.first + row.direction * j) * step * fadeIn (j, 48000.0) * fadeOut;
                                    });
        EXPECT_TRUE (buffersNear (out, slotOutput (voices, 48000.0, centreGain, centreGain), 2e-6f));
    }
}

TEST (Render, DirectionIsFixedAtTriggerWhileTheWindowIsLive)
{
    Engine engine;
    engine.loadSignal (0, ramp (1001, 1, step));
    engine.render (10, notesAt ({ { 0, 0 } }));

    // Reverse switched on while playing does not turn the voice round; the next note plays backwards.
    engine.set (0, "reverse", 1.0f);
    engine.render (10);
    EXPECT_FALSE (engine.processor->voices[0].reverse);
    engine.render (1, notesAt ({ { 0, 0 } }));
    EXPECT_TRUE (engine.processor->voices[1].reverse);

    // Raising start above a playing voice's position mutes it (fade-in gain 0) until it gets there.
    Engine moved;
    moved.loadSignal (0, constant (1001, 1, 0.5f));
    moved.set (0, "fade", 0.0f);
    moved.render (100, notesAt ({ { 0, 0 } }));
    moved.set (0, "start", 0.5f); // frame 500, the voice is at 100
    moved.set (0, "volume", 1.0f);
    const auto tail = moved.render (500);
    // Far enough after the jump for the filter's memory of the loud part to have died out.
    EXPECT_LT (tail.getMagnitude (0, 200, 200), 1e-6f);
    EXPECT_GT (tail.getMagnitude (0, 450, 50), 0.3f); // 0.5 * sqrt (0.5) once faded in
}

TEST (Render, PanLawAndChannels)
{
    struct Row
    {
        float pan;
        bool stereo;
        float left, right; // side gains at volume 1
    };

    const Row rows[] = {
        { -1.0f, true, 1.0f, 0.0f },
        { 0.0f, true, std::sqrt (0.5f), std::sqrt (0.5f) },
        { 1.0f, true, 0.0f, 1.0f },
        { 0.0f, false, std::sqrt (0.5f), std::sqrt (0.5f) },
        { 0.5f, false, 0.5f, std::sqrt (0.75f) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("pan " + std::to_string (row.pan) + (row.stereo ? " stereo" : " mono"));
        Engine engine;
        auto data = constant (2000, row.stereo ? 2 : 1, 0.5f);
        if (row.stereo)
            juce::FloatVectorOperations::fill (data.getWritePointer (1), 0.25f, 2000);
        engine.loadSignal (0, data);
        engine.set (0, "pan", row.pan);
        engine.set (0, "volume", 1.0f);

        const auto out = engine.render (600, notesAt ({ { 0, 0 } }));

        juce::AudioBuffer<float> voices (2, 600);
        for (int i = 0; i < 600; ++i)
        {
            voices.setSample (0, i, (float) (0.5 * fadeIn (i, 48000.0)));
            voices.setSample (1, i, (float) ((row.stereo ? 0.25 : 0.5) * fadeIn (i, 48000.0)));
        }

        EXPECT_TRUE (buffersNear (out, slotOutput (voices, 48000.0, row.left, row.right), 1e-6f));
        if (row.left == 0.0f)
        {
            EXPECT_EQ (out.getMagnitude (0, 0, 600), 0.0f);
        }
        if (row.right == 0.0f)
        {
            EXPECT_EQ (out.getMagnitude (1, 0, 600), 0.0f);
        }
    }
}

TEST (Render, MuteAndSolo)
{
    // Slots 0, 3 and 5 play DC at 1/2, 1/4 and 1/8: the output level tells which are heard.
    const int slots[] = { 0, 3, 5 };
    const float levels[] = { 0.5f, 0.25f, 0.125f };

    struct Row
    {
        const char* what;
        std::vector<int> muted, soloed;
        float heard; // sum of the levels of the audible slots
    };

    const Row rows[] = {
        { "none", {}, {}, 0.875f },
        { "solo 3", {}, { 3 }, 0.25f },
        { "solo 3 and 5, mute 5", { 5 }, { 3, 5 }, 0.25f },
        { "mute 3", { 3 }, {}, 0.625f },
        { "solo 3, mute 3", { 3 }, { 3 }, 0.0f },
        { "solo on a slot without a sample", {}, { 9 }, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Engine engine;
        for (int n = 0; n < 3; ++n)
            engine.loadSignal (slots[n], constant (2000, 1, levels[n]));
        for (int s : row.muted)
            engine.set (s, "mute", 1.0f);
        for (int s : row.soloed)
            engine.set (s, "solo", 1.0f);

        const auto out = engine.render (600, notesAt ({ { 0, 0 }, { 3, 0 }, { 5, 0 } }));
        const auto voices = signal (600, [&] (int i) { return row.heard * fadeIn (i, 48000.0); });
        EXPECT_TRUE (buffersNear (out, slotOutput (voices, 48000.0, centreGain, centreGain), 1e-6f));
    }
}

TEST (Render, MutedSlotsKeepTheirFilterRunning)
{
    // A slow filter on a DC sound: muting for a while and back must not make the filter
    // resume from where it was when the slot went silent.
    Engine engine;
    engine.loadSignal (0, constant (4800, 1, 0.5f));
    engine.set (0, "cutoff", 300.0f);
    const float cutoff = engine.processor->value (0, "cutoff");

    auto out = engine.render (100, notesAt ({ { 0, 0 } }));
    engine.set (0, "mute", 1.0f);
    const auto muted = engine.render (100);
    engine.set (0, "mute", 0.0f);
    const auto back = engine.render (100);
    EXPECT_TRUE (silent (muted));

    const auto expected = slotOutput (signal (300, [] (int i) { return 0.5 * fadeIn (i, 48000.0); }), 48000.0, centreGain, centreGain, cutoff);
    juce::AudioBuffer<float> tail (2, 100);
    for (int c = 0; c < 2; ++c)
        tail.copyFrom (c, 0, expected, c, 200, 100);
    EXPECT_TRUE (buffersNear (back, tail, 1e-6f));
}

// A filter that has played comes back to exact rest once its sound is over: from a frame
// a little after the sound's end the output is +0 for good. Left circling through the tiny
// values flush-to-zero rounding settles on, it would keep reaching the output, and keep
// costing its computation at every frame.
TEST (Render, FiltersComeBackToRestAfterTheirSound)
{
    struct Row
    {
        double rate;
        float cutoff, resonance;
        int within; // frames after the sound's end
    };

    const Row rows[] = {
        { 48000, 20000.0f, 0.707f, 480 },
        { 44100, 1000.0f, 3.0f, 4410 },
        { 48000, 300.0f, 5.0f, 48000 },
        { 96000, 20.0f, 0.5f, 96000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("rate " + std::to_string (row.rate) + " cutoff " + std::to_string (row.cutoff));
        Engine engine (row.rate);
        engine.loadSignal (0, signal (2000, [] (int i) { return 0.8 * std::sin (0.05 * i); }));
        engine.set (0, "cutoff", row.cutoff);
        engine.set (0, "resonance", row.resonance);

        const int frames = 2000 + row.within + 9600;
        const auto out = engine.render (frames, notesAt ({ { 0, 0 } }));
        int last = -1; // the last frame with anything but +0

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                if (std::signbit (out.getSample (c, i)) || out.getSample (c, i) != 0.0f)
                    last = juce::jmax (last, i);

        EXPECT_GE (last, 1000);
        EXPECT_LT (last, 2000 + row.within);
    }
}

TEST (Render, CutoffIsLimitedToNearNyquistAndResonancePassesThrough)
{
    struct Row
    {
        double rate;
        float cutoff, resonance, applied;
    };

    const Row rows[] = {
        { 44100, 20000.0f, 0.707f, 19845.0f },
        { 48000, 20000.0f, 0.707f, 20000.0f },
        { 96000, 20000.0f, 5.0f, 20000.0f },
        { 48000, 1000.0f, 3.0f, 1000.0f },
        { 22050, 12000.0f, 0.5f, 9922.5f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("rate " + std::to_string (row.rate) + " cutoff " + std::to_string (row.cutoff));
        Engine engine (row.rate);
        engine.loadSignal (0, constant (4000, 1, 0.5f));
        engine.set (0, "cutoff", row.cutoff);
        engine.set (0, "resonance", row.resonance);

        const auto out = engine.render (1000, notesAt ({ { 0, 0 } }));
        const float applied = row.applied < row.cutoff ? row.applied : engine.processor->value (0, "cutoff");
        const auto voices = signal (1000, [&] (int i) { return 0.5 * fadeIn (i, row.rate); });
        const float resonance = engine.processor->value (0, "resonance");
        EXPECT_TRUE (buffersNear (out, slotOutput (voices, row.rate, centreGain, centreGain, applied, resonance), 1e-6f));

        // The comparison can tell the limit from the raw setting.
        if (row.applied < row.cutoff)
        {
            EXPECT_FALSE (buffersNear (out, slotOutput (voices, row.rate, centreGain, centreGain, row.cutoff, resonance), 1e-5f));
        }
    }
}

TEST (Render, ChokeAllCutsEverythingAndClearsTheFilters)
{
    Engine engine;
    engine.loadSignal (0, constant (4800, 1, 0.5f));
    engine.loadSignal (1, constant (4800, 1, 0.25f));
    engine.set ("chokeAll", 1.0f);
    engine.set (0, "cutoff", 300.0f); // a slow filter whose memory would ring for a long time

    // Two notes at one frame: only the second sounds, on voice 0.
    auto out = engine.render (200, notesAt ({ { 0, 0 }, { 1, 0 } }));
    EXPECT_EQ (engine.activeVoices(), 1);
    EXPECT_EQ (engine.processor->voices[0].slot, 1);
    EXPECT_TRUE (buffersNear (out, slotOutput (signal (200, [] (int i) { return 0.25 * fadeIn (i, 48000.0); }), 48000.0, centreGain, centreGain), 1e-6f));

    // Slot 0 plays for a while through its slow filter, then slot 1 chokes it: from that frame
    // the output is slot 1 alone from a cleared filter, with no tail of slot 0.
    Engine tail;
    tail.loadSignal (0, constant (4800, 1, 0.5f));
    tail.loadSignal (1, constant (4800, 1, 0.25f));
    tail.set ("chokeAll", 1.0f);
    tail.set (0, "cutoff", 300.0f);
    out = tail.render (400, notesAt ({ { 0, 0 }, { 1, 200 } }));
    EXPECT_GT (out.getMagnitude (0, 190, 10), 0.01f);
    EXPECT_EQ (tail.activeVoices(), 1);

    juce::AudioBuffer<float> after (2, 200);
    for (int c = 0; c < 2; ++c)
        after.copyFrom (c, 0, out, c, 200, 200);
    EXPECT_TRUE (buffersNear (after, slotOutput (signal (200, [] (int i) { return 0.25 * fadeIn (i, 48000.0); }), 48000.0, centreGain, centreGain), 1e-6f));

    // A note for an empty slot chokes nothing.
    tail.render (10, notesAt ({ { 7, 5 } }));
    EXPECT_EQ (tail.activeVoices(), 1);
    EXPECT_EQ (tail.processor->voices[0].slot, 1);

    // Without the switch, a retrigger of the same slot overlaps the first sound.
    Engine overlapping;
    overlapping.loadSignal (0, constant (4800, 1, 0.5f));
    overlapping.render (100, notesAt ({ { 0, 0 }, { 0, 50 } }));
    EXPECT_EQ (overlapping.activeVoices(), 2);
}

TEST (Render, VoiceStealingTakesVoiceZeroAndReusesTheLowestFreeVoice)
{
    Engine engine;
    engine.loadSignal (0, constant (48000, 1, 0.01f));
    engine.loadSignal (1, constant (101, 1, 0.01f)); // ends at position 100
    engine.loadSignal (2, constant (48000, 1, 0.01f));
    engine.loadSignal (3, constant (48000, 1, 0.01f));

    juce::MidiBuffer midi;
    for (int n = 0; n < 64; ++n)
        addNote (midi, n == 5 ? 1 : 0, n); // voice n starts at frame n
    addNote (midi, 3, 64);                   // the 65th sound
    addNote (midi, 2, 200);                  // after voice 5 has ended (frame 105)

    engine.render (65, midi);
    const auto& v = engine.processor->voices;
    EXPECT_EQ (engine.activeVoices(), 64);
    EXPECT_EQ (v[0].slot, 3);
    EXPECT_EQ (v[0].position, 1.0);
    EXPECT_EQ (v[1].slot, 0);
    EXPECT_EQ (v[1].position, 64.0);
    EXPECT_EQ (v[63].position, 2.0);

    juce::MidiBuffer later;
    for (const auto m : midi)
        if (m.samplePosition >= 65)
            later.addEvent (m.getMessage(), m.samplePosition - 65);
    engine.render (140, later);
    EXPECT_EQ (v[5].slot, 2);
    EXPECT_TRUE (v[5].active);
    EXPECT_EQ (v[5].position, 5.0); // started at frame 200, five frames rendered since
    EXPECT_EQ (v[0].slot, 3);
    EXPECT_EQ (engine.activeVoices(), 64);
}

// The renderer only looks for sounding voices up to the last one it found while no stroke has
// started since: a voice above ones that ended keeps playing, and a stroke started outside
// the block loop (as the audio thread's own callers do) sounds in the next block.
TEST (Render, VoicesPlayWhicheverIndexTheyHoldAndHoweverTheyStart)
{
    Engine engine;
    engine.loadSignal (0, constant (101, 1, 0.01f));
    engine.loadSignal (1, constant (301, 1, 0.01f));
    const auto& v = engine.processor->voices;

    const auto out = engine.render (512, notesAt ({ { 0, 0 }, { 1, 1 } }), 64);
    EXPECT_FALSE (v[0].active);
    EXPECT_FALSE (v[1].active);
    for (int i : { 150, 250, 290 }) // voice 1 alone, long after voice 0 ended
        EXPECT_NEAR (out.getSample (0, i), 0.01f * centreGain, 1.0e-4f) << "frame " << i;

    EXPECT_TRUE (silent (engine.render (2048, {}, 64))); // the filters back at rest

    engine.processor->trigger (1, 1.0f);
    const auto later = engine.render (64, {}, 64);
    EXPECT_TRUE (v[0].active);
    EXPECT_EQ (v[0].position, 64.0);
    EXPECT_FALSE (silent (later));
}

TEST (Render, AllNotesOffAndAllSoundOffStopEverythingAtTheirFrame)
{
    struct Row
    {
        juce::MidiMessage message;
        const char* what;
    };

    const Row rows[] = {
        { juce::MidiMessage::allNotesOff (1), "all notes off, channel 1" },
        { juce::MidiMessage::allNotesOff (16), "all notes off, channel 16" },
        { juce::MidiMessage::allSoundOff (1), "all sound off, channel 1" },
        { juce::MidiMessage::allSoundOff (9), "all sound off, channel 9" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Engine engine;
        engine.loadSignal (0, constant (4800, 1, 0.25f));
        engine.loadSignal (4, constant (4800, 1, 0.25f));
        auto midi = notesAt ({ { 0, 0 }, { 4, 10 } });
        midi.addEvent (row.message, 300);

        const auto out = engine.render (512, midi);
        EXPECT_EQ (engine.activeVoices(), 0);
        EXPECT_NE (engine.processor->voices[0].sample, nullptr); // stopped voices keep their reference

        // Two slots, two filters: each one's voices stop feeding it at frame 300.
        auto slot0 = slotOutput (signal (512, [] (int i) { return i >= 300 ? 0.0 : 0.25 * fadeIn (i, 48000.0); }), 48000.0, centreGain, centreGain);
        const auto slot4 = slotOutput (signal (512, [] (int i) { return i >= 300 || i < 10 ? 0.0 : 0.25 * fadeIn (i - 10, 48000.0); }), 48000.0, centreGain, centreGain);
        for (int c = 0; c < 2; ++c)
            slot0.addFrom (c, 0, slot4, c, 0, 512);
        EXPECT_TRUE (buffersNear (out, slot0, 1e-6f));
    }
}

TEST (Render, OtherMidiIsIgnored)
{
    Engine engine;
    engine.loadSignal (0, constant (4800, 1, 0.5f));
    engine.loadSignal (1, constant (4800, 1, 0.5f));

    juce::MidiBuffer midi;
    addNote (midi, 0, 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 36), 10);                     // does not shorten the Kick
    midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 0), 20);     // velocity 0 is no note
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 30);   // not a slot's note
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 40);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 50);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 0), 60);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 36, 0), 70);
    midi.addEvent (juce::MidiMessage::midiClock(), 80);

    const auto out = engine.render (512, midi);
    EXPECT_EQ (engine.activeVoices(), 1);
    EXPECT_TRUE (buffersNear (out, slotOutput (signal (512, [] (int i) { return 0.5 * fadeIn (i, 48000.0); }), 48000.0, centreGain, centreGain), 1e-6f));

    // A note on another channel still plays its slot; events past the block's end are dropped.
    juce::MidiBuffer channel10;
    channel10.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 127), 0);
    channel10.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 127), 64);
    juce::AudioBuffer<float> block (2, 64);
    engine.processor->processBlock (block, channel10);
    EXPECT_TRUE (channel10.isEmpty());
    EXPECT_EQ (engine.activeVoices(), 2);
}

TEST (Render, AuditionPlaysAtFullLevelAtTheStartOfTheNextBlock)
{
    Engine engine;
    engine.loadSignal (2, constant (4800, 1, 0.5f));

    // Zero-frame blocks are served too: the request is taken and the voice starts.
    engine.processor->tracks[2].audition = true;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer none;
    engine.processor->processBlock (empty, none);
    EXPECT_FALSE (engine.processor->tracks[2].audition.load());
    EXPECT_EQ (engine.activeVoices(), 1);

    // After a quiet note, an audition still plays at gain 1, before the block's MIDI.
    Engine second;
    second.loadSignal (2, constant (4800, 1, 0.5f));
    second.render (10, notesAt ({ { 2, 0 } }, 10));
    second.processor->tracks[2].audition = true;
    second.render (10, notesAt ({ { 2, 0 } }, 20));
    EXPECT_EQ (second.processor->voices[1].gain, 1.0f);
    EXPECT_FLOAT_EQ (second.processor->voices[2].gain, 20.0f / 127.0f);

    // An audition for an empty slot starts nothing.
    second.processor->tracks[8].audition = true;
    second.render (1);
    EXPECT_EQ (second.activeVoices(), 3);
}

TEST (Render, PrepareToPlayStopsVoicesButKeepsSamples)
{
    Engine engine;
    engine.loadSignal (0, constant (4800, 1, 0.5f));
    engine.loadSignal (1, constant (4800, 1, 0.5f));
    engine.render (100, notesAt ({ { 0, 0 }, { 1, 0 } }));
    engine.processor->tracks[1].audition = true;

    engine.processor->prepareToPlay (96000.0, 256);
    EXPECT_EQ (engine.processor->rate, 96000.0);
    EXPECT_EQ (engine.activeVoices(), 0);
    for (const auto& v : engine.processor->voices)
        EXPECT_EQ (v.sample, nullptr);
    EXPECT_NE (engine.processor->tracks[0].sample, nullptr);
    EXPECT_TRUE (engine.processor->tracks[1].audition.load());

    // Filters start from rest at the new rate; the pending audition and a new note play,
    // the 48 kHz files now at half a frame per output frame.
    const auto out = engine.render (300, notesAt ({ { 0, 100 } }), 256);
    const auto voices = signal (300, [] (int i)
                                { return 0.5 * fadeIn (i * 0.5, 96000.0) + (i >= 100 ? 0.5 * fadeIn ((i - 100) * 0.5, 96000.0) : 0.0); });
    EXPECT_TRUE (buffersNear (out, slotOutput (voices, 96000.0, centreGain, centreGain), 1e-6f));
}

//==============================================================================
namespace
{
// Every slot busy with overlapping notes, extreme filters, pitch, reverse, pan and an audition.
void busyKit (Engine& engine, juce::MidiBuffer& midi, int frames)
{
    juce::Random random (7);
    for (int s = 0; s < 10; ++s)
    {
        auto data = ramp (3000 + 500 * s, s % 2 == 0 ? 1 : 2, 1.0f / 3000.0f, -0.3f);
        engine.loadSignal (s, data, s % 3 == 0 ? 22050.0 : 48000.0);
        engine.set (s, "pitch", (float) (s * 2.6 - 12.0));
        engine.set (s, "cutoff", s == 0 ? 20.0f : 20000.0f / (float) (s + 1));
        engine.set (s, "resonance", s % 2 == 0 ? 5.0f : 0.5f);
        engine.set (s, "reverse", s % 4 == 1 ? 1.0f : 0.0f);
        engine.set (s, "pan", (float) s / 4.5f - 1.0f);
        engine.set (s, "start", s == 3 ? 0.3f : 0.0f);
        engine.set (s, "fade", s == 5 ? 1.0f : 0.2f);
    }

    for (int n = 0; n < 200; ++n)
        addNote (midi, random.nextInt (10), random.nextInt (frames), (juce::uint8) (1 + random.nextInt (127)));
    midi.addEvent (juce::MidiMessage::allSoundOff (3), frames / 2);
    engine.processor->tracks[4].audition = true;
}
} // namespace

TEST (Render, BlockSizeDoesNotChangeTheOutput)
{
    const int frames = 512;
    juce::AudioBuffer<float> reference;

    for (int block : { 512, 64 })
    {
        Engine engine;
        juce::MidiBuffer midi;
        busyKit (engine, midi, frames);
        addNote (midi, 0, 63);
        addNote (midi, 1, 64);
        const auto out = engine.render (frames, midi, block);
        EXPECT_FALSE (silent (out));

        if (block == 512)
            reference = out;
        else
            EXPECT_TRUE (buffersNear (out, reference, 0.0f)); // bit for bit
    }
}

TEST (Render, RatesAndBlockSizesGiveFiniteIdenticalOutput)
{
    const int frames = 8192;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        juce::AudioBuffer<float> reference;

        for (int block : { 4096, 1, 7, 64, 500, 1024 })
        {
            SCOPED_TRACE ("rate " + std::to_string (rate) + " block " + std::to_string (block));
            Engine engine (rate, block);
            juce::MidiBuffer midi;
            busyKit (engine, midi, frames);
            const auto out = engine.render (frames, midi, block);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    const float x = out.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 100.0f) << "channel " << c << " frame " << i << ": " << x;
                    ASSERT_NE (std::fpclassify (x), FP_SUBNORMAL) << "channel " << c << " frame " << i;
                }

            if (block == 4096)
            {
                reference = out;
                EXPECT_FALSE (silent (out));
            }
            else
            {
                EXPECT_TRUE (buffersNear (out, reference, 0.0f));
            }
        }
    }
}
