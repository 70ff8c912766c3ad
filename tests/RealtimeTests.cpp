#include "AudioThreadProbe.h"
#include "TestFixtures.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace tavo::test;

//==============================================================================
namespace
{
/** Renders the blocks on this thread, counting: no heap call, and no lock wait where the
    probe can see them. */
void expectNoHeapNoWait (DrumProcessor& p, std::vector<juce::MidiBuffer>& blocks, juce::AudioBuffer<float>& buffer)
{
    probe::reset();
    {
        probe::Scope counting;
        for (auto& midi : blocks)
            p.processBlock (buffer, midi);
    }
    EXPECT_EQ (probe::heapCalls(), 0);
    if (probe::countsLockWaits())
    {
        EXPECT_EQ (probe::lockWaits(), 0);
    }
}

// In "Haute" too: converted samples, the interpolator at pitches up and down, in reverse;
// in the default layout and with every slot on an output of its own.
void processBlockNeverTouchesTheHeap (bool high, bool ownOutputs)
{
    Engine engine;
    engine.processor->setHighQuality (high);
    for (int s = 0; s < 10; ++s)
        engine.loadSignal (s, ramp (20000, 1 + s % 2, 1.0f / 20000.0f), s % 3 == 0 ? 44100.0 : 0.0);
    engine.set (2, "reverse", 1.0f);
    engine.set (3, "pitch", 7.0f);
    engine.set (5, "pitch", 12.0f);
    engine.set (6, "pitch", -5.5f);
    engine.set (4, "solo", 1.0f);
    engine.set (4, "solo", 0.0f);
    auto& p = *engine.processor;

    // Block 1: more notes than voices (stealing), on every channel; block 2: the choke switch
    // cuts everything and resets the filters; block 3: all sound off; then a zero-frame block.
    std::vector<juce::MidiBuffer> blocks (4);
    for (int n = 0; n < 80; ++n)
        blocks[0].addEvent (juce::MidiMessage::noteOn (1 + n % 16, DrumProcessor::notes[n % 10], (juce::uint8) (1 + n)), n * 6);
    blocks[0].addEvent (juce::MidiMessage::noteOff (1, 36), 100);
    blocks[0].addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 101);
    blocks[0].addEvent (juce::MidiMessage::pitchWheel (1, 100), 102);
    for (int n = 0; n < 10; ++n)
        addNote (blocks[1], n, n * 40);
    addNote (blocks[2], 5, 0);
    blocks[2].addEvent (juce::MidiMessage::allSoundOff (4), 200);
    addNote (blocks[2], 6, 300);
    addNote (blocks[3], 1, 0);

    if (ownOutputs)
    {
        auto layout = p.getBusesLayout();
        for (int s = 1; s < layout.outputBuses.size(); ++s)
            layout.outputBuses.getReference (s) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (engine.rate, 512);
        ASSERT_EQ (p.getTotalNumOutputChannels(), 2 + 2 * DrumProcessor::numSlots);
    }

    const int channels = p.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, 512), empty (channels, 0);
    for (auto& t : p.tracks)
        t.audition = true;

    probe::reset();
    {
        probe::Scope counting;
        p.processBlock (buffer, blocks[0]);
        EXPECT_EQ (engine.activeVoices(), 64);
        engine.processor->chokeAllHandle->store (1.0f);
        p.processBlock (buffer, blocks[1]);
        engine.processor->chokeAllHandle->store (0.0f);
        p.processBlock (buffer, blocks[2]);
        p.processBlock (empty, blocks[3]);
    }
    EXPECT_EQ (probe::heapCalls(), 0);
    if (probe::countsLockWaits())
    {
        EXPECT_EQ (probe::lockWaits(), 0);
    }

    EXPECT_EQ (engine.activeVoices(), 1); // the zero-frame block reads no MIDI
    for (const auto& midi : blocks)
        EXPECT_TRUE (midi.isEmpty());

    if (ownOutputs)
    {
        EXPECT_GT (buffer.getMagnitude (2 + 2 * 6, 0, 512), 0.0f); // slot 6 played in the last full block
    }

    // The counter does see the heap: building a string on this thread is caught.
    {
        probe::Scope counting;
        juce::String text;
        text << "a text long enough to live on the heap " << 1234567;
    }
    EXPECT_GT (probe::heapCalls(), 0);
}
} // namespace

