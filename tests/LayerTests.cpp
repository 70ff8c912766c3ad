#include "TestFixtures.h"

#include <functional>
#include <vector>

using namespace tavo::test;

namespace
{
using Zone = DrumProcessor::Zone;

Zone zone (int low, int high, std::initializer_list<int> notes = {})
{
    Zone z;
    z.low = low;
    z.high = high;
    for (auto n : notes)
        z.notes.set ((size_t) n);
    return z;
}

/** A slot of layers in these zones, each file a constant of its own level (0.01 × its index + 0.01). */
struct Layered
{
    explicit Layered (const std::vector<Zone>& zones)
    {
        std::vector<DrumProcessor::LayerFile> layers;
        for (size_t i = 0; i < zones.size(); ++i)
        {
            const auto file = writeAudio (engine.files.file ("layer" + juce::String ((int) i) + ".wav"),
                                          constant (4000, 1, 0.01f * (float) (i + 1)), engine.rate);
            layers.push_back ({ file, zones[i], 0.0f });
        }
        EXPECT_EQ (engine.processor->loadLayers (slot, layers), juce::String());
    }

    /** The layer that a note-on plays, or -1, as the audio thread chooses it. */
    int played (int velocity, int note = -1)
    {
        auto& p = *engine.processor;
        const juce::ScopedLock sl (p.lock);
        for (auto& v : p.voices)
            v.active = false;
        p.trigger (slot, (float) velocity / 127.0f, note);
        for (const auto& v : p.voices)
            if (v.active)
                for (int l = 0; l < p.tracks[(size_t) slot].numLayers(); ++l)
                    if (p.tracks[(size_t) slot].layer (l).sample == v.sample)
                        return l;
        return -1;
    }

    std::vector<int> strokes (int count, int velocity, int note = -1)
    {
        std::vector<int> result;
        for (int i = 0; i < count; ++i)
            result.push_back (played (velocity, note));
        return result;
    }

    Engine engine;
    const int slot = 4;
};
} // namespace

//==============================================================================
// Layer 0 soft, three alternates in the middle, a pedal hat on note 44 and two loud alternates.
TEST (Layers, ChoiceFollowsVelocityNoteAndTurn)
{
    Layered kit ({ zone (1, 40), zone (41, 100), zone (41, 100), zone (41, 100), zone (101, 127, { 44 }), zone (101, 120), zone (101, 120) });

    struct Case
    {
        int velocity, note;
        std::vector<int> layers;
    };
    const Case cases[] = {
        { 1, 42, { 0, 0 } },
        { 40, 42, { 0 } },
        { 41, 42, { 1, 2, 3, 1, 2, 3, 1 } },
        { 100, -1, { 2, 3 } }, // the turn goes on whatever the velocity within the zone
        { 110, 44, { 4, 4 } }, // the note's own layer comes first in order
        { 110, 42, { 5, 6, 5 } },
        { 121, 42, { -1 } },   // a gap: nothing plays
        { 121, 44, { 4 } },
        { 127, -1, { 4 } },    // an audition takes any note
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "velocity " << c.velocity << " note " << c.note);
        EXPECT_EQ (kit.strokes ((int) c.layers.size(), c.velocity, c.note), c.layers);
    }
}

TEST (Layers, RandomAlternatesNeverRepeatAndRestartTheSame)
{
    Layered kit ({ zone (1, 127), zone (1, 127), zone (1, 127), zone (1, 127) });
    auto& p = *kit.engine.processor;
    p.setAlternates (kit.slot, DrumProcessor::Alternates::random);

    const auto first = kit.strokes (200, 100);
    std::vector<int> seen (4);
    for (size_t i = 0; i < first.size(); ++i)
    {
        ASSERT_GE (first[i], 0);
        ++seen[(size_t) first[i]];
        if (i > 0)
        {
            EXPECT_NE (first[i], first[i - 1]) << "stroke " << i;
        }
    }
    for (auto count : seen)
        EXPECT_GT (count, 30);

    // Preparing again, or all sound off, starts the same order again.
    p.prepareToPlay (kit.engine.rate, 512);
    EXPECT_EQ (kit.strokes (200, 100), first);
    kit.strokes (7, 100);
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    kit.engine.render (16, off);
    EXPECT_EQ (kit.strokes (200, 100), first);

    // Two alternates in "Aléatoire" can only take turns.
    Layered two ({ zone (1, 127), zone (1, 127) });
    two.engine.processor->setAlternates (two.slot, DrumProcessor::Alternates::random);
    const auto pair = two.strokes (9, 64);
    for (size_t i = 1; i < pair.size(); ++i)
        EXPECT_EQ (pair[i], 1 - pair[i - 1]);
}

