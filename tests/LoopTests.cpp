// Layers that loop while a note is held: what a voice plays with a sustain or a continuous
// loop, what ends it, what makes it play once, its seam, and the loop in the state.
#include "TestFixtures.h"
#include "state/KitImport.h"

using namespace tavo::test;
using Envelope = VoiceShape::Envelope;
using Loop = DrumProcessor::Loop;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int period = 48; // frames of the test sine

juce::AudioBuffer<float> sineFrames (int frames)
{
    return signal (frames, [] (int i) { return 0.5 * std::sin (juce::MathConstants<double>::twoPi * i / period); });
}

Envelope gate (float release)
{
    Envelope e;
    e.on = true;
    e.mode = Envelope::Mode::gate;
    e.release = release;
    return e;
}

Loop loop (Loop::Mode mode, juce::int64 start, juce::int64 end)
{
    Loop l;
    l.mode = mode;
    l.start = start;
    l.end = end;
    return l;
}

float rms (const juce::AudioBuffer<float>& b, int from, int to)
{
    return b.getRMSLevel (0, from, to - from);
}

/** The largest step between neighbouring frames of channel 0 over [from, to). */
float largestStep (const juce::AudioBuffer<float>& b, int from, int to)
{
    float most = 0.0f;
    for (int j = from + 1; j < to; ++j)
        most = juce::jmax (most, std::abs (b.getSample (0, j) - b.getSample (0, j - 1)));
    return most;
}

void noteOff (juce::MidiBuffer& midi, int slot, int frame)
{
    midi.addEvent (juce::MidiMessage::noteOff (1, DrumProcessor::notes[slot]), frame);
}
} // namespace

// A 0.1 s sine looped over its middle half, held for 0.5 s: a sustain loop keeps its level
// while held, then plays the rest of the file past the loop and ends there; a continuous
// one loops through its 0.3 s release and ends with it. What cannot be held, a reversed
// voice and one without a "Gate" envelope play the file once, held or not.
TEST (Loops, AHeldNoteLoopsAsItsLayerSays)
{
    constexpr int frames = 4800, loopStart = 1200, loopEnd = 3600, off = 24000;

    struct Case
    {
        const char* name;
        Loop::Mode mode;
        Envelope envelope;
        bool reverse;
        int silentFrom; // the voice's last frame heard is before this one (the slot's filter rings on a little)
        int soundsAt;   // and it still sounds here
    };

    auto oneShot = gate (0.3f);
    oneShot.mode = Envelope::Mode::oneShot;

    // At the note-off the sustain loop is at 2400 (22800 frames in, whole turns of 2400 after
    // 1200): 2399 frames to the file's last.
    const Case cases[] = {
        { "sustain", Loop::Mode::sustain, gate (0.3f), false, off + 2400, off + 2000 },
        { "continuous", Loop::Mode::continuous, gate (0.3f), false, off + 14400 + 2, off + 5000 },
        { "one shot", Loop::Mode::sustain, oneShot, false, frames, frames - 200 },
        { "reversed", Loop::Mode::sustain, gate (0.3f), true, frames, frames - 200 },
        { "no envelope", Loop::Mode::continuous, Envelope(), false, frames, frames - 200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine engine (hostRate);
        engine.loadSignal (0, sineFrames (frames));
        engine.processor->setLayerEnvelope (0, 0, c.envelope);
        engine.processor->setLayerLoop (0, 0, loop (c.mode, loopStart, loopEnd));
        engine.set (0, "reverse", c.reverse ? 1.0f : 0.0f);

        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        noteOff (midi, 0, off);
        const auto out = engine.render (off + 20000, midi, 512);

        const float firstPass = rms (out, loopStart, loopEnd);
        EXPECT_GT (firstPass, 0.1f);
        EXPECT_GT (rms (out, c.soundsAt - 100, c.soundsAt), 0.01f);
        EXPECT_LT (out.getMagnitude (c.silentFrom, out.getNumSamples() - c.silentFrom), 1e-3f);
        EXPECT_EQ (engine.activeVoices(), 0);

        if (c.silentFrom > off)
        {
            // Steady while held: every stretch of the hold as loud as the first pass.
            for (int at = 4800; at + 2400 <= off; at += 4800)
                EXPECT_NEAR (rms (out, at, at + 2400), firstPass, firstPass * 0.002f) << at;
        }
    }
}

// A choke fades a looping voice as any other, from where it is, and ends it, though its
// note is held on.
TEST (Loops, AChokeEndsTheLoop)
{
    Engine engine (hostRate);
    auto& p = *engine.processor;
    engine.loadSignal (0, sineFrames (4800));
    p.setLayerEnvelope (0, 0, gate (0.3f));
    p.setLayerLoop (0, 0, loop (Loop::Mode::continuous, 1200, 3600));
    engine.loadSignal (1, constant (100, 1, 0.0f));
    p.setChokeGroup (0, 1);
    p.setChokeGroup (1, 1);

    juce::MidiBuffer midi;
    addNote (midi, 0, 0);
    constexpr int choke = 20000;
    addNote (midi, 1, choke);
    const auto out = engine.render (choke + 10000, midi, 512);

    const int fade = (int) std::ceil (p.chokeTime() * 0.001 * hostRate);
    EXPECT_GT (rms (out, choke - 500, choke), 0.1f);
    EXPECT_LT (out.getMagnitude (choke + fade + 1, out.getNumSamples() - choke - fade - 1), 1e-3f);
    EXPECT_EQ (engine.activeVoices(), 0);
}

// Where the loop's ends meet the same frame of a sine, its seam adds no step larger than
// the sine's own, read at the host's rate from a file at another (loop points between the
// frames of "Haute"'s copy), in both qualities.
TEST (Loops, TheSeamOfAMatchedLoopDoesNotClick)
{
    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        Engine engine (hostRate);
        engine.processor->setHighQuality (high);
        engine.loadSignal (0, sineFrames (9600), 44100.0);
        engine.processor->setLayerEnvelope (0, 0, gate (0.01f));
        engine.processor->setLayerLoop (0, 0, loop (Loop::Mode::sustain, 2400, 2400 + 37 * period));

        juce::MidiBuffer midi;
        addNote (midi, 0, 0);
        const auto out = engine.render (30000, midi, 512);

        // The file's first pass, up to the loop's end (4176 frames of the file: 4545 here),
        // against many turns of the loop.
        const float own = largestStep (out, 200, 4500);
        EXPECT_GT (own, 0.01f);
        EXPECT_LE (largestStep (out, 4500, 30000), own * 1.01f);
        EXPECT_NEAR (rms (out, 20000, 30000), rms (out, 200, 4500), 0.01f);
    }
}