TEST (Realtime, ProcessBlockNeverTouchesTheHeap)
{
    for (bool high : { false, true })
        for (bool ownOutputs : { false, true })
        {
            SCOPED_TRACE (std::string (high ? "Haute" : "Standard") + (ownOutputs ? ", every slot on its own output" : ", default layout"));
            processBlockNeverTouchesTheHeap (high, ownOutputs);
        }
}

// Layers on every slot (five zones, three alternates in the middle one, cycling or at random,
// each layer with a pan, pitch and part of its file of its own), velocity curves, the hats and
// toms in choke groups, in both qualities: choosing a layer, playing its tone and choking at
// the frame of a note cost the audio thread no heap and no wait.
TEST (Realtime, LayeredKitNeverTouchesTheHeap)
{
    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        Engine engine;
        auto& p = *engine.processor;
        p.setHighQuality (high);

        std::vector<DrumProcessor::LayerFile> layers;
        for (int l = 0; l < 7; ++l)
        {
            const auto file = writeAudio (engine.files.file ("layer" + juce::String (l) + ".wav"),
                                          ramp (6000, 1 + l % 2, 1.0f / 6000.0f, 0.1f * (float) l), l % 2 == 0 ? 44100.0 : engine.rate);
            DrumProcessor::Zone zone;
            zone.low = l < 3 ? 1 + 25 * l : l < 6 ? 76 : 101;
            zone.high = l < 2 ? 25 * (l + 1) : l < 6 ? 100 : 127;
            layers.push_back ({ file, zone, -3.0f * (float) l, { 0.3f * (float) (l - 3), 5.0f * (float) (l - 3), 100 * l, l % 3 == 0 ? 0 : 5000 } });
        }

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            ASSERT_EQ (p.loadLayers (s, layers), juce::String());
            p.setAlternates (s, s % 2 == 0 ? DrumProcessor::Alternates::random : DrumProcessor::Alternates::cycle);
            p.setChokeGroup (s, s >= 4 ? 1 + s % 2 : 0);
            p.setVelocityResponse (s, 0.1f * (float) s);
            p.setVelocityCurve (s, DrumProcessor::VelocityCurve::fromText (s % 3 == 0 ? "squared" : s % 3 == 1 ? "1:0.5 90:0.8" : "linear"));
        }
        engine.set (5, "pitch", 7.0f);
        engine.set (6, "reverse", 1.0f);

        std::vector<juce::MidiBuffer> blocks (3);
        for (int n = 0; n < 120; ++n)
            blocks[(size_t) n % 2].addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[n % 10], (juce::uint8) (1 + n)), (n * 4) % 512);
        blocks[2].addEvent (juce::MidiMessage::allSoundOff (1), 10);
        addNote (blocks[2], 4, 20, 90);
        addNote (blocks[2], 5, 30, 90);

        juce::AudioBuffer<float> buffer (2, 512);
        for (auto& t : p.tracks)
        {
            t.audition = true;
            t.auditionLayer = 4;
        }

        expectNoHeapNoWait (p, blocks, buffer);
        EXPECT_GT (engine.activeVoices(), 0);
    }
}

// Voice limits (oldest and quietest), self-choke and the humanizer ("Avance et retard"),
// in both qualities: strokes beyond the limits, a pool kept full, more notes held back than
// the queue holds, their note-offs, and an all-sound-off that empties the queue cost the
// audio thread no heap and no wait.
TEST (Realtime, VoiceControlAndHumanizerNeverTouchTheHeap)
{
    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        Engine engine;
        auto& p = *engine.processor;
        p.setHighQuality (high);

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            engine.loadSignal (s, ramp (40000, 1 + s % 2, 1.0f / 40000.0f), s % 3 == 0 ? 44100.0 : 0.0);
            VoiceShape shape;
            shape.voices.limit = s < 4 ? 1 + s : 0;
            shape.voices.steal = s % 2 == 0 ? VoiceShape::Voices::Steal::quietest : VoiceShape::Voices::Steal::oldest;
            shape.voices.selfChoke = s == 5;
            shape.human = 0.1f * (float) s;
            p.setShape (s, shape);
        }
        engine.set (6, "reverse", 1.0f);
        engine.set (7, "pitch", 5.0f);
        p.setHumanizer ({ 0.5f, 30.0f, true });

        std::vector<juce::MidiBuffer> blocks (10); // the last ones play what is still held
        for (int n = 0; n < 1200; ++n)
        {
            const int note = DrumProcessor::notes[n % 10];
            blocks[(size_t) n % 3].addEvent (juce::MidiMessage::noteOn (1 + n % 16, note, (juce::uint8) (1 + n % 127)), (n * 7) % 512);
            blocks[(size_t) n % 3].addEvent (juce::MidiMessage::noteOff (1 + n % 16, note), (n * 7 + 3) % 512);
        }
        blocks[3].addEvent (juce::MidiMessage::allSoundOff (1), 100);
        addNote (blocks[3], 5, 200);
        addNote (blocks[3], 5, 300);

        juce::AudioBuffer<float> buffer (2, 512);
        expectNoHeapNoWait (p, blocks, buffer);
        EXPECT_GT (engine.activeVoices(), 0);
    }
}