TEST (Layers, ARenderIsTheSameAtAnyBlockSize)
{
    Layered kit ({ zone (1, 127), zone (1, 127), zone (1, 127), zone (1, 50), zone (51, 127) });
    auto& p = *kit.engine.processor;
    p.setAlternates (kit.slot, DrumProcessor::Alternates::random);

    juce::MidiBuffer midi;
    for (int n = 0; n < 40; ++n)
        addNote (midi, kit.slot, n * 97 + (n % 3), (juce::uint8) (1 + (n * 37) % 127));

    const auto whole = kit.engine.render (4096, midi, 512);
    for (int block : { 1, 64, 500 })
    {
        SCOPED_TRACE (block);
        p.prepareToPlay (kit.engine.rate, 512);
        EXPECT_TRUE (buffersNear (kit.engine.render (4096, midi, block), whole, 0.0f));
    }
}

TEST (Layers, LevelFollowsResponseAndLayerGain)
{
    struct Case
    {
        float velocity, response, gainDb, level;
    };
    const Case cases[] = {
        { 0.5f, 1.0f, 0.0f, 0.5f },
        { 0.5f, 0.0f, 0.0f, 1.0f },
        { 0.25f, 0.5f, 0.0f, 0.625f },
        { 1.0f, 1.0f, -6.0f, 0.501187f },
        { 0.5f, 0.0f, 20.0f, 10.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (DrumProcessor::strokeGain (c.velocity, c.response, c.gainDb), c.level, 1.0e-5f);

    // The default is exactly the velocity, bit for bit.
    for (int v = 1; v <= 127; ++v)
        EXPECT_EQ (DrumProcessor::strokeGain ((float) v / 127.0f, 1.0f, 0.0f), (float) v / 127.0f);
}

TEST (Layers, SettingsAndLayersAreBroughtWithinTheirLimits)
{
    Engine engine;
    auto& p = *engine.processor;
    const auto file = writeAudio (engine.files.file ("a.wav"), constant (100, 1, 0.5f), engine.rate);
    std::vector<DrumProcessor::LayerFile> layers (DrumProcessor::maxLayers + 3, { file, zone (90, 20), 99.0f });
    layers[1] = { engine.files.file ("missing.wav"), zone (-5, 300), std::numeric_limits<float>::quiet_NaN() };

    EXPECT_EQ (p.loadLayers (2, layers), DrumProcessor::unreadableLayerText (layers[1].file.getFullPathName()));
    const auto& track = p.tracks[2];
    EXPECT_EQ (track.numLayers(), DrumProcessor::maxLayers);
    EXPECT_TRUE (track.zone == zone (90, 90));
    EXPECT_EQ (track.gainDb, 60.0f);
    EXPECT_TRUE (track.layer (1).zone == zone (1, 127));
    EXPECT_EQ (track.layer (1).gainDb, 0.0f);
    EXPECT_EQ (track.layer (1).sample, nullptr);
    EXPECT_NE (track.layer (2).sample, nullptr);

    p.setVelocityResponse (2, 1.5f);
    p.setChokeGroup (2, 9);
    p.setChokeTime (0.0f);
    EXPECT_EQ (track.velocityResponse, 1.0f);
    EXPECT_EQ (track.chokeGroup, DrumProcessor::numChokeGroups);
    EXPECT_EQ (p.chokeTime(), DrumProcessor::minChokeMs);

    // A plain load makes the slot one sample again.
    engine.loadInto (2, file);
    EXPECT_EQ (track.numLayers(), 1);
    EXPECT_TRUE (track.zone == Zone());
}

//==============================================================================
namespace
{
constexpr int openHat = 5, closedHat = 4, tom = 6;

/** A full-level 1 kHz tone on the open hat, struck at frame 0, and a silent closed hat struck
    at `closedAt`: what plays is the open hat alone, before and after its choke. */
juce::AudioBuffer<float> hats (int group, float chokeMs, int closedAt, int frames)
{
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (openHat, signal (96000, [&] (int i) { return std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / engine.rate); }));
    engine.loadSignal (closedHat, constant (200, 1, 0.0f));
    engine.loadSignal (tom, constant (96000, 1, 0.0f));
    p.setChokeGroup (openHat, group);
    p.setChokeGroup (closedHat, group);
    p.setChokeTime (chokeMs);

    juce::MidiBuffer midi;
    addNote (midi, openHat, 0);
    addNote (midi, tom, 100); // in no group: chokes nothing
    addNote (midi, closedHat, closedAt);
    return engine.render (frames, midi, 256);
}

float largestStep (const juce::AudioBuffer<float>& b, int from, int to)
{
    float largest = 0.0f;
    for (int i = juce::jmax (1, from); i < to; ++i)
        largest = juce::jmax (largest, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));
    return largest;
}
} // namespace