// Looping voices play the same at any block size, in both qualities: long and tiny loops,
// pitched, bending, on files at the host's rate and another, let go and choked.
TEST (Loops, ALoopIsTheSameAtAnyBlockSize)
{
    auto render = [] (bool high, int block)
    {
        Engine engine (hostRate, block);
        auto& p = *engine.processor;
        p.setHighQuality (high);

        for (int s = 0; s < 4; ++s)
        {
            engine.loadSignal (s, sineFrames (6000 + 700 * s), s % 2 == 1 ? 44100.0 : 0.0);
            p.setLayerEnvelope (s, 0, gate (0.05f));
            p.setLayerLoop (s, 0, loop (s % 2 == 0 ? Loop::Mode::sustain : Loop::Mode::continuous, 1000 + 333 * s, s == 3 ? 1000 + 333 * s + 5 : 4000));
        }

        engine.set (1, "pitch", 3.3f);
        engine.set (3, "pitch", 12.0f);
        VoiceShape bent;
        bent.pitch.depth = 7.0f;
        bent.pitch.decay = 0.2f;
        p.setShape (2, bent);
        p.setChokeGroup (0, 1);
        p.setChokeGroup (3, 1);

        juce::MidiBuffer midi;
        for (int n = 0; n < 16; ++n)
        {
            const int slot = n % 4;
            const int at = n * 1777 % 24000;
            addNote (midi, slot, at, (juce::uint8) (30 + n * 7));
            noteOff (midi, slot, at + 9000 + n * 131);
        }

        return engine.render (36000, midi, block);
    };

    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        const auto whole = render (high, 512);
        EXPECT_GT (rms (whole, 20000, 30000), 0.05f);

        for (int block : { 1, 64, 4096 })
        {
            SCOPED_TRACE (block);
            EXPECT_TRUE (buffersNear (render (high, block), whole, 0.0f));
        }
    }
}