// The pedal: hats whose layers answer to CC 4's ranges, a chick the controller starts, a
// release stroke, a stroke that only chokes, keyswitches; pedal messages on every channel
// between the notes, all sound off and reset all controllers: none of it costs the audio
// thread a heap call or a wait.
TEST (Realtime, ControllerZonesNeverTouchTheHeap)
{
    Engine engine;
    auto& p = *engine.processor;
    std::vector<DrumProcessor::LayerFile> layers;

    for (int l = 0; l < 6; ++l)
    {
        DrumProcessor::LayerFile layer;
        layer.file = writeAudio (engine.files.file ("hat" + juce::String (l) + ".wav"), ramp (3000, 1, 1.0f / 3000.0f), engine.rate);
        layer.zone.controls[0] = { 4, 40 * (l % 3), 40 * (l % 3) + 39 };
        layer.zone.controls[1] = { DrumProcessor::keyswitchController, 24 + l / 3, 24 + l / 3 };
        layers.push_back (layer);
    }

    layers[5].zone.trigger = DrumProcessor::Trigger::controller;
    layers[5].zone.start = { 4, 100, 127 };
    layers[4].zone.trigger = DrumProcessor::Trigger::release;
    layers[3].silent = true;
    layers[2].offMs = 5.0f;

    DrumProcessor::Controllers controllers;
    controllers.keyswitches.set (24);
    controllers.keyswitches.set (25);
    controllers.initial[DrumProcessor::keyswitchController] = 24;
    p.setControllers (controllers);

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        ASSERT_EQ (p.loadLayers (s, layers), juce::String());
        p.setChokeGroup (s, 1 + s % 2);
    }

    std::vector<juce::MidiBuffer> blocks (3);
    for (int n = 0; n < 150; ++n)
    {
        auto& midi = blocks[(size_t) n % 2];
        const int channel = 1 + n % 16;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 4, (n * 37) % 128), (n * 3) % 512);
        midi.addEvent (juce::MidiMessage::noteOn (channel, n % 7 == 0 ? 24 + n % 2 : DrumProcessor::notes[n % 10], (juce::uint8) (1 + n % 127)), (n * 3) % 512);
        midi.addEvent (juce::MidiMessage::noteOff (channel, DrumProcessor::notes[(n + 3) % 10]), (n * 3 + 1) % 512);
    }
    blocks[2].addEvent (juce::MidiMessage::controllerEvent (1, 121, 0), 5);
    blocks[2].addEvent (juce::MidiMessage::allSoundOff (1), 10);
    blocks[2].addEvent (juce::MidiMessage::controllerEvent (1, 4, 120), 20);
    blocks[2].addEvent (juce::MidiMessage::controllerEvent (1, 4, 10), 30);
    blocks[2].addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[0], (juce::uint8) 100), 40);

    juce::AudioBuffer<float> buffer (2, 512);
    expectNoHeapNoWait (p, blocks, buffer);
    EXPECT_GT (engine.activeVoices(), 0);
}