TEST (Layers, ChokeFadesTheGroupFromTheFrameOfTheNote)
{
    const int closedAt = 12001, frames = 48000;
    auto free = hats (0, 20.0f, closedAt, frames);
    const float level = free.getMagnitude (0, 2000, 4000);
    const float toneStep = largestStep (free, 2000, closedAt);

    for (float chokeMs : { 1.0f, 20.0f, 137.5f, 500.0f })
    {
        SCOPED_TRACE (chokeMs);
        auto choked = hats (1, chokeMs, closedAt, frames);
        const int chokeEnd = closedAt + (int) std::ceil (chokeMs * 48.0f);

        // Untouched up to the closed stroke's frame, fading from there, and silent 1 ms after.
        EXPECT_TRUE (buffersNear (juce::AudioBuffer<float> (choked.getArrayOfWritePointers(), 2, closedAt),
                                  juce::AudioBuffer<float> (free.getArrayOfWritePointers(), 2, closedAt), 0.0f));
        for (int i = closedAt; i < chokeEnd; i += 7)
            ASSERT_LE (std::abs (choked.getSample (0, i)), std::abs (free.getSample (0, i)) + 1.0e-6f) << "frame " << i;
        EXPECT_LT (largestStep (choked, closedAt - 1, chokeEnd + 48), toneStep * 1.0001f);
        EXPECT_LT (choked.getMagnitude (0, chokeEnd + 48, frames - chokeEnd - 48), level * 0.001f);
    }
}

//==============================================================================
namespace
{
/** Slot 1 with three layers (the last two alternates on note 40 only), slot 4 one layer
    turned down, and settings beside them. */
struct LayeredKit
{
    LayeredKit()
    {
        auto& p = *engine.processor;
        for (int l = 0; l < 3; ++l)
            files.push_back (writeAudio (engine.files.file ("snare" + juce::String (l + 1) + ".wav"), constant (300, 1, 0.1f * (float) (l + 1)), engine.rate));
        EXPECT_EQ (p.loadLayers (1, { { files[0], zone (1, 63), 0.0f }, { files[1], zone (64, 127, { 40 }), -4.5f }, { files[2], zone (64, 127, { 40 }), 2.0f } }), juce::String());
        EXPECT_EQ (p.loadLayers (4, { { files[0], zone (1, 127), -12.0f } }), juce::String());
        p.setAlternates (1, DrumProcessor::Alternates::random);
        p.setVelocityResponse (1, 0.25f);
        p.setChokeGroup (4, 3);
        p.setChokeTime (35.0f);
        p.parameters.state.setProperty ("kitName", "Layers", nullptr);
        p.parameters.state.setProperty ("kitFolder", engine.files.folder.getFullPathName(), nullptr);
    }

    Engine engine;
    std::vector<juce::File> files;
};
} // namespace

TEST (LayerState, RoundTripKeepsLayersAndSettings)
{
    LayeredKit kit;
    const auto block = saveState (*kit.engine.processor);

    Engine engine;
    auto& p = *engine.processor;
    restoreState (p, block);
    EXPECT_EQ (saveState (p), block);

    const auto& snare = p.tracks[1];
    ASSERT_EQ (snare.numLayers(), 3);
    EXPECT_EQ (snare.file, kit.files[0].getFullPathName());
    EXPECT_EQ (snare.layer (2).file, kit.files[2].getFullPathName());
    EXPECT_TRUE (snare.layer (1).zone == zone (64, 127, { 40 }));
    EXPECT_EQ (snare.layer (1).gainDb, -4.5f);
    EXPECT_NE (snare.layer (2).sample, nullptr);
    EXPECT_EQ (snare.alternates, DrumProcessor::Alternates::random);
    EXPECT_EQ (snare.velocityResponse, 0.25f);
    EXPECT_EQ (p.tracks[4].gainDb, -12.0f);
    EXPECT_EQ (p.tracks[4].chokeGroup, 3);
    EXPECT_EQ (p.chokeTime(), 35.0f);

    // A restore of a document without them brings every slot and the kit back to one
    // sample with default settings.
    auto xml = stateDocument (block);
    while (auto* child = xml->getChildByName ("LAYERS"))
        xml->removeChildElement (child, true);
    xml->removeAttribute ("chokeTime");
    restoreState (p, stateBlock (*xml));
    EXPECT_EQ (p.tracks[1].numLayers(), 1);
    EXPECT_EQ (p.tracks[1].alternates, DrumProcessor::Alternates::cycle);
    EXPECT_EQ (p.tracks[4].gainDb, 0.0f);
    EXPECT_EQ (p.tracks[4].chokeGroup, 0);
    EXPECT_EQ (p.chokeTime(), DrumProcessor::defaultChokeMs);
    EXPECT_EQ (stateDocument (saveState (p))->getNumChildElements(), xml->getNumChildElements());
}