// A layer's loop is one attribute, written only when set, and read back; anything
// unreadable is no loop.
TEST (Loops, TheStateKeepsALayersLoop)
{
    Engine engine (hostRate);
    engine.loadSignal (0, sineFrames (4800));
    engine.processor->setLayerLoop (0, 0, loop (Loop::Mode::sustain, 1200, 3600));

    const auto block = saveState (*engine.processor);
    const auto document = stateDocument (block);
    ASSERT_NE (document, nullptr);
    const auto* layers = document->getChildByName ("LAYERS");
    ASSERT_NE (layers, nullptr);
    EXPECT_EQ (layers->getStringAttribute ("loop"), "sustain 1200 3600");

    Engine restored (hostRate);
    restoreState (*restored.processor, block);
    {
        const juce::ScopedLock sl (restored.processor->lock);
        EXPECT_TRUE (restored.processor->tracks[0].loop == loop (Loop::Mode::sustain, 1200, 3600));
    }

    const std::pair<const char*, Loop> texts[] = {
        { "continuous 0 880", loop (Loop::Mode::continuous, 0, 880) },
        { "sustain 3600 1200", Loop() },
        { "sustain 5 5", Loop() },
        { "wobble 1 2", Loop() },
        { "sustain 1 2 3", Loop() },
        { "sustain -5 10", Loop() },
        { "sustain 1e3 2000", Loop() },
        { "sustain 0 99999999999", Loop() },
        { "continuous 0 2000000000", loop (Loop::Mode::continuous, 0, 1000000000) },
        { "", Loop() },
    };

    for (const auto& [text, expected] : texts)
    {
        const auto read = Loop::fromText (text);
        EXPECT_TRUE (read == expected && read.text() == expected.text()) << text << " -> " << read.text();
    }
}

// An SFZ region's loop: its end the loop's last frame, by either spelling of the opcodes, in
// a note that can be held even without an envelope of its own; a region that asks for a
// loop without its end plays once, as before (no envelope), and the status says so.
TEST (Loops, SfzRegionsLoopAsTheirOpcodesSay)
{
    TempFolder t;
    writeAudio (t.file ("a.wav"), sineFrames (4800), hostRate);
    const juce::String held ("<region> sample=a.wav key=36 loop_mode=loop_sustain loop_start=100 loop_end=3999\n"
                             "<region> sample=a.wav key=38 loop_mode=loop_continuous loopstart=200 loopend=2999 ampeg_release=0.2\n");
    ASSERT_TRUE (t.file ("held.sfz").replaceWithText (held));
    ASSERT_TRUE (t.file ("once.sfz").replaceWithText (held + "<region> sample=a.wav key=42 loop_mode=loop_continuous\n"));

    const auto kit = KitImport::read (t.file ("once.sfz"));
    ASSERT_EQ (kit.instruments.size(), 3u) << kit.summary();
    EXPECT_FALSE (kit.summary().contains ("inconnu")) << kit.summary();
    EXPECT_TRUE (kit.summary().contains (juce::String::fromUTF8 ("boucles (jou\xc3\xa9" "es une fois)"))) << kit.summary();
    EXPECT_FALSE (KitImport::read (t.file ("held.sfz")).summary().contains ("boucles"));

    struct Expected
    {
        int key;
        juce::int64 start, end;
        bool sustain;
        float release;
    };

    for (const auto& e : { Expected { 36, 100, 4000, true, 0.001f }, Expected { 38, 200, 3000, false, 0.2f }, Expected { 42, 0, 0, false, -1.0f } })
    {
        SCOPED_TRACE (e.key);
        const auto found = std::find_if (kit.instruments.begin(), kit.instruments.end(), [&] (const auto& i) { return i.key == e.key; });
        ASSERT_NE (found, kit.instruments.end());
        const auto& layer = found->layers.at (0);
        EXPECT_EQ (layer.loopStart, e.start);
        EXPECT_EQ (layer.loopEnd, e.end);
        EXPECT_EQ (layer.loopSustain, e.sustain);
        if (e.release < 0.0f)
        {
            EXPECT_FALSE (layer.envelope.on);
            continue;
        }

        EXPECT_TRUE (layer.envelope.on && layer.envelope.mode == Envelope::Mode::gate);
        EXPECT_NEAR (layer.envelope.release, e.release, 1e-6f);
    }
}