// Shaped voices in both qualities: envelopes in both modes released by note-offs (and by
// note-ons of velocity 0), a layer's own envelope, pitch envelopes bending up through the
// copies of "Haute" and down, every velocity amount, voices ending with their envelopes:
// no heap, no wait, and no interpolator rows made while rendering.
TEST (Realtime, ShapedVoicesNeverTouchTheHeap)
{
    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        Engine engine;
        auto& p = *engine.processor;
        p.setHighQuality (high);

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            engine.loadSignal (s, ramp (30000, 1 + s % 2, 1.0f / 30000.0f), s % 3 == 0 ? 44100.0 : 0.0);

            VoiceShape shape;
            shape.envelope.on = s != 9;
            shape.envelope.mode = s % 2 == 0 ? VoiceShape::Envelope::Mode::gate : VoiceShape::Envelope::Mode::oneShot;
            shape.envelope.delay = 0.001f * (float) s;
            shape.envelope.attack = 0.002f;
            shape.envelope.hold = 0.003f;
            shape.envelope.decay = 0.05f;
            shape.envelope.sustain = s % 3 == 0 ? 0.0f : 0.5f;
            shape.envelope.release = 0.01f;
            shape.envelope.attackCurve = 0.3f;
            shape.envelope.decayCurve = 0.8f;
            shape.envelope.releaseCurve = 0.5f;
            shape.pitch.depth = s % 2 == 0 ? 30.0f : -12.0f;
            shape.pitch.attack = s % 4 == 1 ? 0.02f : 0.0f;
            shape.pitch.decay = 0.06f;
            shape.pitch.curve = 0.4f;
            shape.velocity = { 5.0f, 2.0f, 20.0f, 0.5f };
            p.setShape (s, shape);
        }
        VoiceShape::Envelope own;
        own.on = true;
        own.mode = VoiceShape::Envelope::Mode::gate;
        own.release = 0.02f;
        p.setLayerEnvelope (9, 0, own);
        engine.set (3, "cutoff", 20000.0f);

        std::vector<juce::MidiBuffer> blocks (12);
        for (int n = 0; n < 200; ++n)
        {
            auto& midi = blocks[(size_t) (n % 6)];
            const int note = DrumProcessor::notes[n % 10];
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + n % 127)), (n * 7) % 400);
            if (n % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), (n * 7) % 400 + 50);
            else if (n % 3 == 1)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 0), (n * 7) % 400 + 90);
        }

        juce::AudioBuffer<float> buffer (2, 512);
        const int rowsBefore = tavo::render::interpolatorRowsMade();

        expectNoHeapNoWait (p, blocks, buffer);
        EXPECT_EQ (tavo::render::interpolatorRowsMade(), rowsBefore);
        EXPECT_LT (engine.activeVoices(), 64); // gated and decayed voices have ended
    }
}

// Looping voices: long and tiny loops (many wraps a block), at pitches up and down and
// bending, held over blocks, let go, choked and stolen, in both qualities.
TEST (Realtime, LoopingVoicesNeverTouchTheHeap)
{
    for (bool high : { false, true })
    {
        SCOPED_TRACE (high ? "Haute" : "Standard");
        Engine engine;
        auto& p = *engine.processor;
        p.setHighQuality (high);

        for (int s = 0; s < DrumProcessor::numSlots; ++s)
        {
            engine.loadSignal (s, ramp (6000, 1 + s % 2, 1.0f / 6000.0f), s % 3 == 0 ? 44100.0 : 0.0);

            VoiceShape shape;
            shape.envelope.on = true;
            shape.envelope.mode = VoiceShape::Envelope::Mode::gate;
            shape.envelope.release = 0.01f * (float) (1 + s % 3);
            shape.pitch.depth = s == 4 ? 12.0f : 0.0f;
            shape.pitch.decay = 0.05f;
            shape.voices.limit = s == 5 ? 2 : 0;
            p.setShape (s, shape);

            DrumProcessor::Loop loop;
            loop.start = s % 2 == 0 ? 1000 : 2000;
            loop.end = s == 7 ? loop.start + 3 : loop.start + 2500;
            loop.mode = s % 4 < 2 ? DrumProcessor::Loop::Mode::sustain : DrumProcessor::Loop::Mode::continuous;
            p.setLayerLoop (s, 0, loop);
        }
        engine.set (3, "pitch", 7.0f);
        engine.set (6, "pitch", -5.5f);
        engine.set (7, "pitch", 12.0f);
        p.setChokeGroup (8, 1);
        p.setChokeGroup (9, 1);

        std::vector<juce::MidiBuffer> blocks (16);
        for (int n = 0; n < 120; ++n)
        {
            auto& midi = blocks[(size_t) (n % 8)];
            const int note = DrumProcessor::notes[n % 10];
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + n % 127)), (n * 7) % 400);
            if (n % 3 == 0)
                blocks[(size_t) (n % 8 + 4)].addEvent (juce::MidiMessage::noteOff (1, note), (n * 11) % 500);
        }
        addNote (blocks[14], 2, 0); // held to the end

        juce::AudioBuffer<float> buffer (2, 512);
        expectNoHeapNoWait (p, blocks, buffer);
        EXPECT_GT (engine.activeVoices(), 0); // held loops sound on
    }
}