TEST (LayerState, BadValuesTakeTheNearestOrAreSkipped)
{
    LayeredKit kit;
    const auto good = stateDocument (saveState (*kit.engine.processor));

    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement& root, juce::XmlElement& snare)> damage;
        std::function<void (const DrumProcessor&)> check;
    };
    const auto& f = kit.files;
    const Case cases[] = {
        { "range outside 1-127", [] (auto&, auto& s) { s.setAttribute ("low", -40); s.setAttribute ("high", 1000); },
          [] (auto& p) { EXPECT_TRUE (p.tracks[1].zone == zone (1, 127)); } },
        { "low above high", [] (auto&, auto& s) { s.getChildElement (0)->setAttribute ("low", 120); s.getChildElement (0)->setAttribute ("high", 70); },
          [] (auto& p) { EXPECT_TRUE (p.tracks[1].layer (1).zone == zone (120, 120, { 40 })); } },
        { "gain not a number or too large", [] (auto&, auto& s) { s.getChildElement (0)->setAttribute ("gain", "nan"); s.getChildElement (1)->setAttribute ("gain", "1e999999999999"); },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].layer (1).gainDb, 0.0f); EXPECT_EQ (p.tracks[1].layer (2).gainDb, 60.0f); } },
        { "unknown mode, response and group out of range", [] (auto& r, auto& s) { s.setAttribute ("alternates", "shuffle"); s.setAttribute ("response", 7); r.getChildByAttribute ("slot", "4")->setAttribute ("choke", 12); r.setAttribute ("chokeTime", -3); },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].alternates, DrumProcessor::Alternates::cycle); EXPECT_EQ (p.tracks[1].velocityResponse, 1.0f); EXPECT_EQ (p.tracks[4].chokeGroup, 8); EXPECT_EQ (p.chokeTime(), 1.0f); } },
        { "bad notes are skipped", [] (auto&, auto& s) { s.getChildElement (0)->setAttribute ("notes", "40 x 128 -1 41 99999"); },
          [] (auto& p) { EXPECT_TRUE (p.tracks[1].layer (1).zone == zone (64, 127, { 40, 41 })); } },
        { "a layer without a file, a stray child, a second LAYERS for the slot, a slot that is none", [&f] (auto& r, auto& s) {
              s.getChildElement (0)->removeAttribute ("file");
              s.addChildElement (new juce::XmlElement ("OTHER"));
              auto* again = new juce::XmlElement ("LAYERS");
              again->setAttribute ("slot", "1");
              again->createNewChildElement ("LAYER")->setAttribute ("file", f[0].getFullPathName());
              r.addChildElement (again);
              r.createNewChildElement ("LAYERS")->setAttribute ("slot", "1x");
          },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].numLayers(), 2); EXPECT_EQ (p.tracks[1].layer (1).gainDb, 2.0f); } },
        { "more layers than the limit", [&f] (auto&, auto& s) {
              for (int l = 0; l < DrumProcessor::maxLayers + 5; ++l)
                  s.createNewChildElement ("LAYER")->setAttribute ("file", f[2].getFullPathName());
          },
          [] (auto& p) { EXPECT_EQ (p.tracks[1].numLayers(), DrumProcessor::maxLayers); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::XmlElement root (*good);
        auto* snare = root.getChildByAttribute ("slot", "1");
        ASSERT_NE (snare, nullptr);
        c.damage (root, *snare);

        Engine engine;
        restoreState (*engine.processor, stateBlock (root));
        c.check (*engine.processor);
        EXPECT_NE (engine.processor->tracks[1].sample, nullptr); // the rest of the kit loads
    }
}