// Pitch automation in "Haute": every block, each of the ten sounding slots reads at a new
// stretch. The interpolator's rows for every stretch were made before; the audio thread
// only picks them.
TEST (Realtime, PitchAutomationInHauteMakesNoInterpolatorRows)
{
    Engine engine;
    engine.processor->setHighQuality (true);
    for (int s = 0; s < 10; ++s)
        engine.loadSignal (s, ramp (40000, 1 + s % 2, 1.0f / 40000.0f), s % 3 == 0 ? 44100.0 : 0.0);

    const int made = tavo::render::interpolatorRowsMade();
    EXPECT_GT (made, 0);
    juce::AudioBuffer<float> buffer (2, 512);
    float loudest = 0.0f;

    for (int block = 0; block < 60; ++block)
    {
        for (int s = 0; s < 10; ++s)
            engine.set (s, "pitch", 12.0f * (float) std::sin (0.3 * block + 0.6 * s));

        juce::MidiBuffer midi;
        if (block % 20 == 0)
            for (int s = 0; s < 10; ++s)
                addNote (midi, s, 10 * s);

        engine.processor->processBlock (buffer, midi);
        loudest = juce::jmax (loudest, buffer.getMagnitude (0, 0, 512));
    }

    EXPECT_GT (loudest, 0.0f);
    EXPECT_GE (engine.activeVoices(), 10);
    EXPECT_EQ (tavo::render::interpolatorRowsMade(), made);
}

TEST (Realtime, BusyLockGivesASilentBlockWithoutWaiting)
{
    Engine engine;
    engine.loadSignal (0, constant (48000, 1, 0.5f));
    engine.loadSignal (1, constant (48000, 1, 0.5f));
    engine.loadSignal (2, constant (48000, 1, 0.5f));
    auto& p = *engine.processor;

    juce::MidiBuffer midi;
    addNote (midi, 0, 0);
    engine.render (100, midi);
    p.tracks[1].audition = true;

    std::atomic<bool> done { false };
    LockHolder holder (p.lock);

    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    out.setSample (0, 7, 1.0f); // the block is cleared even when nothing can be rendered
    juce::MidiBuffer events;
    addNote (events, 2, 10);

    std::thread audio ([&]
                       {
                           p.processBlock (out, events);
                           done = true;
                       });

    // A renderer that waited for the lock would still be waiting when the holder lets go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const bool returnedWhileHeld = done;
    holder.release();
    audio.join();

    EXPECT_TRUE (returnedWhileHeld);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (events.isEmpty()); // the block's notes are dropped
    EXPECT_TRUE (p.tracks[1].audition.load());
    EXPECT_EQ (p.voices[0].position, 100.0);
    EXPECT_EQ (engine.activeVoices(), 1);

    // The next block gets the lock: the audition is served, the dropped note is not.
    engine.render (1);
    EXPECT_FALSE (p.tracks[1].audition.load());
    EXPECT_EQ (engine.activeVoices(), 2);
    EXPECT_EQ (p.voices[1].slot, 1);
    EXPECT_EQ (p.voices[0].position, 101.0);
}

TEST (Realtime, LoadsAndRestoresWhileRendering)
{
    Engine engine;
    auto& p = *engine.processor;
    const auto a = writeAudio (engine.files.file ("a.wav"), ramp (3000, 2, 1.0f / 3000.0f), 48000.0);
    const auto b = writeAudio (engine.files.file ("b.wav"), constant (500, 1, -0.5f), 22050.0);
    engine.loadInto (0, a);
    juce::MemoryBlock state;
    p.getStateInformation (state);

    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> out (2, 64);
                           juce::MidiBuffer midi;
                           for (int n = 0; ! stop; ++n)
                           {
                               midi.clear();
                               midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[n % 3], (juce::uint8) 100), n % 64);
                               p.tracks[(size_t) (n % 10)].audition = true;
                               p.processBlock (out, midi);
                               for (int c = 0; c < 2; ++c)
                                   for (int i = 0; i < 64; ++i)
                                       if (! std::isfinite (out.getSample (c, i)))
                                           ++bad;
                           }
                       });

    for (int n = 0; n < 100; ++n)
    {
        EXPECT_EQ (p.load (n % 3, n % 2 == 0 ? b : a), juce::String());
        if (n % 10 == 0)
            p.setStateInformation (state.getData(), (int) state.getSize());
        if (n % 7 == 3)
            p.setHighQuality (n % 14 == 3); // sounding voices leave their copies
    }

    stop = true;
    audio.join();
    EXPECT_EQ (bad.load(), 0);
}