TEST (LayerState, MissingLayerIsNamedAndMovedLayersAreFound)
{
    LayeredKit kit;
    const auto block = saveState (*kit.engine.processor);

    // The kit went to another computer: its samples folder came with it, but not snare3.
    TempFolder elsewhere;
    const auto samples = elsewhere.folder.getChildFile ("Layers Samples");
    ASSERT_TRUE (samples.createDirectory());
    for (int l = 0; l < 2; ++l)
        ASSERT_TRUE (kit.files[(size_t) l].moveFileTo (samples.getChildFile (kit.files[(size_t) l].getFileName())));
    ASSERT_TRUE (kit.files[2].deleteFile());
    auto xml = stateDocument (block);
    xml->setAttribute ("kitFolder", elsewhere.folder.getFullPathName());

    Engine engine;
    auto& p = *engine.processor;
    restoreState (p, stateBlock (*xml));

    const auto& snare = p.tracks[1];
    ASSERT_EQ (snare.numLayers(), 3);
    EXPECT_EQ (snare.layer (1).file, samples.getChildFile ("snare2.wav").getFullPathName());
    EXPECT_NE (snare.layer (1).sample, nullptr);
    EXPECT_EQ (snare.layer (2).sample, nullptr);
    EXPECT_EQ (snare.layer (2).file, kit.files[2].getFullPathName()); // kept, for when it comes back
    EXPECT_EQ (snare.message, DrumProcessor::missingText (kit.files[2].getFullPathName()));
    EXPECT_EQ (p.foundSamples.load(), 3); // snare1 twice (slots 1 and 4) and snare2

    // The layers that are there still play.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[1], (juce::uint8) 30), 0);
    EXPECT_GT (engine.render (256, midi).getMagnitude (0, 0, 256), 0.0f);
}

TEST (Layers, OneLayerIsEditedRemovedAndPlayedAtItsMiddleVelocity)
{
    Layered kit ({ zone (1, 60), zone (61, 127), zone (61, 127) });
    auto& p = *kit.engine.processor;
    const auto& track = p.tracks[(size_t) kit.slot];
    const auto third = track.layer (2).sample;

    p.setLayerZone (kit.slot, 1, zone (100, 20));
    p.setLayerGain (kit.slot, 2, -100.0f);
    p.setLayerZone (kit.slot, 3, zone (1, 1)); // no such layer
    EXPECT_TRUE (track.layer (1).zone == zone (100, 100));
    EXPECT_EQ (track.layer (2).gainDb, -60.0f);
    EXPECT_EQ (kit.strokes (2, 100), (std::vector<int> { 1, 1 }));

    // Playing one layer: at the middle of its range (61-127: 94), whatever the turn.
    const auto& voice = p.voices[0];
    {
        const juce::ScopedLock sl (p.lock);
        for (auto& v : p.voices)
            v.active = false;
    }
    p.tracks[(size_t) kit.slot].auditionLayer = 2;
    kit.engine.render (8);
    EXPECT_EQ (voice.sample, third);
    EXPECT_FLOAT_EQ (voice.gain, DrumProcessor::strokeGain (94.0f / 127.0f, 1.0f, -60.0f));

    // Removing one stops the slot's voices and keeps the others in order.
    p.removeLayer (kit.slot, 1);
    EXPECT_EQ (kit.engine.activeVoices(), 0);
    ASSERT_EQ (track.numLayers(), 2);
    EXPECT_EQ (track.layer (1).sample, third);
    p.removeLayer (kit.slot, 0);
    p.removeLayer (kit.slot, 0);
    EXPECT_EQ (track.numLayers(), 1);
    EXPECT_EQ (track.sample, nullptr);
    EXPECT_TRUE (track.file.isEmpty());
}

TEST (Layers, HauteMakesCopiesForEveryLayer)
{
    Engine engine;
    auto& p = *engine.processor;
    std::vector<DrumProcessor::LayerFile> layers;
    for (int l = 0; l < 3; ++l)
        layers.push_back ({ writeAudio (engine.files.file ("l" + juce::String (l) + ".wav"), ramp (500 + l), 44100.0), zone (1 + 40 * l, 40 * l + 40), 0.0f });
    ASSERT_EQ (p.loadLayers (1, layers), juce::String());

    p.setHighQuality (true);
    const auto& track = p.tracks[1];
    for (int l = 0; l < track.numLayers(); ++l)
    {
        ASSERT_NE (track.layer (l).converted, nullptr) << l;
        EXPECT_EQ (track.layer (l).converted->source, track.layer (l).sample) << l;
    }

    juce::MidiBuffer midi;
    addNote (midi, 1, 0, 60); // the second layer, in "Haute"
    engine.render (64, midi);
    EXPECT_EQ (p.voices[0].converted, track.layer (1).converted);

    p.setHighQuality (false);
    for (int l = 0; l < track.numLayers(); ++l)
        EXPECT_EQ (track.layer (l).converted, nullptr) << l;
    EXPECT_EQ (p.voices[0].converted, nullptr) << "goes on in Standard";
}