TEST (Realtime, NoteMapChangesWhileRendering)
{
    Engine engine;
    for (int s = 0; s < 10; ++s)
        engine.loadSignal (s, ramp (3000, 1 + s % 2, 1.0f / 3000.0f));
    auto& p = *engine.processor;

    juce::MemoryBlock mapped;
    p.setGeneralMidiNotes();
    p.getStateInformation (mapped);
    p.setDefaultNotes();

    // The audio thread plays every note while the message thread rewrites the map, learns
    // notes and restores a state that brings a map; no block may allocate or wait.
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 }, blocks { 0 };
    std::atomic<long> heap { 0 }, waits { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> out (2, 64);
                           juce::MidiBuffer midi;
                           for (int n = 0; ! stop; ++n)
                           {
                               midi.clear();
                               for (int k = 0; k < 8; ++k)
                                   midi.addEvent (juce::MidiMessage::noteOn (1 + k, (n * 8 + k) % 128, (juce::uint8) 100), k * 8);

                               probe::reset();
                               {
                                   probe::Scope counting;
                                   p.processBlock (out, midi);
                               }
                               heap += probe::heapCalls();
                               waits += probe::countsLockWaits() ? probe::lockWaits() : 0;
                               ++blocks;

                               for (int c = 0; c < 2; ++c)
                                   for (int i = 0; i < 64; ++i)
                                       if (! std::isfinite (out.getSample (c, i)))
                                           ++bad;
                           }
                       });

    for (int n = 0; n < 2000 || blocks < 200; ++n)
    {
        switch (n % 5)
        {
            case 0: p.setGeneralMidiNotes(); break;
            case 1: p.setNoteSlot (n % 128, n % 11 - 1); break;
            case 2: p.learnNote (n % 10); break;
            case 3: p.takeLearnedNote(); break;
            default: p.setDefaultNotes(); break;
        }

        if (n % 500 == 0)
            p.setStateInformation (mapped.getData(), (int) mapped.getSize());
    }

    stop = true;
    audio.join();
    EXPECT_EQ (bad.load(), 0);
    EXPECT_EQ (heap.load(), 0);
    EXPECT_EQ (waits.load(), 0);
}

// With the window open, its lights, meters and playhead are fed while a groove plays: the
// audio thread only writes atomics while the window's timer takes them and paints.
TEST (Realtime, AnOpenWindowsMetersTouchNoHeapOnTheAudioThread)
{
    Engine engine (48000.0, 256);
    for (int s = 0; s < 10; ++s)
        engine.loadSignal (s, ramp (20000, 1 + s % 2, 1.0f / 20000.0f));
    auto& p = *engine.processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* timer = dynamic_cast<juce::Timer*> (editor.get());
    ASSERT_NE (timer, nullptr);

    std::vector<juce::MidiBuffer> blocks (400); // made here: processBlock empties each one
    for (int n = 0; n < (int) blocks.size(); ++n)
        addNote (blocks[(size_t) n], n % 10, (n * 37) % 256, (juce::uint8) (1 + n % 127));

    std::atomic<bool> done { false };
    probe::reset();
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> out (2, 256);
                           probe::Scope counting;
                           for (auto& midi : blocks)
                           {
                               p.processBlock (out, midi);
                               std::this_thread::sleep_for (std::chrono::microseconds (200));
                           }
                           done = true;
                       });

    for (int tick = 0; ! done; ++tick)
    {
        timer->timerCallback();
        if (tick % 8 == 0)
            editor->createComponentSnapshot (editor->getLocalBounds());
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    audio.join();
    EXPECT_EQ (probe::heapCalls(), 0);
    if (probe::countsLockWaits())
    {
        EXPECT_EQ (probe::lockWaits(), 0);
    }

    // The window took what the audio thread left for it.
    timer->timerCallback();
    for (const auto& a : p.activity)
    {
        EXPECT_GT (a.hits.load(), 0u);
        EXPECT_EQ (a.peak.load(), 0.0f);
    }
    EXPECT_EQ (p.mainPeak[0].load(), 0.0f);
}
